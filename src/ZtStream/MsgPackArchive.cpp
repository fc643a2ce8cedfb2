#include "ZtStream/MsgPackArchive.h"

#include "ZtCore/Assert.h"
#include "ZtStream/Stream.h"

#include <algorithm>

namespace zt {

namespace msgpack::detail {

void writeEndian(void const* bytes, std::size_t size, Stream& stream)
{
    auto const* b = static_cast<unsigned char const*>(bytes);
    if (is_big_endian) {
        stream.write(b, size);
        return;
    }
    for (std::size_t i = size; i-- > 0;) {
        stream.write(b + i, 1);
    }
}

void readEndian(void* bytes, std::size_t size, Stream& stream)
{
    std::size_t const n = stream.read(bytes, size);
    CheckSerializationReadLen(size, n);
    if (!is_big_endian) {
        auto* b = static_cast<unsigned char*>(bytes);
        std::reverse(b, b + size);
    }
}

} // namespace msgpack::detail

std::size_t MsgPackArchive::serializeEndian(void* bytes, std::size_t count)
{
    ZtAssert(_stream != nullptr);
    if (_mode == Write) {
        msgpack::detail::writeEndian(bytes, count, *_stream);
    } else {
        msgpack::detail::readEndian(bytes, count, *_stream);
    }
    return count;
}

} // namespace zt
