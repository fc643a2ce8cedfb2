#include "ZtStream/Archive.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Stream.h"

#include <cstdio>

namespace zt {

namespace detail {

void throwArchiveShortRead(char const* module, std::size_t wanted, std::size_t received, char const* function,
                           int line)
{
    ThrowException(IoError(fi18n("Failed to read complete object of size %1%.  Received %2% bytes.", wanted, received),
                           module, 0),
                   function, line);
}

} // namespace detail

Stream& Archive::getStreamRef() const
{
    ZtAssert(_stream != nullptr);
    return *_stream;
}

void Archive::serialize(void* data, std::size_t length)
{
    Stream& stream = getStreamRef();
    if (_mode == ArchiveMode::Save) {
        stream.write(data, length);
        return;
    }
    std::size_t const n = stream.read(data, length);
    if (n < length) {
        detail::throwArchiveShortRead("Archive", length, n, __PRETTY_FUNCTION__, __LINE__);
    }
}

std::string Archive::toString() const
{
    if (_stream != nullptr) {
        return _stream->toString();
    }
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void const*>(this));
    return fi18n("Archive %1%", std::string(address));
}

void InputArchive::serialize(void* data, std::size_t length)
{
    std::size_t const n = _stream.read(data, length);
    if (n < length) {
        detail::throwArchiveShortRead("InputArchive", length, n, __PRETTY_FUNCTION__, __LINE__);
    }
}

std::string InputArchive::toString() const
{
    return _stream.toString();
}

void OutputArchive::serialize(void const* data, std::size_t length)
{
    _stream.write(data, length);
}

std::string OutputArchive::toString() const
{
    return _stream.toString();
}

} // namespace zt
