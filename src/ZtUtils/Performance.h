#pragma once

// A per-second rate over a ring of (running total, milliseconds) samples. The damped rate is
// scaled down while the ring fills, so a stage that just started does not report a spike.

#include "ZtUtils/Threads/DataStructures.h"

#include <cstdint>

namespace zt {

class AmountPerSec {
public:
    /// One sample: the running total and the tick (milliseconds) at which it was taken.
    class Data {
    public:
        Data() = default;
        Data(std::int64_t total, std::uint32_t msecs) : _total(total), _msecs(msecs) {}
        void set(std::int64_t total, std::uint32_t msecs)
        {
            _total = total;
            _msecs = msecs;
        }
        std::int64_t total() const { return _total; }
        std::uint32_t msecs() const { return _msecs; }

    private:
        std::int64_t _total = 0;
        std::uint32_t _msecs = 0;
    };

    /// A window of `capacity` samples; a capacity of 0 is taken as 1.
    explicit AmountPerSec(std::uint32_t capacity);

    void reset() { _samples.reset(); }

    /// Pushes the sample (total, now); the oldest sample falls out of a full window.
    void setTotal(std::int64_t total);
    void setTotal(std::int64_t total, std::uint32_t nowMs);
    /// Pushes the sample (last total + amount, now); the amount alone when the window is empty.
    void addTotal(std::int64_t amount);
    void addTotal(std::int64_t amount, std::uint32_t nowMs);

    /// Newest total minus oldest total; 0 without samples.
    std::int64_t total() const;
    /// Milliseconds between the oldest and the newest sample; 0 without samples.
    std::uint32_t msecs() const;
    /// Amount per second over the window, 0 when no time or no amount passed. Damped: divided
    /// by the number of free slots + 1 while the window fills.
    std::int64_t perSec(bool damped) const;

    std::uint32_t capacity() const { return _samples.capacity(); }
    std::uint32_t samples() const { return _samples.size(); }

private:
    // The queue's front and back are non-const; the window's reads do not change it.
    mutable CircularQueue<Data> _samples;
};

} // namespace zt
