#pragma once

// ISAAC-64, Bob Jenkins' 64-bit pseudo-random generator, over a state of 2^Log2Size words. It is
// seeded once from a seed sequence (local run-time entropy by default) and feeds only the one-time
// login challenges, which are hashed before anyone sees them. Not thread-safe: callers serialise.

#include "ZtUtils/Crypto/Random.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace zt {

template <unsigned Log2Size, typename Word>
class Isaac {
    static_assert(std::is_unsigned_v<Word> && sizeof(Word) == 8, "ISAAC-64 works on 64-bit words");
    static_assert(Log2Size >= 3 && Log2Size <= 24, "a state of 8 to 2^24 words");

public:
    static constexpr std::size_t SIZE = std::size_t(1) << Log2Size;

    struct randctx {
        Word remaining = 0;
        std::vector<Word> results = std::vector<Word>(SIZE);
        std::vector<Word> memory = std::vector<Word>(SIZE);
        Word a = 0;
        Word b = 0;
        Word c = 0;
    };

    // Seeded from local run-time entropy.
    Isaac()
    {
        auto_seeded<seed_seq_fe<8, std::uint32_t, 1>> seeds;
        srand(seeds.base());
    }
    // Seeded from the given sequence: the same sequence gives the same outputs.
    template <typename SeedSeq>
    explicit Isaac(SeedSeq& seeds)
    {
        srand(seeds);
    }
    virtual ~Isaac() = default;
    Isaac(Isaac const&) = delete;
    Isaac& operator=(Isaac const&) = delete;

    // 2N + 6 seed words: result word i from words 2i and 2i+1 (low, high), then a, b and c.
    template <typename SeedSeq>
    void srand(SeedSeq& seeds)
    {
        std::vector<Word> w(2 * SIZE + 6);
        seeds.generate(w.begin(), w.end());
        for (std::size_t i = 0; i < SIZE; ++i)
            _ctx.results[i] = (w[2 * i] & 0xFFFFFFFFu) + ((w[2 * i + 1] & 0xFFFFFFFFu) << 32);
        auto pair = [&w](std::size_t i) { return (w[i] & 0xFFFFFFFFu) + ((w[i + 1] & 0xFFFFFFFFu) << 32); };
        _ctx.a = pair(2 * SIZE);
        _ctx.b = pair(2 * SIZE + 2);
        _ctx.c = pair(2 * SIZE + 4);
        randinit(_ctx, true);
    }

    // The next output word; the batch is handed out from its highest index down.
    Word rand()
    {
        if (_ctx.remaining == 0) {
            isaac(_ctx);
            _ctx.remaining = SIZE - 1;
            return _ctx.results[SIZE - 1];
        }
        --_ctx.remaining;
        return _ctx.results[_ctx.remaining];
    }

    // Initialisation from the seed in results (with useSeed); a, b and c keep their seeded values,
    // and the first batch is discarded.
    static void randinit(randctx& ctx, bool useSeed)
    {
        Word lanes[8];
        for (Word& lane : lanes)
            lane = 0x9E3779B97F4A7C13ULL;
        for (int i = 0; i < 4; ++i)
            shuffle(lanes);
        for (std::size_t i = 0; i < SIZE; i += 8) {
            if (useSeed)
                for (int k = 0; k < 8; ++k)
                    lanes[k] += ctx.results[i + k];
            shuffle(lanes);
            for (int k = 0; k < 8; ++k)
                ctx.memory[i + k] = lanes[k];
        }
        if (useSeed) {
            for (std::size_t i = 0; i < SIZE; i += 8) {
                for (int k = 0; k < 8; ++k)
                    lanes[k] += ctx.memory[i + k];
                shuffle(lanes);
                for (int k = 0; k < 8; ++k)
                    ctx.memory[i + k] = lanes[k];
            }
        }
        isaac(ctx);
        isaac(ctx);
        ctx.remaining = SIZE;
    }

    // One generation round: SIZE new result words.
    static void isaac(randctx& ctx)
    {
        Word* const mm = ctx.memory.data();
        Word* r = ctx.results.data();
        Word a = ctx.a;
        Word b = ctx.b + (++ctx.c);
        Word x;
        Word* m = mm;
        Word* m2 = mm + SIZE / 2;
        Word* const mend = m2;
        while (m < mend) {
            rngstep(~(a ^ (a << 21)), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a >> 5), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a << 12), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a >> 33), a, b, mm, m, m2, r, x);
        }
        m2 = mm;
        while (m2 < mend) {
            rngstep(~(a ^ (a << 21)), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a >> 5), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a << 12), a, b, mm, m, m2, r, x);
            rngstep(a ^ (a >> 33), a, b, mm, m, m2, r, x);
        }
        ctx.a = a;
        ctx.b = b;
    }

    randctx const& context() const { return _ctx; }

private:
    static Word ind(Word const* mm, Word v) { return mm[(v >> 3) & (SIZE - 1)]; }

    static void rngstep(Word mix, Word& a, Word& b, Word* mm, Word*& m, Word*& m2, Word*& r, Word& x)
    {
        x = *m;
        a = mix + *m2++;
        Word const y = ind(mm, x) + a + b;
        *m++ = y;
        b = ind(mm, y >> Log2Size) + x;
        *r++ = b;
    }

    static void shuffle(Word (&l)[8])
    {
        l[0] -= l[4]; l[5] ^= l[7] >> 9;  l[7] += l[0];
        l[1] -= l[5]; l[6] ^= l[0] << 9;  l[0] += l[1];
        l[2] -= l[6]; l[7] ^= l[1] >> 23; l[1] += l[2];
        l[3] -= l[7]; l[0] ^= l[2] << 15; l[2] += l[3];
        l[4] -= l[0]; l[1] ^= l[3] >> 14; l[3] += l[4];
        l[5] -= l[1]; l[2] ^= l[4] << 20; l[4] += l[5];
        l[6] -= l[2]; l[3] ^= l[5] >> 17; l[5] += l[6];
        l[7] -= l[3]; l[4] ^= l[6] << 14; l[6] += l[7];
    }

    randctx _ctx;
};

} // namespace zt
