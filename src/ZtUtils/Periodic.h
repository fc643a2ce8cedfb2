#pragma once

// A gate that opens at most once per period: testing it gives true when at least the period has
// passed since it last gave true (and restarts the period), false otherwise. The first test after
// construction gives true. Not thread-safe: one owner tests it.

#include <chrono>

namespace zt {

template <class Duration = std::chrono::seconds, class Clock = std::chrono::steady_clock>
class Periodic {
public:
    explicit Periodic(typename Duration::rep period) : _period(period) {}
    explicit Periodic(Duration period) : _period(period) {}

    explicit operator bool()
    {
        auto const now = Clock::now();
        if (_first || now - _last >= _period) {
            _first = false;
            _last = now;
            return true;
        }
        return false;
    }

    Duration getPeriod() const { return _period; }

private:
    Duration _period;
    typename Clock::time_point _last{};
    bool _first = true;
};

} // namespace zt
