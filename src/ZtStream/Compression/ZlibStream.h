#pragma once

#include <cstdint>

namespace zt {

// The incremental zlib and gzip stream. Holds the gzip magic test that decides, before any
// inflation, whether bytes are gzip or zlib.
class ZlibStream {
public:
    // True when at least two bytes are given and they are the gzip magic (gz_magic).
    static bool isGzipMagicHeader(void const* data, std::uint64_t size);
};

} // namespace zt
