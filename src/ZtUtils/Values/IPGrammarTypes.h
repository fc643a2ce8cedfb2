#pragma once

// Address values as the text grammars produce them and the typed value and flow parsers consume them.

#include "ZtUtils/Values/ZtVariant.h"
#include "ZtUtils/Values/uint128.h"

#include <boost/fusion/include/adapt_struct.hpp>

#include <array>
#include <cstdint>

// An IPv6 address as one 128-bit number: the low word first, the first group in the top bits of the high word.
struct Ip6Val128
{
    uint64_t low = 0;
    uint64_t high = 0;

    Ip6Val128() = default;
    Ip6Val128(uint64_t lowWord, uint64_t highWord) : low(lowWord), high(highWord) {}

    // Eight groups in written order, the first the most significant.
    explicit Ip6Val128(std::array<uint16_t, 8> const& groups)
        : low(uint64_t(groups[4]) << 48 | uint64_t(groups[5]) << 32 | uint64_t(groups[6]) << 16 | groups[7])
        , high(uint64_t(groups[0]) << 48 | uint64_t(groups[1]) << 32 | uint64_t(groups[2]) << 16 | groups[3])
    {
    }

    // Sixteen bytes in network order.
    explicit Ip6Val128(std::array<uint8_t, 16> const& bytes)
    {
        for (int i = 0; i < 8; ++i) {
            high = high << 8 | bytes[i];
            low = low << 8 | bytes[i + 8];
        }
    }

    operator zt::uint128() const { return zt::uint128(low, high); }
};

inline bool operator==(Ip6Val128 const& a, Ip6Val128 const& b)
{
    return a.low == b.low && a.high == b.high;
}

namespace zt {
using Ip6Val128 = ::Ip6Val128;
}

// An IPv4 block: the address as written (host bits may be set) and the prefix length, 0 to 32.
struct IPv4Cidr
{
    uint32_t address = 0;
    uint8_t prefix = 0;

    IPv4Cidr() = default;
    IPv4Cidr(uint32_t addr, uint8_t prefixLength) : address(addr), prefix(prefixLength) {}
    IPv4Cidr(ztipv4cidr_ const& record) : address(record.address), prefix(record.prefix) {}

    ztipv4cidr_ c_struct() const { return ztipv4cidr_{address, prefix}; }

    // Prefix length's count of one bits from the top; a prefix of 0 spans the whole address space.
    uint32_t mask() const { return prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~uint32_t(0) << (32 - prefix); }
    uint32_t begin() const { return address & mask(); }
    uint32_t end() const { return address | ~mask(); }
};

// Orders by first address, then the shorter prefix (the larger block) first.
inline bool operator<(IPv4Cidr const& a, IPv4Cidr const& b)
{
    uint32_t const aBegin = a.begin(), bBegin = b.begin();
    return aBegin < bBegin || (aBegin == bBegin && a.prefix < b.prefix);
}

// An IPv6 block: the address as written and the prefix length, 0 to 128.
struct IPv6Cidr
{
    zt::uint128 address;
    uint8_t prefix = 0;

    zt::uint128 mask() const
    {
        if (prefix == 0)
            return zt::uint128(0, 0);
        zt::uint128 const allOnes = ~zt::uint128(0, 0);
        return prefix >= 128 ? allOnes : allOnes << (128u - prefix);
    }
    zt::uint128 begin() const { return address & mask(); }
    zt::uint128 end() const { return address | ~mask(); }
};

BOOST_FUSION_ADAPT_STRUCT(IPv4Cidr, address, prefix)
BOOST_FUSION_ADAPT_STRUCT(IPv6Cidr, address, prefix)
