#include "ZtCore/ProcessUtils.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringUtils.h"

#include <boost/interprocess/mapped_region.hpp>

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace zt {

namespace {

class USEnglishNumPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return '.'; }
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// Created during static initialisation and never freed: the facet lives as long as any copy.
std::locale const localLocale(std::locale::classic(), new USEnglishNumPunct());

std::uint64_t pageSize()
{
    return static_cast<std::uint64_t>(::getpagesize());
}

} // namespace

std::locale const& getLocalLocale()
{
    return localLocale;
}

void getSystemMemory(std::uint64_t& used, std::uint64_t& total)
{
    auto const pages = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES));
    auto const available = static_cast<std::uint64_t>(::sysconf(_SC_AVPHYS_PAGES));
    total = pages * pageSize();
    used = (pages - available) * pageSize();
}

void getProcessMemory(std::uint64_t& resident, std::uint64_t& total)
{
    std::uint64_t used = 0;
    getSystemMemory(used, total);
    std::ifstream statm("/proc/self/statm");
    if (!statm)
        return;
    statm.exceptions(std::ios::failbit);
    std::uint64_t size = 0;
    std::uint64_t pages = 0;
    statm >> size >> pages;
    resident = pages * pageSize();
}

void getApplicationDir(std::string& directory, std::string& name)
{
    char buffer[512];
    ssize_t const length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0)
        return;
    std::string const path(buffer, static_cast<std::size_t>(length));
    std::size_t const slash = path.rfind('/');
    directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getHomeDirectory()
{
    if (char const* home = std::getenv("HOME"))
        return home;
    errno = 0;
    long const size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size == -1 && errno != 0)
        ThrowException(OsError("sysconf _SC_GETPW_R_SIZE_MAX", "Utils", errno), __PRETTY_FUNCTION__, __LINE__);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int const result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr)
        ThrowException(OsError("getpwuid failed", "Utils", result), __PRETTY_FUNCTION__, __LINE__);
    return entry.pw_dir;
}

bool convertBool(std::string const& text)
{
    if (EqualsIgnoreCase(text, "on") || EqualsIgnoreCase(text, "yes") || EqualsIgnoreCase(text, "true"))
        return true;
    if (EqualsIgnoreCase(text, "off") || EqualsIgnoreCase(text, "no") || EqualsIgnoreCase(text, "false"))
        return false;
    if (text.empty())
        return false;
    unsigned int value = 0;
    text >> value;
    return value != 0;
}

int hexDecode(char c, NoThrow)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int hexDecode(char c)
{
    int const value = hexDecode(c, noThrow);
    if (value < 0) {
        ThrowException(LogicError(std::string("Invalid hexadecimal character '") + c + "' encountered during parsing", "",
                                  0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return value;
}

std::uint32_t convertFromHex(std::string const& text)
{
    std::size_t start = 0;
    if (!text.empty() && text[0] == 'x')
        start = 1;
    else if (text.size() > 1 && text[1] == 'x')
        start = 2;
    std::uint32_t value = 0;
    for (std::size_t i = start; i < text.size(); ++i)
        value = (value << 4) | static_cast<std::uint32_t>(hexDecode(text[i]));
    return value;
}

void convertToHex(void const* bytes, std::size_t length, bool reversed, std::string& output)
{
    static char const digits[] = "0123456789ABCDEF";
    auto const* data = static_cast<unsigned char const*>(bytes);
    output.reserve(output.size() + 2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char const byte = data[reversed ? length - 1 - i : i];
        output += digits[byte >> 4];
        output += digits[byte & 0x0F];
    }
}

std::string convertToHex(void const* bytes, std::size_t length, bool reversed)
{
    std::string output;
    convertToHex(bytes, length, reversed, output);
    return output;
}

StdioFile::StdioFile(char const* path, char const* mode) : _file(std::fopen(path, mode))
{
    if (_file != nullptr)
        return;
    int const error = errno;
    if (error == EACCES)
        ThrowException(AccessDeniedError(path), __PRETTY_FUNCTION__, __LINE__);
    ThrowException(OsError(std::string("Unable to open file ") + path + " in mode " + mode, "Utils", error),
                   __PRETTY_FUNCTION__, __LINE__);
}

StdioFile::StdioFile(char const* path, char const* mode, NoThrow) noexcept : _file(std::fopen(path, mode)) {}

StdioFile::~StdioFile()
{
    if (_file != nullptr)
        std::fclose(_file);
}

void MemoryAdvisor::advise(void* address, std::size_t length, Advice advice)
{
    int kernelAdvice = 0;
    switch (advice) {
    case Advice::Normal: kernelAdvice = MADV_NORMAL; break;
    case Advice::Random: kernelAdvice = MADV_RANDOM; break;
    case Advice::Sequential: kernelAdvice = MADV_SEQUENTIAL; break;
    case Advice::WillNeed: kernelAdvice = MADV_WILLNEED; break;
    case Advice::DontNeed: kernelAdvice = MADV_DONTNEED; break;
    case Advice::Remove: kernelAdvice = MADV_REMOVE; break;
    case Advice::DontFork: kernelAdvice = MADV_DONTFORK; break;
    case Advice::DoFork: kernelAdvice = MADV_DOFORK; break;
    }
    if (::madvise(address, length, kernelAdvice) != 0)
        ThrowException(OsError("madvise", "Data", errno), __PRETTY_FUNCTION__, __LINE__);
}

std::uint64_t MemoryInCore(void const* address, std::size_t length)
{
    static std::uint64_t const page = boost::interprocess::mapped_region::get_page_size();
    std::size_t const pages = (length + page - 1) / page;
    std::vector<unsigned char> status(pages);
    if (::mincore(const_cast<void*>(address), length, status.data()) != 0) {
        if (errno == ENOSYS)
            return 0;
        ThrowException(OsError("mincore", "", errno), __PRETTY_FUNCTION__, __LINE__);
    }
    std::uint64_t resident = 0;
    for (unsigned char s : status)
        if (s & 1)
            resident += page;
    return resident;
}

} // namespace zt
