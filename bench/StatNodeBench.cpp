// Statistics are set on every tick for every statistic of the service. The reference does the least
// such a set can do: take a recursive mutex, format the number into a buffer, compare it with the
// stored text and store it when it differs.

#include "BenchRatio.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <mutex>
#include <string>

namespace {

constexpr int SETS = 100000;

struct Reference {
    bool set(unsigned long value)
    {
        std::lock_guard const lock(mutex);
        char buffer[22];
        auto const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        std::string_view const text(buffer, static_cast<std::size_t>(end - buffer));
        if (stored == text)
            return false;
        stored.assign(text);
        return true;
    }
    std::recursive_mutex mutex;
    std::string stored;
};

// Arg 0: the value stays the same (the common tick). Arg 1: every set changes it.
void StatSetValue(benchmark::State& state)
{
    bool const changing = state.range(0) != 0;
    state.SetLabel(changing ? "changing" : "unchanged");
    auto const root = zt::ServerManager::create("bench");
    auto const stat = root->addChildFolder("stats")->addChildStat(
        zt::StatNode::Strings("rate", "Rate", "", "0", "everyone", "admins", zt::StatNode::FORMAT_BASE10));
    Reference reference;
    unsigned long value = 1000;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            int changed = 0;
            for (int i = 0; i < SETS; ++i)
                changed += stat->setValue(changing ? value + static_cast<unsigned long>(i) : value);
            benchmark::DoNotOptimize(changed);
            return SETS;
        });
        timer.reference(state, [&] {
            int changed = 0;
            for (int i = 0; i < SETS; ++i)
                changed += reference.set(changing ? value + static_cast<unsigned long>(i) : value);
            benchmark::DoNotOptimize(changed);
            return SETS;
        });
        value += SETS;
    }
    timer.report(state, "sets/s");
}
BENCHMARK(StatSetValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
