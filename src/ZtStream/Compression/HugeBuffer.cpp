#include "ZtStream/Compression/HugeBuffer.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"

#include <boost/exception/errinfo_errno.hpp>

#include <cerrno>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <utility>

namespace zt {

namespace {

std::size_t roundUp(std::size_t n)
{
    return (n + HugeBuffer::HUGE_PAGE_SIZE - 1) / HugeBuffer::HUGE_PAGE_SIZE * HugeBuffer::HUGE_PAGE_SIZE;
}

[[noreturn]] void throwMapError(const std::string& text, int error)
{
    Exception failure(text, "Utils", 1);
    failure << boost::errinfo_errno(error);
    ThrowException(failure, __PRETTY_FUNCTION__, __LINE__);
}

char* HugeAlloc(std::size_t n)
{
    void* memory = MAP_FAILED;
    if (n >= HugeBuffer::HUGE_PAGE_SIZE) {
        memory = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
        if (memory == MAP_FAILED && errno != ENOMEM)
            throwMapError("Failed to map huge buffer of size " + std::to_string(n), errno);
    }
    if (memory == MAP_FAILED) {
        memory = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throwMapError("Failed to map buffer of size " + std::to_string(n), errno);
    }
    if (::madvise(memory, n, MADV_HUGEPAGE) != 0)
        Log::log(LogLevel::Warning, "Utils",
                 std::string("Mempages could not advise a memory region was hugepages: ") + std::strerror(errno));
    return static_cast<char*>(memory);
}

char* HugeRealloc(char* memory, std::size_t oldLength, std::size_t newLength)
{
    void* moved = ::mremap(memory, oldLength, newLength, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        const int error = errno;
        std::ostringstream text;
        text.imbue(getLocalLocale());
        text << newLength;
        throwMapError("Failed to remap huge buffer of size " + text.str(), error);
    }
    return static_cast<char*>(moved);
}

} // namespace

HugeBuffer::HugeBuffer(std::size_t size)
{
    if (size == 0)
        return;
    const std::size_t length = size < HUGE_PAGE_SIZE ? size : roundUp(size);
    _data = HugeAlloc(length);
    _size = length;
}

HugeBuffer::HugeBuffer(HugeBuffer&& other) noexcept : _size(std::exchange(other._size, 0)), _data(std::exchange(other._data, nullptr))
{
}

HugeBuffer& HugeBuffer::operator=(HugeBuffer&& other) noexcept
{
    std::swap(_size, other._size);
    std::swap(_data, other._data);
    return *this;
}

HugeBuffer::~HugeBuffer()
{
    if (_data != nullptr)
        ::munmap(_data, _size);
}

void HugeBuffer::resize(std::size_t n)
{
    const std::size_t length = roundUp(n);
    if (length == 0)
        return;
    if (_data != nullptr)
        _data = HugeRealloc(_data, _size, length);
    else
        _data = HugeAlloc(length);
    _size = length;
}

} // namespace zt
