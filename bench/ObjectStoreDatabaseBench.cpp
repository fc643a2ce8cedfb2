// Append and read-by-id throughput of a rolling database over small indexed store files.

#include "../tests/ZtData/Database/DbTestFactory.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace zt::test;

constexpr std::size_t BATCH = 256;

std::uint64_t batchBytes(std::vector<DbRecord> const& records)
{
    std::uint64_t bytes = 0;
    for (auto const& r : records)
        bytes += 12 + r.text.size();
    return bytes;
}

void BM_Append(benchmark::State& state)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(hotDirs(tmp, "a;b"), "bench", "ztdb");
    db->setFileMaxSize(16);
    std::uint64_t next = 1;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto records = batch(next, BATCH);
        bytes += batchBytes(records);
        benchmark::DoNotOptimize(db->write(records.begin(), records.end()));
        next += BATCH;
    }
    db->close();
    state.SetItemsProcessed(static_cast<std::int64_t>(next - 1));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Append);

// Reads runs of sorted ids (every step-th id) across rolled files; step 1 reads whole runs.
void BM_ReadById(benchmark::State& state)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(hotDirs(tmp, "a;b"), "bench", "ztdb");
    db->setFileMaxSize(1);
    constexpr std::uint64_t TOTAL = 100000;
    for (std::uint64_t first = 1; first <= TOTAL; first += 1000)
        appendRange(*db, first, 1000);
    db->setReverseReadCache(state.range(1) != 0);
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 1; id <= TOTAL; id += static_cast<std::uint64_t>(state.range(0)))
        ids.push_back(id);
    std::uint64_t bytes = 0;
    std::uint64_t objects = 0;
    for (auto _ : state) {
        std::deque<DbRecord> out;
        auto inserter = std::back_inserter(out);
        objects += db->read(ids.begin(), ids.end(), {}, inserter);
        bytes += batchBytes({out.begin(), out.end()});
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(objects));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadById)->Args({1, 0})->Args({7, 0})->Args({7, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
