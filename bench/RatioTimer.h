#pragma once

// Times a benchmark's own pass and its reference pass in turn, inside every iteration and on one
// clock, so that both see the same machine load; reports the ratio of the rates as a counter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace zt::bench {

class RatioTimer {
public:
    // The measured pass; Google Benchmark's own timing covers it too.
    template <class Pass>
    void project(Pass&& pass)
    {
        _project += timed(pass);
    }

    // The reference pass, kept out of Google Benchmark's timing.
    template <class Pass>
    void reference(benchmark::State& state, Pass&& pass)
    {
        state.PauseTiming();
        _reference += timed(pass);
        state.ResumeTiming();
    }

    // ratio = project rate / reference rate, for passes that do the same number of items;
    // reference_items_per_second = the reference's rate.
    void report(benchmark::State& state, std::int64_t referenceItems) const
    {
        if (_project > 0 && _reference > 0) {
            state.counters["ratio"] = _reference / _project;
            state.counters["reference_items_per_second"] = static_cast<double>(referenceItems) / _reference;
        }
    }

private:
    template <class Pass>
    static double timed(Pass& pass)
    {
        auto const start = std::chrono::steady_clock::now();
        pass();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    double _project = 0;
    double _reference = 0;
};

} // namespace zt::bench
