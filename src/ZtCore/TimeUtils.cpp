#include "ZtCore/TimeUtils.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace zt {

namespace {

constexpr std::int64_t MICROSECONDS_PER_SECOND = 1000000;

boost::posix_time::ptime const FIRST_TIME{boost::gregorian::date(1400, 1, 1)};
boost::posix_time::ptime const LAST_TIME{boost::gregorian::date(9999, 12, 31),
                                         boost::posix_time::time_duration(23, 59, 59, 999999)};

bool inCalendar(boost::posix_time::ptime const& time)
{
    return !time.is_special() && time >= FIRST_TIME && time <= LAST_TIME;
}

[[noreturn]] void failTimeText(std::string const& message)
{
    ThrowException(ArgumentError(message, "TimeUtils", 1), __PRETTY_FUNCTION__, __LINE__);
}

[[noreturn]] void failText(std::string const& text)
{
    failTimeText(fi18n("Unable to read '%1%' as a time", text));
}

// Runs one of the time library's readers: its errors and results outside the calendar give nullopt.
template <class Read>
std::optional<boost::posix_time::ptime> checkedRead(Read const& read) noexcept
{
    try {
        boost::posix_time::ptime const time = read();
        if (inCalendar(time))
            return time;
    } catch (...) {
        // Boost's bad_lexical_cast, bad_year, std::out_of_range and the like: no time.
    }
    return std::nullopt;
}

} // namespace

std::optional<boost::posix_time::ptime> tryTimetToPTime(std::int64_t seconds) noexcept
{
    if (seconds < FIRST_TIME_SECONDS || seconds > LAST_TIME_SECONDS)
        return std::nullopt;
    return EPOCH_START + boost::posix_time::seconds(seconds);
}

boost::posix_time::ptime timetToPTime(std::int64_t seconds)
{
    if (auto const time = tryTimetToPTime(seconds))
        return *time;
    failTimeText(fi18n("The time of %1% seconds since 1970 lies outside the years 1400 to 9999", seconds));
}

std::optional<boost::posix_time::ptime> tryMicrosecondsToPTime(std::int64_t microseconds) noexcept
{
    if (microseconds < FIRST_TIME_SECONDS * MICROSECONDS_PER_SECOND ||
        microseconds > LAST_TIME_SECONDS * MICROSECONDS_PER_SECOND + (MICROSECONDS_PER_SECOND - 1))
        return std::nullopt;
    return EPOCH_START + boost::posix_time::microseconds(microseconds);
}

boost::posix_time::ptime microsecondsToPTime(std::int64_t microseconds)
{
    if (auto const time = tryMicrosecondsToPTime(microseconds))
        return *time;
    failTimeText(fi18n("The time of %1% microseconds since 1970 lies outside the years 1400 to 9999", microseconds));
}

std::optional<std::int64_t> ptimeToTimet(boost::posix_time::ptime const& time) noexcept
{
    if (!inCalendar(time))
        return std::nullopt;
    return (time - EPOCH_START).total_seconds();
}

std::optional<std::int64_t> ptimeToMicroseconds(boost::posix_time::ptime const& time) noexcept
{
    if (!inCalendar(time))
        return std::nullopt;
    return (time - EPOCH_START).total_microseconds();
}

namespace {

// The time library reads each date field into a 16-bit number and overflows inside its own
// conversion on long or non-digit fields: only fields of at most 4 digits, or letters (a month
// name), reach it, and a time of day of digits and separators.
bool dateFieldsFit(std::string const& text) noexcept
{
    std::size_t const end = std::min(text.find(' '), text.size());
    // The time of day goes through the same conversions.
    if (end < text.size() && !durationTextFits(std::string_view(text).substr(end + 1)))
        return false;
    std::size_t digits = 0;
    bool letters = false;
    for (std::size_t i = 0; i <= end; ++i) {
        char const c = i < end ? text[i] : '-';
        if (c == '-' || c == '/' || c == '.' || c == ',') {
            digits = 0;
            letters = false;
        } else if (c >= '0' && c <= '9') {
            if (letters || ++digits > 4)
                return false;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (digits != 0)
                return false;
            letters = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool durationTextFits(std::string_view text) noexcept
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return text.find_first_not_of("0123456789:.") == std::string_view::npos;
}

std::optional<boost::posix_time::ptime> tryTimeFromText(std::string const& text) noexcept
{
    if (!dateFieldsFit(text))
        return std::nullopt;
    return checkedRead([&] { return boost::posix_time::time_from_string(text); });
}

std::optional<boost::posix_time::ptime> tryTimeOrDateFromText(std::string const& text) noexcept
{
    if (auto const time = tryTimeFromText(text))
        return time;
    // A date without a time of day means its midnight.
    if (!dateFieldsFit(text))
        return std::nullopt;
    return checkedRead([&] { return boost::posix_time::time_from_string(text + " 00:00:00"); });
}

boost::posix_time::ptime getTimeFromString(std::string const& text)
{
    if (text.empty())
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    if (auto const time = tryTimeOrDateFromText(text))
        return *time;
    failText(text);
}

boost::posix_time::ptime timeFromIsoString(std::string const& text)
{
    if (auto const time = checkedRead([&] { return boost::posix_time::from_iso_string(text); }))
        return *time;
    failText(text);
}

std::string ptimeToSimpleString(boost::posix_time::ptime const& time)
{
    return toSimpleString(time);
}

std::string ptimeToSimpleString(std::int64_t seconds)
{
    return toSimpleString(static_cast<long>(seconds));
}

} // namespace zt
