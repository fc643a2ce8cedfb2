#include "ZtCore/TimeUtils.h"

#include "ZtCore/ClockCycles.h"
#include "ZtCore/Finally.h"
#include "ZtCore/NarrowCast.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(TimeUtilsTest, TimeFromText)
{
    EXPECT_EQ(time_from_string("2020-03-04 05:06:07"), zt::getTimeFromString("2020-03-04 05:06:07"));
    EXPECT_EQ(time_from_string("2020-03-04 00:00:00"), zt::getTimeFromString("2020-03-04"));
    EXPECT_TRUE(zt::getTimeFromString("").is_not_a_date_time());
    EXPECT_ANY_THROW(zt::getTimeFromString("yesterday"));
}

TEST(TimeUtilsTest, SecondsAndSimpleText)
{
    EXPECT_EQ(zt::EPOCH_START, zt::timetToPTime(0));
    EXPECT_EQ(ptime(boost::gregorian::date(2020, 3, 4), boost::posix_time::time_duration(5, 6, 7)),
              zt::timetToPTime(1583298367));
    EXPECT_EQ("2020-Mar-04 05:06:07", zt::ptimeToSimpleString(zt::timetToPTime(1583298367)));
    EXPECT_EQ("2020-Mar-04 05:06:07", zt::ptimeToSimpleString(static_cast<std::time_t>(1583298367)));
    EXPECT_EQ("", zt::ptimeToSimpleString(ptime()));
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

} // namespace
