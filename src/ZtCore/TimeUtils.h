#pragma once

// Time texts, the epoch constant and the coarse monotonic clock.

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <ctime>
#include <string>

namespace zt {

// 1970-01-01 00:00:00 UTC.
inline boost::posix_time::ptime const EPOCH_START{boost::gregorian::date(1970, 1, 1)};

// "YYYY-MM-DD HH:MM:SS", or a date alone meaning its midnight; empty gives not-a-date-time.
// A text that is neither throws Boost's error.
boost::posix_time::ptime getTimeFromString(std::string const& text);

// Seconds since 1970-01-01 00:00:00 UTC.
boost::posix_time::ptime timetToPTime(std::time_t seconds);

// The simple form, e.g. "2020-Mar-04 05:06:07"; empty for not-a-date-time.
std::string ptimeToSimpleString(boost::posix_time::ptime const& time);
std::string ptimeToSimpleString(std::time_t seconds);

// A steady clock over CLOCK_MONOTONIC_COARSE, in nanoseconds: cheap, a few milliseconds coarse.
struct steady_clock_gettime {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<steady_clock_gettime, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

} // namespace zt
