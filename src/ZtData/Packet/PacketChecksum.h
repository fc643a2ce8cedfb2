#pragma once

// The one's-complement sum of IPv4, TCP and UDP checksums.

#include <cstddef>
#include <cstdint>

namespace zt {

// Adds the bytes as big-endian 16-bit words (an odd last byte as the high byte of a word).
inline uint32_t ChecksumAdd(uint32_t sum, uint8_t const* bytes, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 1 < n; i += 2)
        sum += (uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (i < n)
        sum += uint32_t(bytes[i]) << 8;
    return sum;
}

// True when the folded sum is all ones. The sum is folded until no carry is left: folding a fixed
// number of times may leave one.
inline bool ChecksumValid(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return sum == 0xFFFF;
}

} // namespace zt
