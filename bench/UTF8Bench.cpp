// Throughput of UTF-8 validation and repair on log-line sized texts. Validation runs beside a
// reference: a table-driven DFA over byte classes with an 8-byte ASCII skip, accepting the same
// language (lead-byte ranges only).

#include "BenchRatio.h"

#include "ZtCore/UTF8.h"
#include "ZtCore/UTF8Safe.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::string logLine(bool valid)
{
    std::string line = "<134>Jan 31 23:59:59 host app[123]: user=caf\xC3\xA9 action=login status=ok ";
    while (line.size() < 256)
        line += "field=value ";
    if (!valid)
        line[40] = '\xE9';
    return line;
}

namespace reference {

// Byte classes: 0 ASCII, 1 continuation, 2 refused lead, 3/4/5 lead of 2/3/4 bytes.
constexpr auto classes = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = b <= 0x7F ? 0 : b <= 0xBF ? 1 : b <= 0xC1 ? 2 : b <= 0xDF ? 3 : b <= 0xEF ? 4 : b <= 0xF4 ? 5 : 2;
    return table;
}();

// States: 0 between characters, 1..3 continuation bytes still expected, 4 refused.
constexpr std::uint8_t next[5][6] = {
    {0, 4, 4, 1, 2, 3}, {4, 0, 4, 4, 4, 4}, {4, 1, 4, 4, 4, 4}, {4, 2, 4, 4, 4, 4}, {4, 4, 4, 4, 4, 4},
};

bool validate(char const* first, char const* last)
{
    auto const* p = reinterpret_cast<unsigned char const*>(first);
    auto const* const end = reinterpret_cast<unsigned char const*>(last);
    unsigned state = 0;
    while (p != end) {
        if (state == 0 && end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        state = next[state][classes[*p++]];
        if (state == 4)
            return false;
    }
    return state == 0;
}

} // namespace reference

void ValidateUTF8(benchmark::State& state)
{
    std::string const line = logLine(true);
    constexpr int calls = 1000;
    if (reference::validate(line.data(), line.data() + line.size()) !=
        zt::ValidateUTF8(line.data(), line.data() + line.size()))
        state.SkipWithError("the reference disagrees");
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            for (int i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(zt::ValidateUTF8(line.data(), line.data() + line.size()));
            return calls * line.size();
        });
        timer.reference([&] {
            for (int i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(reference::validate(line.data(), line.data() + line.size()));
            return calls * line.size();
        });
    }
    timer.report(state, "MiB/s", 1024.0 * 1024.0);
    state.counters["bytes"] = static_cast<double>(line.size());
}
BENCHMARK(ValidateUTF8);

void RepairCp1252(benchmark::State& state)
{
    std::string const line = logLine(false);
    for (auto _ : state) {
        std::string out;
        zt::MakeUTF8Safe(line.begin(), line.end(), out, 1024);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(RepairCp1252);

} // namespace
