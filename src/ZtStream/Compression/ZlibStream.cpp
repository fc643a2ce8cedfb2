#include "ZtStream/Compression/ZlibStream.h"

#include "ZtStream/Compression/Zlib.h"

namespace zt {

bool ZlibStream::isGzipMagicHeader(void const* data, std::uint64_t size)
{
    auto const* bytes = static_cast<unsigned char const*>(data);
    return size >= 2 && bytes[0] == gz_magic[0] && bytes[1] == gz_magic[1];
}

} // namespace zt
