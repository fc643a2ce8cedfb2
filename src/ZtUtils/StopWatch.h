#pragma once

// Time of one interval on the monotonic clock; every start after a stop begins a new interval.

#include <chrono>
#include <cstdint>

namespace zt {

class StopWatch {
public:
    using Clock = std::chrono::steady_clock;

    StopWatch() : _start(Clock::now()), _stop(_start) {}

    void start()
    {
        if (!_running) {
            _start = Clock::now();
            _running = true;
        }
    }
    void stop()
    {
        if (_running) {
            _stop = Clock::now();
            _running = false;
        }
    }
    void reset()
    {
        stop();
        _stop = _start;
    }
    void setStartNow() { _start = Clock::now(); }
    void setStopNow() { _stop = Clock::now(); }
    bool isRunning() const { return _running; }

    std::chrono::milliseconds getMilliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed());
    }
    std::chrono::seconds getSeconds() const { return std::chrono::duration_cast<std::chrono::seconds>(elapsed()); }
    std::uint64_t getTotalMs() const { return static_cast<std::uint64_t>(getMilliseconds().count()); }
    std::uint64_t getTotalSecs() const { return static_cast<std::uint64_t>(getSeconds().count()); }

private:
    Clock::duration elapsed() const { return (_running ? Clock::now() : _stop) - _start; }

    Clock::time_point _start;
    Clock::time_point _stop;
    bool _running = false;
};

} // namespace zt
