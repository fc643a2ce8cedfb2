#pragma once

// Time texts, the checked conversions between counts and times, the epoch constant and the coarse
// monotonic clock.

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zt {

// 1970-01-01 00:00:00 UTC.
inline boost::posix_time::ptime const EPOCH_START{boost::gregorian::date(1970, 1, 1)};

// The calendar of the time type, in seconds since 1970: 1400-01-01 00:00:00 to 9999-12-31 23:59:59.
inline constexpr std::int64_t FIRST_TIME_SECONDS = -17987443200LL;
inline constexpr std::int64_t LAST_TIME_SECONDS = 253402300799LL;

// Every count or text from outside becomes a time through these: values outside the calendar
// never reach the time library's arithmetic, whose overflow is undefined and whose errors are
// foreign types. The plain forms throw zt::ArgumentError (module "TimeUtils", code 1); the try
// forms return nullopt and never throw.

// Seconds, or microseconds, since 1970-01-01 00:00:00 UTC.
boost::posix_time::ptime timetToPTime(std::int64_t seconds);
std::optional<boost::posix_time::ptime> tryTimetToPTime(std::int64_t seconds) noexcept;
boost::posix_time::ptime microsecondsToPTime(std::int64_t microseconds);
std::optional<boost::posix_time::ptime> tryMicrosecondsToPTime(std::int64_t microseconds) noexcept;

// And back, truncated toward zero; nullopt for not-a-date-time and the infinities.
std::optional<std::int64_t> ptimeToTimet(boost::posix_time::ptime const& time) noexcept;
std::optional<std::int64_t> ptimeToMicroseconds(boost::posix_time::ptime const& time) noexcept;

// One "YYYY-MM-DD HH:MM:SS[.fff]" text as the time library reads it (fields may exceed their
// unit); nullopt when it is no time or lies outside the calendar.
std::optional<boost::posix_time::ptime> tryTimeFromText(std::string const& text) noexcept;

// Whether a time of day or duration text ("H:M:S[.f]") may go to the time library: a leading sign,
// then digits, ':' and '.' only. Its field conversions overflow inside themselves on other bytes.
bool durationTextFits(std::string_view text) noexcept;

// As tryTimeFromText, or a date alone meaning its midnight.
std::optional<boost::posix_time::ptime> tryTimeOrDateFromText(std::string const& text) noexcept;

// "YYYY-MM-DD HH:MM:SS", or a date alone meaning its midnight; empty gives not-a-date-time.
// A text that is neither throws zt::ArgumentError.
boost::posix_time::ptime getTimeFromString(std::string const& text);

// The ISO form "YYYYMMDDTHHMMSS[.ffffff]"; a text that is none throws zt::ArgumentError.
boost::posix_time::ptime timeFromIsoString(std::string const& text);

// The simple form, e.g. "2020-Mar-04 05:06:07"; empty for not-a-date-time and for seconds outside
// the calendar.
std::string ptimeToSimpleString(boost::posix_time::ptime const& time);
std::string ptimeToSimpleString(std::int64_t seconds);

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
