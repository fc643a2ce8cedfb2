#pragma once

// A fixed-size view of the first N payload bytes of a packet: empty when the payload is shorter,
// otherwise every getter reads big-endian at a compile-time offset that the compiler checks against
// N, so a layer that tested the view once cannot read past the data.

#include "ZtData/Records/PacketData.h"

#include <cstddef>
#include <cstdint>

namespace zt {

template <std::size_t N>
class PacketHeaderView {
public:
    explicit PacketHeaderView(PacketData const& packet)
        : _bytes(packet.getPayloadSize() >= N ? packet.getPayload() : nullptr)
    {
    }

    explicit operator bool() const { return _bytes != nullptr; }

    template <std::size_t I>
    uint8_t byte() const
    {
        static_assert(I < N, "read past the header view");
        return _bytes[I];
    }
    template <std::size_t I>
    uint16_t u16() const
    {
        static_assert(I + 2 <= N, "read past the header view");
        return static_cast<uint16_t>((_bytes[I] << 8) | _bytes[I + 1]);
    }
    template <std::size_t I>
    uint32_t u32() const
    {
        static_assert(I + 4 <= N, "read past the header view");
        return (uint32_t(_bytes[I]) << 24) | (uint32_t(_bytes[I + 1]) << 16) | (uint32_t(_bytes[I + 2]) << 8) |
               uint32_t(_bytes[I + 3]);
    }
    // The 48-bit address at I, first octet most significant.
    template <std::size_t I>
    uint64_t mac() const
    {
        return (uint64_t(u32<I>()) << 16) | u16<I + 4>();
    }
    uint8_t const* data() const { return _bytes; }

private:
    uint8_t const* _bytes;
};

} // namespace zt
