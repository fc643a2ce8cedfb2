#include "ZtUtils/Values/IPGrammarTypes.h"

#include <gtest/gtest.h>

namespace {

unsigned __int128 wide(zt::uint128 const& v)
{
    return (unsigned __int128)v.high64() << 64 | v.low64();
}

struct V6Case {
    uint64_t high, low;
    uint8_t prefix;
    uint64_t beginHigh, beginLow, endHigh, endLow;
};

// Block bounds must clear or set exactly the host bits, across the word boundary too.
TEST(IPCidrTest, IPv6BlockBounds)
{
    V6Case const cases[] = {
        {0x20010db800000000, 0x1, 0, 0, 0, ~0ull, ~0ull},                             // whole space
        {0x20010db800000000, 0x1, 128, 0x20010db800000000, 0x1, 0x20010db800000000, 0x1}, // one address
        {0x20010db8ffffffff, 0x5, 32, 0x20010db800000000, 0, 0x20010db8ffffffff, ~0ull}, // inside the high word
        {0x20010db800000001, 0xff, 64, 0x20010db800000001, 0, 0x20010db800000001, ~0ull}, // exactly the high word
        {0x1, 0xf0abcdef0, 100, 0x1, 0xf00000000, 0x1, 0xf0fffffff},                     // inside the low word
    };
    for (auto const& c : cases) {
        IPv6Cidr block;
        block.address = zt::uint128(c.low, c.high);
        block.prefix = c.prefix;
        unsigned __int128 const b = (unsigned __int128)c.beginHigh << 64 | c.beginLow;
        unsigned __int128 const e = (unsigned __int128)c.endHigh << 64 | c.endLow;
        unsigned __int128 const a = (unsigned __int128)c.high << 64 | c.low;
        unsigned __int128 const mask = c.prefix == 0 ? 0 : ~(unsigned __int128)0 << (128 - c.prefix);
        EXPECT_EQ(wide(block.begin()), a & mask) << int(c.prefix);
        EXPECT_EQ(wide(block.end()), a | ~mask) << int(c.prefix);
        EXPECT_EQ(wide(block.begin()), b) << int(c.prefix);
        EXPECT_EQ(wide(block.end()), e) << int(c.prefix);
    }
}

TEST(IPCidrTest, IPv4BlockBounds)
{
    EXPECT_EQ(IPv4Cidr(0x0a010203, 8).begin(), 0x0a000000u);
    EXPECT_EQ(IPv4Cidr(0x0a010203, 8).end(), 0x0affffffu);
    EXPECT_EQ(IPv4Cidr(0x0a010203, 0).end(), 0xffffffffu);
    EXPECT_EQ(IPv4Cidr(0x0a010203, 32).begin(), 0x0a010203u);
}

} // namespace
