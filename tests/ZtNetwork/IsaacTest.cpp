#include "ZtNetwork/Isaac.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace zt {
namespace {

using Isaac64 = Isaac<16, unsigned long>;

// Seed words given in full: word i is i * 0x9E3779B9 + 7 (mod 2^32).
struct FixedSeeds {
    template <typename It>
    void generate(It begin, It end) const
    {
        std::uint32_t i = 0;
        for (It out = begin; out != end; ++out, ++i)
            *out = static_cast<std::uint32_t>(i * 0x9E3779B9u + 7u);
    }
};

// An independent model of the generator, from the published algorithm, with the same seeding.
char const* const MODEL = R"(
M = (1 << 64) - 1
N = 1 << 16
w = [(i * 0x9E3779B9 + 7) & 0xFFFFFFFF for i in range(2 * N + 6)]
res = [w[2 * i] | (w[2 * i + 1] << 32) for i in range(N)]
a = w[2 * N] | (w[2 * N + 1] << 32)
b = w[2 * N + 2] | (w[2 * N + 3] << 32)
c = w[2 * N + 4] | (w[2 * N + 5] << 32)
mem = [0] * N

def mix(l):
    l[0] = (l[0] - l[4]) & M; l[5] ^= l[7] >> 9; l[7] = (l[7] + l[0]) & M
    l[1] = (l[1] - l[5]) & M; l[6] ^= (l[0] << 9) & M; l[0] = (l[0] + l[1]) & M
    l[2] = (l[2] - l[6]) & M; l[7] ^= l[1] >> 23; l[1] = (l[1] + l[2]) & M
    l[3] = (l[3] - l[7]) & M; l[0] ^= (l[2] << 15) & M; l[2] = (l[2] + l[3]) & M
    l[4] = (l[4] - l[0]) & M; l[1] ^= l[3] >> 14; l[3] = (l[3] + l[4]) & M
    l[5] = (l[5] - l[1]) & M; l[2] ^= (l[4] << 20) & M; l[4] = (l[4] + l[5]) & M
    l[6] = (l[6] - l[2]) & M; l[3] ^= l[5] >> 17; l[5] = (l[5] + l[6]) & M
    l[7] = (l[7] - l[3]) & M; l[4] ^= (l[6] << 14) & M; l[6] = (l[6] + l[7]) & M

def generation():
    global a, b, c
    c = (c + 1) & M
    b = (b + c) & M
    half = N // 2
    for i in range(N):
        x = mem[i]
        k = i % 4
        if k == 0: t = (~(a ^ ((a << 21) & M))) & M
        elif k == 1: t = a ^ (a >> 5)
        elif k == 2: t = a ^ ((a << 12) & M)
        else: t = a ^ (a >> 33)
        a = (t + mem[(i + half) % N]) & M
        y = (mem[(x >> 3) % N] + a + b) & M
        mem[i] = y
        b = (mem[(y >> 19) % N] + x) & M
        res[i] = b

lanes = [0x9E3779B97F4A7C13] * 8
for _ in range(4): mix(lanes)
for src in (res, mem):
    for i in range(0, N, 8):
        for k in range(8): lanes[k] = (lanes[k] + src[i + k]) & M
        mix(lanes)
        for k in range(8): mem[i + k] = lanes[k]
generation(); generation()
remaining = N
out = []
for _ in range(N + 3):
    if remaining == 0:
        generation(); remaining = N - 1
    else:
        remaining -= 1
    out.append(res[remaining])
print(" ".join(str(out[i]) for i in (0, 1, 2, 7, 65534, 65535, 65536, 65537, 65538)))
)";

TEST(Isaac64, EqualsAnIndependentModelForFixedSeeds)
{
    FixedSeeds seeds;
    Isaac64 generator(seeds);
    std::vector<unsigned long> drawn;
    for (int i = 0; i < 65536 + 3; ++i)
        drawn.push_back(generator.rand());
    std::ostringstream picked;
    for (int i : {0, 1, 2, 7, 65534, 65535, 65536, 65537, 65538})
        picked << (i ? " " : "") << drawn[static_cast<std::size_t>(i)];
    // Positions across the first batch and into the round that the 65537th draw runs.
    EXPECT_EQ(test::runPython(MODEL), picked.str() + "\n");
}

TEST(Isaac64, SameSeedsSameWordsEntropySeedsDiffer)
{
    FixedSeeds seeds;
    Isaac64 first(seeds);
    Isaac64 second(seeds);
    Isaac64 third;
    Isaac64 fourth;
    bool sameFixed = true;
    bool sameEntropy = true;
    for (int i = 0; i < 100; ++i) {
        sameFixed = sameFixed && first.rand() == second.rand();
        sameEntropy = sameEntropy && third.rand() == fourth.rand();
    }
    EXPECT_TRUE(sameFixed);
    EXPECT_FALSE(sameEntropy);
}

} // namespace
} // namespace zt
