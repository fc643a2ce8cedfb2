#pragma once

// Times the project's code and a plain reference of the same job side by side in one run, and
// reports both rates and their ratio (project / reference) as counters. Single-threaded jobs are
// timed by the thread's CPU time, which a busy shared machine disturbs less than the wall clock.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

namespace zt::bench {

class RatioTimer {
public:
    enum class Clock { Wall, ThreadCpu };

    explicit RatioTimer(Clock clock) : _clock(clock) {}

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

    // The reference kept out of Google Benchmark's own timing, so that its rate counters stay the
    // project's.
    template <class Job>
    void reference(benchmark::State& state, Job&& job)
    {
        state.PauseTiming();
        reference(job);
        state.ResumeTiming();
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
    double now() const
    {
        if (_clock == Clock::Wall)
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }

    template <class Job>
    double timed(Job& job, double& seconds) const
    {
        double const start = now();
        double const items = static_cast<double>(job());
        seconds += now() - start;
        return items;
    }

    Clock _clock;
    double _projectItems = 0;
    double _projectSeconds = 0;
    double _referenceItems = 0;
    double _referenceSeconds = 0;
};

} // namespace zt::bench
