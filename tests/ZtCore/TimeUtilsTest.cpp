#include "ZtCore/TimeUtils.h"
#include "ZtCore/DurationText.h"

#include "ZtCore/ClockCycles.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Finally.h"
#include "ZtCore/NarrowCast.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(TimeUtilsTest, TimeFromText)
{
    EXPECT_EQ(time_from_string("2020-03-04 05:06:07"), zt::getTimeFromString("2020-03-04 05:06:07"));
    EXPECT_EQ(time_from_string("2020-03-04 00:00:00"), zt::getTimeFromString("2020-03-04"));
    EXPECT_EQ(time_from_string("2008-10-06 09:00:00"), zt::getTimeFromString("2020-03-04 -99999:00:00"));
    EXPECT_TRUE(zt::getTimeFromString("").is_not_a_date_time());
    EXPECT_EQ(time_from_string("2002-01-20 01:02:03"), zt::getTimeFromString("2002-Jan-20 01:02:03"));
    EXPECT_EQ(time_from_string("2002-01-20 00:00:00"), zt::getTimeFromString("2002/01/20"));
}

// Texts that are no time, or whose time lies outside the calendar, give the system's error rather
// than the time library's exceptions.
TEST(TimeUtilsTest, TextsThatAreNoTime)
{
    // clang-format off
    char const* const texts[] = {
        "yesterday",
        "12345-01-01 00:00:00",      // five-digit year: bad_year from the date library
        "2020-03-04 00:00:99999",    // seconds field past its 16 bits
        "2020-03-04 999999999:00:00", // hours carry the time past the year 9999
        "9999-12-31 24:00:00",       // one second past the calendar
        "1400-01-01 -00:00:01",      // one second before it
        "2020-13-01",                // no such month
        // date fields the date library reads into 16 bits, overflowing inside its own conversion
        "2020-0000065488-04 00:00:00",
        "20\xff\xff\xff" "22024-JA 5",
        "2020-0a-04",
        "2020-03-04 0.\xb3\xb3\xb3\xb3\xb3\xb3\xb3\xb3",
        "2025-feb-02 -5:0000+00500",
    };
    // clang-format on
    for (char const* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(zt::tryTimeOrDateFromText(text));
        try {
            zt::getTimeFromString(text);
            ADD_FAILURE() << "accepted";
        } catch (zt::ArgumentError const& e) {
            EXPECT_EQ(std::string("Unable to read '") + text + "' as a time", e.what());
            EXPECT_EQ("TimeUtils", e.module());
            EXPECT_EQ(1, e.code());
        }
    }
}

TEST(TimeUtilsTest, IsoText)
{
    EXPECT_EQ(time_from_string("2020-03-04 05:06:07.5"), zt::timeFromIsoString("20200304T050607.5"));
    for (char const* text : {"", "x", "20201304T000000", "not-a-date-time"})
        EXPECT_THROW(zt::timeFromIsoString(text), zt::ArgumentError) << text;
}

TEST(TimeUtilsTest, SecondsAndSimpleText)
{
    EXPECT_EQ(zt::EPOCH_START, zt::timetToPTime(0));
    EXPECT_EQ(ptime(boost::gregorian::date(2020, 3, 4), boost::posix_time::time_duration(5, 6, 7)),
              zt::timetToPTime(1583298367));
    EXPECT_EQ("2020-Mar-04 05:06:07", zt::ptimeToSimpleString(zt::timetToPTime(1583298367)));
    EXPECT_EQ("2020-Mar-04 05:06:07", zt::ptimeToSimpleString(std::int64_t{1583298367}));
    EXPECT_EQ("", zt::ptimeToSimpleString(ptime()));
    EXPECT_EQ("+infinity", zt::ptimeToSimpleString(ptime(boost::posix_time::pos_infin)));
}

// The calendar's ends convert both ways; one second past either end, and the counts whose
// microseconds overflow 64 bits, are refused before the time library computes anything.
TEST(TimeUtilsTest, SecondsOutsideTheCalendar)
{
    struct Case {
        std::int64_t seconds;
        char const* text; // nullptr: refused
    };
    // clang-format off
    Case const cases[] = {
        {0, "1970-Jan-01 00:00:00"},
        {-1, "1969-Dec-31 23:59:59"},
        {zt::FIRST_TIME_SECONDS, "1400-Jan-01 00:00:00"},
        {zt::LAST_TIME_SECONDS, "9999-Dec-31 23:59:59"},
        {zt::FIRST_TIME_SECONDS - 1, nullptr},
        {zt::LAST_TIME_SECONDS + 1, nullptr},           // bad_year from the date library
        {std::int64_t{1} << 43, nullptr},                // microseconds overflow on adding the epoch
        {9200000000000, nullptr},                        // seconds times 10^6 overflows
        {std::numeric_limits<std::int64_t>::max(), nullptr},
        {std::numeric_limits<std::int64_t>::min(), nullptr},
    };
    // clang-format on
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seconds);
        std::optional<ptime> const time = zt::tryTimetToPTime(c.seconds);
        if (c.text) {
            ASSERT_TRUE(time);
            EXPECT_EQ(c.text, zt::ptimeToSimpleString(*time));
            EXPECT_EQ(c.text, zt::ptimeToSimpleString(c.seconds));
            EXPECT_EQ(c.seconds, zt::ptimeToTimet(*time));
            EXPECT_EQ(c.seconds * 1000000, zt::ptimeToMicroseconds(*time));
            EXPECT_EQ(*time, zt::microsecondsToPTime(c.seconds * 1000000));
            continue;
        }
        EXPECT_FALSE(time);
        EXPECT_EQ("", zt::ptimeToSimpleString(c.seconds));
        try {
            zt::timetToPTime(c.seconds);
            ADD_FAILURE() << "accepted";
        } catch (zt::ArgumentError const& e) {
            EXPECT_EQ("The time of " + std::to_string(c.seconds) +
                          " seconds since 1970 lies outside the years 1400 to 9999",
                      e.what());
            EXPECT_EQ("TimeUtils", e.module());
        }
    }
}

TEST(TimeUtilsTest, MicrosecondsAndBack)
{
    std::int64_t const last = zt::LAST_TIME_SECONDS * 1000000 + 999999;
    EXPECT_EQ(time_from_string("9999-12-31 23:59:59.999999"), zt::microsecondsToPTime(last));
    EXPECT_EQ(time_from_string("1969-12-31 23:59:59.5"), zt::microsecondsToPTime(-500000));
    EXPECT_FALSE(zt::tryMicrosecondsToPTime(last + 1));
    EXPECT_FALSE(zt::tryMicrosecondsToPTime(zt::FIRST_TIME_SECONDS * 1000000 - 1));
    EXPECT_FALSE(zt::tryMicrosecondsToPTime(std::numeric_limits<std::int64_t>::max()));
    EXPECT_THROW(zt::microsecondsToPTime(std::numeric_limits<std::int64_t>::min()), zt::ArgumentError);
    // Back to seconds truncates toward zero.
    EXPECT_EQ(0, zt::ptimeToTimet(zt::microsecondsToPTime(-500000)));
    EXPECT_EQ(-500000, zt::ptimeToMicroseconds(zt::microsecondsToPTime(-500000)));
    // Times that are no date have no count.
    for (ptime const& special : {ptime(), ptime(boost::posix_time::pos_infin), ptime(boost::posix_time::neg_infin)}) {
        EXPECT_FALSE(zt::ptimeToTimet(special));
        EXPECT_FALSE(zt::ptimeToMicroseconds(special));
    }
    // Nor does a time that arithmetic carried past the calendar.
    EXPECT_FALSE(zt::ptimeToTimet(time_from_string("9999-12-31 23:59:59") + boost::posix_time::seconds(1)));
}

TEST(SmallHelpersTest, ClocksMoveForward)
{
    auto const a = zt::steady_clock_gettime::now();
    auto const b = zt::steady_clock_gettime::now();
    EXPECT_LE(a, b);
    EXPECT_GT(a.time_since_epoch().count(), 0);
    std::uint64_t const t1 = zt::ClockCycles::readTSC();
    std::uint64_t const t2 = zt::ClockCycles::readTSC();
    EXPECT_LE(t1, t2);
}

TEST(SmallHelpersTest, FinallyRunsOnEveryExit)
{
    int runs = 0;
    {
        zt::finally guard([&] { ++runs; });
    }
    EXPECT_EQ(1, runs);
    try {
        zt::finally guard([&] { ++runs; });
        throw std::runtime_error("leave");
    } catch (std::runtime_error const&) {
    }
    EXPECT_EQ(2, runs);
}

TEST(SmallHelpersTest, NarrowCastKeepsLowBits)
{
    EXPECT_EQ(0x89ABCDEFu, zt::narrow_cast<std::uint32_t>(std::uint64_t{0x0123456789ABCDEFULL}));
    EXPECT_EQ(-1, zt::narrow_cast<std::int8_t>(255));
}

TEST(TimeUtilsTest, DurationsAsWords)
{
    struct Case {
        std::uint64_t seconds;
        char const* text;
    } const cases[] = {
        {0, "No time has passed"},
        {1, "1 second"},
        {60, "1 minute"},
        {3600, "1 hour"},
        {7322, "2 hours 2 minutes 2 seconds"},
        {86399, "23 hours 59 minutes 59 seconds"},
        {694861, "1 week 1 day 1 hour 1 minute 1 second"},
        {1209600, "2 weeks"},
        // Weeks are not bounded: the largest count stays whole.
        {18446744073709551615ull, "30500568904943 weeks 7 hours 15 seconds"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(zt::convertSecsToText(c.seconds), c.text) << c.seconds;
}

} // namespace
