#pragma once

#include <array>
#include <cstdint>

namespace zt {

// An IPv6 address in an event's structured values is a uint128 of two little-endian halves;
// this gives its 16 bytes in network order.
inline std::array<unsigned char, 16> structuredIPv6Bytes(std::uint64_t lo, std::uint64_t hi)
{
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(lo >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(hi >> (8 * i));
    }
    return bytes;
}

} // namespace zt
