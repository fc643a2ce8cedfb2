#pragma once

#include "ZtStream/Compression/Compressor.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace zt {

// Largest output window of one brotli decoding step.
inline constexpr std::size_t BROTLI_BUFF_SIZE = 65536;

// Expands brotli data (RFC 7932) held in memory; nothing in the system writes brotli. Each call is
// independent, so any thread may call at any time. The source is never changed; the target is
// cleared and filled. False for an empty, truncated or corrupt source and for output beyond the
// limit (at most MAX_DATACOMP_DECOMPRESS_BUF_SIZE); bytes after the end of the stream are ignored.
// Throws LogicError when source and target share their storage.
class Brotli {
public:
    Brotli() = delete;

    static bool decompress(std::vector<unsigned char> const& source, std::vector<unsigned char>& target,
                           std::uint64_t maxOutputSize = MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    static bool decompress(std::string const& source, std::string& target,
                           std::uint64_t maxOutputSize = MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    // A range of const bytes given by begin and end pointers.
    template <class Range>
    static bool decompress(Range const& source, std::vector<unsigned char>& target,
                           std::uint64_t maxOutputSize = MAX_DATACOMP_DECOMPRESS_BUF_SIZE)
    {
        auto const size = static_cast<std::size_t>(std::end(source) - std::begin(source));
        auto const* begin = size == 0 ? nullptr : reinterpret_cast<unsigned char const*>(&*std::begin(source));
        return decompressBytes(begin, size, target, maxOutputSize);
    }

private:
    static bool decompressBytes(unsigned char const* source, std::size_t size, std::vector<unsigned char>& target,
                                std::uint64_t maxOutputSize);
};

} // namespace zt
