#include "ZtNetwork/SysHostInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace zt {

namespace {

// The file's first line without its trailing blanks; empty when it cannot be read.
std::string hostInfoFirstLine(char const* path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    std::size_t const end = line.find_last_not_of(" \t\r\n");
    line.resize(end == std::string::npos ? 0 : end + 1);
    return line;
}

bool hostInfoIsHex(std::string const& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

std::string GetHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0)
        return "localhost";
    return name;
}

std::string getHostUuid()
{
    std::string uuid = hostInfoFirstLine("/sys/class/dmi/id/product_uuid");
    if (uuid.size() == 36)
        return uuid;
    std::string const id = hostInfoFirstLine("/etc/machine-id");
    if (id.size() != 32 || !hostInfoIsHex(id))
        return {};
    std::string formed;
    formed.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            formed += '-';
        formed += id[i];
    }
    return formed;
}

std::string getOsInfo()
{
    std::string text;
    struct utsname name = {};
    if (::uname(&name) == 0)
        text = std::string(name.sysname) + " " + name.release + " " + name.machine;
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string pretty = line.substr(12);
        if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"')
            pretty = pretty.substr(1, pretty.size() - 2);
        if (!pretty.empty())
            text += (text.empty() ? "" : ", ") + pretty;
        break;
    }
    return text;
}

} // namespace zt
