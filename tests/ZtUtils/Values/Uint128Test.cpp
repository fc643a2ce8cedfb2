#include "ZtUtils/Values/uint128.h"

#include "support/TestSupport.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

using zt::uint128;

namespace {

using u128 = unsigned __int128;

u128 native(uint128 const& v)
{
    return (u128(v.high64()) << 64) | v.low64();
}

constexpr uint64_t allOnes = ~uint64_t(0);

// Random values spread over the interesting shapes: small, one word, two words, all ones.
std::vector<uint128> randomValues(std::size_t count)
{
    std::mt19937_64 random(20240131);
    std::vector<uint128> values{uint128(0ul), uint128(1ul), uint128(allOnes, 0), uint128(0, 1), uint128(allOnes, allOnes)};
    while (values.size() < count) {
        uint64_t const a = random(), b = random();
        switch (random() % 4) {
        case 0: values.emplace_back(a % 1000, 0); break;
        case 1: values.emplace_back(a, 0); break;
        case 2: values.emplace_back(a, b >> (random() % 64)); break;
        default: values.emplace_back(a, b); break;
        }
    }
    return values;
}

} // namespace

TEST(Uint128, EdgeCasesOfArithmetic)
{
    // Increment carries into the high word and wraps at the top.
    uint128 v(allOnes, 0);
    ++v;
    EXPECT_EQ(v, uint128(0, 1));
    v = uint128(allOnes, allOnes);
    ++v;
    EXPECT_TRUE(v.zero());

    // Negation and subtraction wrap modulo 2^128.
    EXPECT_TRUE((-uint128(0ul)).zero());
    EXPECT_EQ(-uint128(1ul), uint128(allOnes, allOnes));
    uint128 zero(0ul);
    zero -= uint128(1ul);
    EXPECT_EQ(zero, uint128(allOnes, allOnes));

    // Multiplication by 2^64 twice, by 1 and by 0.
    uint128 big(0, 1);
    big *= uint128(0, 1);
    EXPECT_TRUE(big.zero());
    uint128 x(12345, 678);
    x *= uint128(1ul);
    EXPECT_EQ(x, uint128(12345, 678));
    x *= uint128(0ul);
    EXPECT_TRUE(!x);

    // div keeps the value and returns quotient and remainder.
    uint128 r;
    uint128 const seven(7ul);
    EXPECT_EQ(seven.div(uint128(2ul), r), uint128(3ul));
    EXPECT_EQ(r, uint128(1ul));
    EXPECT_EQ(seven, uint128(7ul));
    EXPECT_EQ(uint128(1ul).div(uint128(2ul), r), uint128(0ul));
    EXPECT_EQ(r, uint128(1ul));
    uint128 const wide(5, 9);
    EXPECT_EQ(wide.div(wide, r), uint128(1ul));
    EXPECT_TRUE(r.zero());
}

TEST(Uint128, ZeroDivisorThrowsInsteadOfTrapping)
{
    uint128 r;
    EXPECT_THROW(uint128(5ul).div(uint128(0ul), r), zt::ArgumentError);
    uint128 v(5, 5);
    EXPECT_THROW(v /= uint128(0ul), zt::ArgumentError);
    EXPECT_EQ(v, uint128(5, 5));
}

TEST(Uint128, ShiftsAndBits)
{
    EXPECT_EQ(uint128(1ul) << 64, uint128(0, 1));
    EXPECT_EQ(uint128(3, 4) << 128, uint128(3, 4)); // count modulo 128
    uint128 top(0, uint64_t(1) << 63);
    top >>= 127;
    EXPECT_EQ(top, uint128(1ul));
    uint128 carry(uint64_t(1) << 63, 0);
    carry <<= 1;
    EXPECT_EQ(carry, uint128(0, 1));

    uint128 bits;
    bits.bit(0, true);
    bits.bit(127, true);
    bits.bit(64 + 128, true); // n modulo 128
    EXPECT_EQ(bits, uint128(1, (uint64_t(1) << 63) | 1));
    EXPECT_TRUE(bits.bit(127));
    EXPECT_FALSE(bits.bit(1));
    bits.bit(0, false);
    EXPECT_EQ(bits.low64(), 0u);
}

TEST(Uint128, OrderComparesHighWordFirst)
{
    EXPECT_TRUE(uint128(0, 1) > uint128(allOnes, 0));
    EXPECT_TRUE(uint128(allOnes, 0) < uint128(0, 1));
    EXPECT_TRUE(uint128(2, 1) <= uint128(2, 1));
    EXPECT_TRUE(uint128(2, 1) >= uint128(1, 1));
    EXPECT_TRUE(uint128(2, 1) == (ztuint128{2, 1}));
    EXPECT_TRUE((ztuint128{allOnes, 0}) < (ztuint128{0, 1}));
}

TEST(Uint128, SignedAssignmentSignExtends)
{
    uint128 v;
    v = -1L;
    EXPECT_EQ(v, uint128(allOnes, allOnes));
    v = 5L;
    EXPECT_EQ(v, uint128(5, 0));
    v = 7u;
    EXPECT_EQ(v, uint128(7, 0));
}

TEST(Uint128, ArithmeticMatchesNativeOnRandomPairs)
{
    auto const values = randomValues(300);
    std::mt19937 pick(7);
    for (std::size_t i = 0; i < 4000; ++i) {
        uint128 const a = values[pick() % values.size()];
        uint128 const b = values[pick() % values.size()];
        u128 const na = native(a), nb = native(b);
        SCOPED_TRACE(a.toString(16) + " " + b.toString(16));

        uint128 sum(a), difference(a), product(a);
        sum += b;
        difference -= b;
        product *= b;
        EXPECT_EQ(native(sum), na + nb);
        EXPECT_EQ(native(difference), na - nb);
        EXPECT_EQ(native(product), na * nb);
        EXPECT_EQ(native(-a), -na);
        EXPECT_EQ(native(~a), ~na);
        EXPECT_EQ(native(a & b), na & nb);
        EXPECT_EQ(native(a | b), na | nb);
        EXPECT_EQ(a < b, na < nb);
        EXPECT_EQ(a == b, na == nb);
        if (nb != 0) {
            uint128 remainder;
            EXPECT_EQ(native(a.div(b, remainder)), na / nb);
            EXPECT_EQ(native(remainder), na % nb);
        }
        unsigned const count = pick() % 200;
        uint128 left(a), right(a);
        left <<= count;
        right >>= count;
        EXPECT_EQ(native(left), na << (count % 128));
        EXPECT_EQ(native(right), na >> (count % 128));
    }
}

TEST(Uint128, ToStringEdgeCases)
{
    EXPECT_EQ(uint128(allOnes, allOnes).toString(10), "340282366920938463463374607431768211455");
    EXPECT_EQ(uint128(255ul).toString(16), "FF");
    EXPECT_EQ(uint128(5ul).toString(2), "101");
    EXPECT_EQ(uint128(5ul).toString(0), "(invalid radix)");
    EXPECT_EQ(uint128(5ul).toString(37), "(invalid radix)");
    EXPECT_EQ(uint128(0ul).toString(0), "0");
    EXPECT_EQ(uint128(35ul).toString(36), "Z");
    EXPECT_EQ(uint128(allOnes, allOnes).toString(2), std::string(128, '1'));
}

TEST(Uint128, RadixTextsMatchPython)
{
    auto const values = randomValues(200);
    unsigned const radixes[] = {2, 7, 10, 16, 36};
    std::string input, expected;
    for (auto const& v : values) {
        input += std::to_string(v.high64()) + " " + std::to_string(v.low64()) + "\n";
        for (unsigned radix : radixes)
            expected += v.toString(radix) + " ";
        expected += "\n";
    }
    std::string const script = R"(
import sys
digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
def text(n, radix):
    if n == 0:
        return "0"
    out = ""
    while n:
        n, d = divmod(n, radix)
        out = digits[d] + out
    return out
for line in open(sys.argv[1]):
    high, low = map(int, line.split())
    n = high << 64 | low
    assert int(text(n, 16), 16) == n
    print("".join(text(n, r) + " " for r in (2, 7, 10, 16, 36)))
)";
    EXPECT_EQ(zt::test::runPython(script, input), expected);
}

TEST(Uint128, FloatingConversion)
{
    EXPECT_EQ(uint128(0, 1).toDouble(), 18446744073709551616.0);
    EXPECT_EQ(uint128(3ul).toFloat(), 3.0f);
    EXPECT_EQ(uint128(allOnes, allOnes).toDouble(), 340282366920938463463374607431768211455.0);
}

TEST(Uint128, HashAgreesWithEquality)
{
    EXPECT_EQ(zt::hash_value(uint128(1, 2)), zt::hash_value(uint128(1, 2)));
    EXPECT_NE(zt::hash_value(uint128(1, 2)), zt::hash_value(uint128(2, 1)));
    EXPECT_EQ(std::hash<uint128>()(uint128(9, 9)), zt::hash_value(uint128(9, 9)));
}

TEST(Uint128, WordLayoutIsLowFirst)
{
    uint128 const v(0x1111, 0x2222);
    uint64_t words[2];
    std::memcpy(words, &v, sizeof(words));
    EXPECT_EQ(words[0], 0x1111u);
    EXPECT_EQ(words[1], 0x2222u);
    ztuint128 const c = v.c_struct();
    EXPECT_EQ(uint128(c), v);
    uint64_t low, high;
    v.get(low, high);
    EXPECT_EQ(low, 0x1111u);
    EXPECT_EQ(high, 0x2222u);
}
