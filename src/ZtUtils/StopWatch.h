#pragma once

// Elapsed time since construction or the last restart, from the monotonic clock.

#include <chrono>
#include <cstdint>

namespace zt {

class StopWatch {
public:
    StopWatch() : _start(std::chrono::steady_clock::now()) {}
    void restart() { _start = std::chrono::steady_clock::now(); }
    std::uint64_t elapsedMilliseconds() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - _start).count());
    }

private:
    std::chrono::steady_clock::time_point _start;
};

} // namespace zt
