#pragma once

// Times the project's code and a plain reference of the same job side by side in one run, and
// reports both rates and their ratio (project / reference) as counters.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace zt::bench {

class RatioTimer {
public:
    // Runs job once on the project's side; it returns the items it did.
    template <class Job>
    void project(Job&& job)
    {
        _projectItems += timed(job, _projectSeconds);
    }

    template <class Job>
    void reference(Job&& job)
    {
        _referenceItems += timed(job, _referenceSeconds);
    }

    // Counters "<unit>", "ref_<unit>" (rates of the two sides) and "ratio".
    void report(benchmark::State& state, std::string const& unit, double scale = 1.0) const
    {
        double const project = _projectSeconds > 0 ? _projectItems / _projectSeconds / scale : 0;
        double const reference = _referenceSeconds > 0 ? _referenceItems / _referenceSeconds / scale : 0;
        state.counters[unit] = project;
        state.counters["ref_" + unit] = reference;
        state.counters["ratio"] = reference > 0 ? project / reference : 0;
    }

private:
    template <class Job>
    static double timed(Job& job, double& seconds)
    {
        auto const start = std::chrono::steady_clock::now();
        double const items = static_cast<double>(job());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return items;
    }

    double _projectItems = 0;
    double _projectSeconds = 0;
    double _referenceItems = 0;
    double _referenceSeconds = 0;
};

} // namespace zt::bench
