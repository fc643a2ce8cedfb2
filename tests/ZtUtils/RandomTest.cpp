#include "ZtUtils/Crypto/Random.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using SeedSeq = zt::seed_seq_fe<8, std::uint32_t, 1>;
using SeedSource = zt::auto_seeded<SeedSeq>;
using Random32 = zt::Random<std::mt19937, SeedSource>;
using Random64 = zt::Random<std::mt19937_64, SeedSource>;

constexpr SeedSource::Words WORDS = {0x01234567, 0x89ABCDEF, 0,          1, 2, 3,
                                     0xFFFFFFFF, 42,         1000000007, 7, 0};

// The mixing, generation and engine arithmetic written out again, independently, in Python; its
// output is compared with the same quantities computed here.
char const* const REFERENCE = R"PY(
import random
M = 0xFFFFFFFF

def mix_entropy(inp):
    c = [0x43B0D7E5]
    def hash_a(v):
        v ^= c[0]; c[0] = (c[0] * 0x931E8875) & M; v = (v * c[0]) & M; v ^= v >> 16
        return v
    def mix(x, y):
        r = (0xCA01F9DD * x - 0x4973F715 * y) & M
        return r ^ (r >> 16)
    pool = [hash_a(inp[i]) if i < len(inp) else hash_a(0) for i in range(8)]
    for s in range(8):
        for d in range(8):
            if s != d:
                pool[d] = mix(pool[d], hash_a(pool[s]))
    for w in inp[8:]:
        for d in range(8):
            pool[d] = mix(pool[d], hash_a(w))
    return pool

def generate(pool, n):
    c = 0x8B51F9DD
    out = []
    for i in range(n):
        d = pool[i % 8] ^ c; c = (c * 0x58F38DED) & M; d = (d * c) & M; d ^= d >> 16
        out.append(d)
    return out

def line(values):
    print(' '.join(str(v) for v in values))

inputs = [[], [1, 2, 3], list(range(100, 108)), [0x01234567, 0x89ABCDEF, 0, 1, 2, 3, 0xFFFFFFFF, 42, 1000000007, 7, 0],
          [(i * 0x9E3779B9) & M for i in range(20)]]
for inp in inputs:
    pool = mix_entropy(inp)
    line(generate(pool, 9))
    line(generate(mix_entropy(pool), 9))  # after one stir

words = inputs[3]
seeds = generate(mix_entropy(words), 624)

# 32-bit engine: the standard generator is MT19937 with raw 32-bit outputs.
mt = random.Random()
mt.setstate((3, tuple(seeds) + (624,), None))
raw32 = lambda: mt.getrandbits(32)

def draw(raw, engine_span, span):
    if span == engine_span:
        return raw()
    if span < engine_span:
        scale = engine_span // (span + 1)
        while True:
            v = raw()
            if v < (span + 1) * scale:
                return v // scale
    while True:
        upper = (engine_span + 1) * draw(raw, engine_span, span // (engine_span + 1))
        s = upper + raw()
        if s <= span:
            return s

E32 = 2**32 - 1
line([draw(raw32, E32, E32) for _ in range(5)])
line([1 + draw(raw32, E32, 99) for _ in range(10)])
line([-5 + draw(raw32, E32, 10) for _ in range(10)])
line([draw(raw32, E32, 2**40 + 12345) for _ in range(5)])

# 64-bit engine, written out: seeded two seed words per state word, the first as the low half.
def mt64(state):
    N, MM = 312, 156
    UM, LM = 0xFFFFFFFF80000000, 0x7FFFFFFF
    M64 = 2**64 - 1
    mt = list(state)
    i = N
    while True:
        if i >= N:
            for k in range(N):
                x = (mt[k] & UM) | (mt[(k + 1) % N] & LM)
                mt[k] = mt[(k + MM) % N] ^ (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
            i = 0
        x = mt[i]; i += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000 & M64
        x ^= (x << 37) & 0xFFF7EEE000000000 & M64
        x ^= x >> 43
        yield x & M64

gen = mt64([seeds[2 * i] | (seeds[2 * i + 1] << 32) for i in range(312)])
raw64 = lambda: next(gen)
E64 = 2**64 - 1
line([draw(raw64, E64, E64) for _ in range(4)])
line([draw(raw64, E64, E32) for _ in range(4)])
line([1 + draw(raw64, E64, 99) for _ in range(10)])
)PY";

template <typename T>
void line(std::ostringstream& out, std::vector<T> const& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i ? " " : "") << +values[i];
    out << '\n';
}

template <typename T, typename Draw>
std::vector<T> draws(int count, Draw draw)
{
    std::vector<T> values;
    for (int i = 0; i < count; ++i)
        values.push_back(draw());
    return values;
}

std::vector<std::uint32_t> generated(SeedSeq const& seq, std::size_t count)
{
    std::vector<std::uint32_t> out(count);
    seq.generate(out.begin(), out.end());
    return out;
}

TEST(RandomTest, MixingGenerationAndDrawsMatchAnIndependentReference)
{
    std::ostringstream ours;
    std::vector<std::vector<std::uint32_t>> const inputs = {
        {},                                               // empty: every pool word is hashA of 0
        {1, 2, 3},                                        // short input: the rest hashed from 0
        {100, 101, 102, 103, 104, 105, 106, 107},         // exactly one word per pool word
        std::vector<std::uint32_t>(WORDS.begin(), WORDS.end()), // eleven: three words left over for step 3
        [] {                                              // twenty: a long tail
            std::vector<std::uint32_t> v;
            for (std::uint32_t i = 0; i < 20; ++i)
                v.push_back(i * 0x9E3779B9u);
            return v;
        }(),
    };
    for (auto const& input : inputs) {
        SeedSeq seq(input.begin(), input.end());
        line(ours, generated(seq, 9)); // the ninth word comes from the first pool word again
        seq.stir();
        line(ours, generated(seq, 9));
    }

    Random32 r32{SeedSource(WORDS)};
    line(ours, draws<unsigned>(5, [&] { return r32.uniform<unsigned>(0, 4294967295u); }));
    line(ours, draws<int>(10, [&] { return r32.uniform<int>(1, 100); }));
    line(ours, draws<int>(10, [&] { return r32.uniform<int>(-5, 5); }));
    line(ours, draws<unsigned long>(5, [&] { return r32.uniform<unsigned long>(0, (1ul << 40) + 12345); }));

    Random64 r64{SeedSource(WORDS)};
    line(ours, draws<unsigned long>(4, [&] { return r64.uniform<unsigned long>(0, ULONG_MAX); }));
    line(ours, draws<unsigned>(4, [&] { return r64.uniform<unsigned>(0, 4294967295u); }));
    line(ours, draws<unsigned long>(10, [&] { return r64.uniform<unsigned long>(1, 100); }));

    EXPECT_EQ(ours.str(), zt::test::runPython(REFERENCE));
}

TEST(RandomTest, SeedSequenceShapes)
{
    std::vector<std::uint32_t> const none;
    std::vector<std::uint32_t> const eightZeros(8, 0);
    std::vector<std::uint32_t> const nineZeros(9, 0);
    SeedSeq const empty(none.begin(), none.end());
    // An exhausted input hashes 0 into the pool, exactly as explicit zeros do...
    EXPECT_EQ(generated(empty, 8), generated(SeedSeq(eightZeros.begin(), eightZeros.end()), 8));
    // ...but a word beyond the pool's eight is still mixed in.
    EXPECT_NE(generated(empty, 8), generated(SeedSeq(nineZeros.begin(), nineZeros.end()), 8));

    // generate leaves the pool alone: a longer output starts with the shorter one.
    std::vector<std::uint32_t> const nine = generated(empty, 9);
    EXPECT_EQ(std::vector<std::uint32_t>(nine.begin(), nine.begin() + 8), generated(empty, 8));
    EXPECT_EQ(generated(empty, 9), nine);

    // 64-bit output words receive the same values, zero-extended.
    std::vector<std::uint64_t> wide(9);
    empty.generate(wide.begin(), wide.end());
    EXPECT_EQ(std::vector<std::uint64_t>(nine.begin(), nine.end()), wide);
}

TEST(RandomTest, SameWordsGiveTheSameSequence)
{
    Random32 a{SeedSource(WORDS)};
    Random32 b{SeedSource(WORDS)};
    SeedSource::Words other = WORDS;
    other[10] = 1; // a change in the last of the leftover words
    Random32 c{SeedSource(other)};
    std::vector<unsigned> fromA, fromB, fromC;
    for (int i = 0; i < 700; ++i) { // past the first regeneration of the state
        fromA.push_back(a.uniform<unsigned>(0, 4294967295u));
        fromB.push_back(b.uniform<unsigned>(0, 4294967295u));
        fromC.push_back(c.uniform<unsigned>(0, 4294967295u));
    }
    EXPECT_EQ(fromA, fromB);
    EXPECT_NE(fromA, fromC);

    Random64 d{SeedSource(WORDS)};
    SeedSource byReference(WORDS);
    Random64 e(byReference);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(d.uniform<unsigned long>(0, 1000), e.uniform<unsigned long>(0, 1000)) << i;
}

TEST(RandomTest, FullEngineRangeGivesTheEngineOutputsUnchanged)
{
    SeedSource seeds(WORDS);
    std::mt19937 reference32(seeds.base());
    std::mt19937_64 reference64(seeds.base());
    Random32 r32{SeedSource(WORDS)};
    Random64 r64{SeedSource(WORDS)};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(r32.uniform<unsigned>(0, 4294967295u), reference32()) << i;
        ASSERT_EQ(r64.uniform<unsigned long>(0, ULONG_MAX), reference64()) << i;
    }
}

// Draws stay in their range, and small ranges reach every value.
template <typename RandomT, typename T>
void checkRange(T low, T high)
{
    RandomT random{SeedSource(WORDS)};
    std::set<T> seen;
    for (int i = 0; i < 2000; ++i) {
        T const value = random.template uniform<T>(low, high);
        ASSERT_GE(value, low);
        ASSERT_LE(value, high);
        seen.insert(value);
    }
    if (static_cast<unsigned long>(high) - static_cast<unsigned long>(low) < 16)
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(high - low) + 1) << +low << ".." << +high;
    else
        EXPECT_GT(seen.size(), 1000u) << +low << ".." << +high;
}

TEST(RandomTest, UniformStaysInItsRange)
{
    checkRange<Random32, int>(5, 5);                          // a single value
    checkRange<Random32, int>(-3, 3);                         // negative low bound
    checkRange<Random32, int>(INT_MIN, INT_MAX);              // the full signed range: raw words shifted
    checkRange<Random32, unsigned>(0, 4294967295u);           // the engine's own range
    checkRange<Random32, unsigned long>(1, 6);                // a die
    checkRange<Random32, unsigned long>(0, 1ul << 40);        // wider than the 32-bit engine
    checkRange<Random32, unsigned long>(0, ULONG_MAX);        // the full 64-bit range from 32-bit draws
    checkRange<Random64, unsigned>(10, 13);                   // small range on the 64-bit engine
    checkRange<Random64, unsigned long>(ULONG_MAX - 2, ULONG_MAX); // at the top of the range
    checkRange<Random64, long>(LONG_MIN, LONG_MAX);           // the full signed 64-bit range
}

TEST(RandomTest, EmptyRangeIsAnError)
{
    Random32 random{SeedSource(WORDS)};
    EXPECT_THROW(random.uniform<int>(6, 5), zt::LogicError);
    EXPECT_THROW(random.uniform<unsigned>(1, 0), zt::LogicError);
}

TEST(RandomTest, CrushTo32)
{
    // Up to four bytes: unchanged.
    EXPECT_EQ(SeedSource::crushto32(std::uint32_t{0xDEADBEEF}), 0xDEADBEEFu);
    EXPECT_EQ(SeedSource::crushto32(std::int32_t{-1}), 0xFFFFFFFFu);
    EXPECT_EQ(SeedSource::crushto32(std::uint16_t{0xBEEF}), 0xBEEFu);
    // Wider: (v * 0xBC2AD017D719504D mod 2^64), low half XOR high half.
    EXPECT_EQ(SeedSource::crushto32(std::uint64_t{1}), 0x6B33805Au);
    EXPECT_EQ(SeedSource::crushto32(std::uint64_t{0x100000000}), 0xD719504Du);
    EXPECT_EQ(SeedSource::crushto32(std::uint64_t{0xFFFFFFFFFFFFFFFF}), 0x6B33805Bu);
    EXPECT_EQ(SeedSource::crushto32(std::int64_t{-1}), 0x6B33805Bu);
    EXPECT_EQ(SeedSource::crushto32(std::uint64_t{0x0123456789ABCDEF}), 0xB5A107BEu);
    // hash of a pointer is the crushed address.
    int local = 0;
    EXPECT_EQ(SeedSource::hash(&local), SeedSource::crushto32(reinterpret_cast<std::uint64_t>(&local)));
}

TEST(RandomTest, LocalEntropyWords)
{
    int object = 0;
    SeedSource::Words const first = SeedSource::local_entropy(&object);
    SeedSource::Words const second = SeedSource::local_entropy(&object);
    // The process-wide counter steps down by a fixed amount at every collection.
    EXPECT_EQ(static_cast<std::uint32_t>(first[0] - second[0]), 0x120E6EAAu);
    std::uint32_t const self = SeedSource::crushto32(reinterpret_cast<std::uint64_t>(&object));
    EXPECT_EQ(second[4], self);                                         // hash of self
    EXPECT_EQ(second[7], SeedSource::hash(std::this_thread::get_id())); // the thread
    EXPECT_EQ(second[8], self);                                         // crushed self
    EXPECT_EQ(second[9], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(second[10], 0u);
}

TEST(RandomTest, DefaultSeedSourcesDiffer)
{
    SeedSource a;
    SeedSource b;
    EXPECT_NE(generated(a, 8), generated(b, 8));
    Random32 ra{SeedSource()};
    Random32 rb{SeedSource()};
    EXPECT_NE(draws<unsigned>(4, [&] { return ra.uniform<unsigned>(0, 4294967295u); }),
              draws<unsigned>(4, [&] { return rb.uniform<unsigned>(0, 4294967295u); }));
}

TEST(RandomTest, CounterStepsAreAtomicAcrossThreads)
{
    constexpr int THREADS = 4;
    constexpr int EACH = 500;
    std::vector<std::vector<std::uint32_t>> firsts(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&firsts, t] {
            for (int i = 0; i < EACH; ++i)
                firsts[t].push_back(SeedSource::local_entropy(&firsts[t])[0]);
        });
    for (auto& thread : threads)
        thread.join();
    std::set<std::uint32_t> distinct;
    for (auto const& words : firsts)
        distinct.insert(words.begin(), words.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS * EACH));
}

} // namespace
