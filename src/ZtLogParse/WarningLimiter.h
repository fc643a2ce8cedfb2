#pragma once

// Lets one warning of a kind through per interval, so that a text chosen by a sender cannot
// flood the process log; the warnings held back in between are counted and reported with the
// next one that passes.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zt::lumivane {

class WarningLimiter {
public:
    using Clock = std::function<int64_t()>;

    /// `clock` gives seconds (the system's by default).
    explicit WarningLimiter(int64_t intervalSeconds, Clock clock = {});

    /// Logs the message at the level under the module when the interval since the last one
    /// passed; a message that passes after others were held back names their number. Whether
    /// it was logged.
    bool log(int level, std::string const& module, std::string const& message);
    uint64_t heldBack() const;

private:
    int64_t _interval;
    Clock _clock;
    mutable std::mutex _mutex;
    int64_t _last = 0;
    bool _any = false;
    uint64_t _heldBack = 0;
    uint64_t _heldBackTotal = 0;
};

} // namespace zt::lumivane
