#pragma once

// The entry function of the decompression fuzz target, shared with the unit test that replays its
// corpus. Compressed bytes from outside (HTTP bodies, frames, stored blocks) go through every
// decoder; each must answer true or false within its output limit and never throw.

#include "ZtStream/Compression/DataCompression.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zt::fuzz {

// Keeps a run fast: the decoders' own limits are the subject of the unit tests.
inline constexpr std::uint64_t FuzzOutputLimit = 16 << 20;

inline void fuzzDecompress(std::string const& bytes)
{
    std::string text;
    (void)Brotli::decompress(bytes, text, FuzzOutputLimit);
    std::vector<unsigned char> const source(bytes.begin(), bytes.end());
    std::vector<unsigned char> vector;
    (void)Brotli::decompress(source, vector, FuzzOutputLimit);

    for (auto type : {Zlib::ZLIB, Zlib::GZIP, Zlib::RAW_DEFLATE}) {
        Zlib zlib(type, 65536);
        zlib.setMaxOutputSize(FuzzOutputLimit);
        (void)zlib.inflate(bytes, text);
        (void)zlib.inflate(source, vector);
    }
    Zlib automatic(Zlib::ZLIB, 65536);
    automatic.setMaxOutputSize(FuzzOutputLimit);
    (void)automatic.autoDecompress(bytes, text);

    Lzma lzma;
    lzma.setMemLimit(64 << 20);
    (void)lzma.decompress(bytes, text);
    (void)Bzip2().decompress(bytes, text);
    (void)Zstd().decompress(bytes, text);
}

} // namespace zt::fuzz
