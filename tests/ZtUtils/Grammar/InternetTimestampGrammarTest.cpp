// RFC 3339 timestamps: exact digit counts, separators and offsets; calendar ranges unchecked.

#include "ZtUtils/Grammar/InternetTimestampGrammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Stamp {
    char const* text;
    bool ok;
    int year, month, day, hour, minute, second;  // tm fields (year since 1900, month from 0)
    long offsetSeconds;
};

class InternetTimestamp : public ::testing::TestWithParam<Stamp> {};

TEST_P(InternetTimestamp, WholeTextParsesToItsFields)
{
    Stamp const& c = GetParam();
    zt::InternetTimestamp out;
    char const* first = c.text;
    char const* const last = c.text + std::strlen(c.text);
    bool const ok = zt::parseInternetTimestamp(first, last, out) && first == last;
    ASSERT_EQ(ok, c.ok) << c.text;
    if (!ok)
        return;
    std::tm const& tm = std::get<0>(out);
    EXPECT_EQ(tm.tm_year, c.year) << c.text;
    EXPECT_EQ(tm.tm_mon, c.month) << c.text;
    EXPECT_EQ(tm.tm_mday, c.day) << c.text;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
    EXPECT_EQ(tm.tm_min, c.minute) << c.text;
    EXPECT_EQ(tm.tm_sec, c.second) << c.text;
    EXPECT_EQ(std::get<1>(out).total_seconds(), c.offsetSeconds) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, InternetTimestamp,
    ::testing::Values(
        // A fraction is read and dropped.
        Stamp{"1985-04-12T23:20:50.52Z", true, 85, 3, 12, 23, 20, 50, 0},
        // Negative and positive offsets, with minutes.
        Stamp{"1996-12-19T16:39:57-08:00", true, 96, 11, 19, 16, 39, 57, -8 * 3600},
        Stamp{"1937-01-01T12:00:27.87+00:20", true, 37, 0, 1, 12, 0, 27, 20 * 60},
        Stamp{"2000-01-01T00:00:00-05:30", true, 100, 0, 1, 0, 0, 0, -(5 * 3600 + 30 * 60)},
        // A negative offset under an hour keeps its sign.
        Stamp{"2000-01-01T00:00:00-00:30", true, 100, 0, 1, 0, 0, 0, -30 * 60},
        // Lower-case separator and zone letter; a leap second.
        Stamp{"1990-12-31t23:59:60z", true, 90, 11, 31, 23, 59, 60, 0},
        // Ranges are not checked by the grammar.
        Stamp{"2024-13-45T25:61:61Z", true, 124, 12, 45, 25, 61, 61, 0},
        // Space separator, missing offset.
        Stamp{"2024-01-01 10:00:00Z", false, 0, 0, 0, 0, 0, 0, 0},
        Stamp{"2024-01-01T10:00:00", false, 0, 0, 0, 0, 0, 0, 0},
        // Digit counts are exact.
        Stamp{"2024-1-01T10:00:00Z", false, 0, 0, 0, 0, 0, 0, 0},
        Stamp{"24-01-01T10:00:00Z", false, 0, 0, 0, 0, 0, 0, 0},
        Stamp{"2024-01-01T10:00:00.123456789012Z", true, 124, 0, 1, 10, 0, 0, 0},
        // A point without fraction digits; an offset without its colon.
        Stamp{"2024-01-01T10:00:00.Z", false, 0, 0, 0, 0, 0, 0, 0},
        Stamp{"2024-01-01T10:00:00+0530", false, 0, 0, 0, 0, 0, 0, 0},
        // Empty text.
        Stamp{"", false, 0, 0, 0, 0, 0, 0, 0}));

} // namespace
