// Throughput of UTF-8 validation and repair on log-line sized texts.

#include "ZtCore/UTF8.h"
#include "ZtCore/UTF8Safe.h"

#include <benchmark/benchmark.h>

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

void ValidateUTF8(benchmark::State& state)
{
    std::string const line = logLine(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(zt::ValidateUTF8(line.data(), line.data() + line.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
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
