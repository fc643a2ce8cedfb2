#pragma once

#include <cstdint>

namespace zt {

class ClockCycles {
public:
    // The CPU time-stamp counter (a monotonic nanosecond count where there is none).
    static std::uint64_t readTSC() noexcept;
};

} // namespace zt
