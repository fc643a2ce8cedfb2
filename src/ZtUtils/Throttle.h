#pragma once

// Slows a long-running reader down while the system is under load. Readers share one throttle and
// call it between units of work; this base never pauses, derived throttles decide from their own
// load measures (and guard their own state, as several readers call them at once).

#include <cstdint>

namespace zt {

class Throttle {
public:
    virtual ~Throttle() = default;
    // Pauses the calling thread as long as the load asks; the milliseconds paused.
    virtual std::uint64_t throttle() { return 0; }
};

} // namespace zt
