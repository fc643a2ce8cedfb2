#pragma once

// Non-cryptographic random numbers: a seed sequence that mixes a few words of entropy into a fixed
// pool, a seed source that fills it from local run-time entropy (or from given words), and a
// generator over a standard engine that draws uniform integers from closed ranges.

#include "ZtCore/Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace zt {

namespace detail {

// Folds a value into 32 bits: narrow values pass unchanged, wider ones are multiplied by an odd
// constant and their halves combined.
template <typename T>
constexpr std::uint32_t crushto32(T value)
{
    if constexpr (sizeof(T) <= 4) {
        return static_cast<std::uint32_t>(value);
    } else {
        std::uint64_t const product = static_cast<std::uint64_t>(value) * 0xBC2AD017D719504DULL;
        return static_cast<std::uint32_t>(product) ^ static_cast<std::uint32_t>(product >> 32);
    }
}

// The eleven words of auto_seeded::local_entropy for the object at address self (taken as a number:
// the object is usually still under construction).
std::array<std::uint32_t, 11> localEntropy(std::uintptr_t self);

} // namespace detail

// A seed sequence with a fixed pool of `count` words: the input is mixed into the pool once (plus
// `mix_rounds` - 1 stirs), and any number of seed words can then be generated from the pool without
// changing it. Same input, same words.
template <std::size_t count, typename IntRep, std::size_t mix_rounds>
class seed_seq_fe {
    static_assert(count > 0, "the pool needs at least one word");
    static_assert(std::is_same_v<IntRep, std::uint32_t>, "the mixing constants are those of 32-bit words");

public:
    using result_type = IntRep;

    static constexpr IntRep INIT_A = 0x43B0D7E5;
    static constexpr IntRep MULT_A = 0x931E8875;
    static constexpr IntRep MIX_MULT_L = 0xCA01F9DD;
    static constexpr IntRep MIX_MULT_R = 0x4973F715;
    static constexpr IntRep INIT_B = 0x8B51F9DD;
    static constexpr IntRep MULT_B = 0x58F38DED;
    static constexpr unsigned XSHIFT = 16;

    template <typename InputIter>
    seed_seq_fe(InputIter begin, InputIter end)
    {
        seed(begin, end);
    }

    template <typename InputIter>
    void seed(InputIter begin, InputIter end)
    {
        mix_entropy(begin, end);
        for (std::size_t round = 1; round < mix_rounds; ++round)
            stir();
    }

    // Mixes the pool with itself once more.
    void stir()
    {
        std::array<IntRep, count> const words = _mixer;
        mix_entropy(words.begin(), words.end());
    }

    // Fills the range (of 32-bit or wider words, zero-extended) by walking the pool cyclically.
    template <typename OutputIter>
    void generate(OutputIter begin, OutputIter end) const
    {
        IntRep hashConst = INIT_B;
        std::size_t index = 0;
        for (OutputIter out = begin; out != end; ++out) {
            IntRep value = _mixer[index];
            if (++index == count)
                index = 0;
            value ^= hashConst;
            hashConst *= MULT_B;
            value *= hashConst;
            value ^= value >> XSHIFT;
            *out = value;
        }
    }

private:
    template <typename InputIter>
    void mix_entropy(InputIter begin, InputIter end)
    {
        IntRep hashConst = INIT_A;
        auto hashA = [&hashConst](IntRep value) {
            value ^= hashConst;
            hashConst *= MULT_A;
            value *= hashConst;
            value ^= value >> XSHIFT;
            return value;
        };
        auto mix = [](IntRep x, IntRep y) {
            IntRep result = static_cast<IntRep>(MIX_MULT_L * x - MIX_MULT_R * y);
            result ^= result >> XSHIFT;
            return result;
        };

        InputIter current = begin;
        for (IntRep& word : _mixer) {
            if (current != end) {
                word = hashA(static_cast<IntRep>(*current));
                ++current;
            } else {
                word = hashA(0);
            }
        }
        for (std::size_t s = 0; s < count; ++s)
            for (std::size_t d = 0; d < count; ++d)
                if (s != d)
                    _mixer[d] = mix(_mixer[d], hashA(_mixer[s]));
        for (; current != end; ++current) {
            IntRep const word = static_cast<IntRep>(*current);
            for (IntRep& dest : _mixer)
                dest = mix(dest, hashA(word));
        }
    }

    std::array<IntRep, count> _mixer{};
};

// A seed sequence filled from eleven words: local run-time entropy by default, or given words, so
// that the same words always seed the same sequence.
template <typename SeedSeq>
class auto_seeded : public SeedSeq {
public:
    using base_seed_seq = SeedSeq;
    using Words = std::array<std::uint32_t, 11>;

    auto_seeded() : auto_seeded(local_entropy(this)) {}
    explicit auto_seeded(Words const& words) : SeedSeq(words.begin(), words.end()) {}

    SeedSeq& base() { return *this; }
    SeedSeq const& base() const { return *this; }

    // Differs at least in its first word from every earlier result in the process.
    static Words local_entropy(void const* self)
    {
        return detail::localEntropy(reinterpret_cast<std::uintptr_t>(self));
    }

    template <typename T>
    static std::uint32_t crushto32(T value)
    {
        if constexpr (std::is_pointer_v<T>)
            return detail::crushto32(reinterpret_cast<std::uintptr_t>(value));
        else
            return detail::crushto32(value);
    }

    // crushto32 of the standard hash of the value (for a pointer, its address).
    template <typename T>
    static std::uint32_t hash(T&& value)
    {
        using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
        return detail::crushto32(std::hash<Plain>{}(std::forward<T>(value)));
    }
};

// A generator over a standard engine, seeded from a seed source by the standard seed-sequence
// seeding; draws uniform integers from closed ranges.
template <typename Engine, typename SeedSource>
class Random {
public:
    explicit Random(SeedSource&& seeds) : _engine(seeds.base()) {}
    explicit Random(SeedSource& seeds) : _engine(seeds.base()) {}

    // A uniformly distributed value in [low, high]. Over exactly the engine's range (unsigned over
    // [0, 2^32 - 1] on the 32-bit engine) the engine's outputs come unchanged.
    template <typename T>
    T uniform(T low, T high)
    {
        static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(std::uint64_t), "an integer of at most 64 bits");
        if (high < low)
            ThrowException(LogicError("Random::uniform: the range is empty (low > high)", "", 0), __PRETTY_FUNCTION__,
                           __LINE__);
        using U = std::make_unsigned_t<T>;
        std::uint64_t const span = static_cast<U>(static_cast<U>(high) - static_cast<U>(low));
        return static_cast<T>(static_cast<U>(static_cast<U>(low) + static_cast<U>(draw(span))));
    }

private:
    static constexpr std::uint64_t ENGINE_SPAN = static_cast<std::uint64_t>(Engine::max() - Engine::min());

    std::uint64_t raw() { return static_cast<std::uint64_t>(_engine() - Engine::min()); }

    // A uniform value in [0, span].
    std::uint64_t draw(std::uint64_t span)
    {
        if (span == ENGINE_SPAN)
            return raw();
        if (span < ENGINE_SPAN) {
            // Division method: the top partial bucket is rejected so that every bucket is equally likely.
            std::uint64_t const buckets = span + 1;
            std::uint64_t const scale = ENGINE_SPAN / buckets;
            std::uint64_t const limit = buckets * scale;
            std::uint64_t value;
            do
                value = raw();
            while (value >= limit);
            return value / scale;
        }
        if constexpr (ENGINE_SPAN < std::numeric_limits<std::uint64_t>::max()) {
            // Wider than the engine: an upper part in engine-sized steps plus one raw draw, redrawn while
            // the sum leaves the range or wraps.
            constexpr std::uint64_t ENGINE_COUNT = ENGINE_SPAN + 1;
            std::uint64_t upper;
            std::uint64_t sum;
            do {
                upper = ENGINE_COUNT * draw(span / ENGINE_COUNT);
                sum = upper + raw();
            } while (sum > span || sum < upper);
            return sum;
        }
        return raw(); // unreachable: no span exceeds a full 64-bit engine
    }

    Engine _engine;
};

} // namespace zt
