#pragma once

#include <cstdint>

namespace zt {

// The zlib stream's gzip magic test, which tells gzip data from zlib data before any inflation.
class ZlibStream {
public:
    // True when at least two bytes are given and they are the gzip magic (gz_magic).
    static bool isGzipMagicHeader(void const* data, std::uint64_t size);
};

} // namespace zt
