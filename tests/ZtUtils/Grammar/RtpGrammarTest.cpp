#include "ZtUtils/Grammar/RtpGrammar.h"

#include <gtest/gtest.h>

#include <boost/spirit/include/qi_parse.hpp>

#include <cstdint>
#include <cstring>

namespace {

struct RtpRow {
    char const* text;
    bool accepted; // whole text, trailing white space allowed
    ZtRelativeTimeBoundary boundary;
    uint64_t seconds;
};

class RtpGrammarCases : public ::testing::TestWithParam<RtpRow> {};

TEST_P(RtpGrammarCases, PhraseParseOfWholeText)
{
    auto const& row = GetParam();
    char const* first = row.text;
    char const* const last = row.text + std::strlen(row.text);
    ztrtp_ value{};
    bool const matched = boost::spirit::qi::phrase_parse(first, last, zt::RtpGrammar<char const*>::instance(),
                                                         boost::spirit::standard::space, value);
    ASSERT_EQ(row.accepted, matched && first == last);
    if (row.accepted) {
        EXPECT_EQ(row.boundary, value.boundary);
        EXPECT_EQ(row.seconds, uint64_t(value.seconds));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpGrammarCases,
    ::testing::Values(RtpRow{"rtp(earliest,3600s)", true, ztEarliest, 3600},    // the written form
                      RtpRow{"rtp(latest, 1h30m)", true, ztLatest, 5400},       // hours and minutes
                      RtpRow{"rtp(now, 2h)", true, ztNow, 7200},                // hours only
                      RtpRow{"rtp(now,30m)", true, ztNow, 1800},                // minutes only
                      RtpRow{"rtp(now, 1h15s)", true, ztNow, 3615},             // minutes left out
                      RtpRow{"rtp(now, 1h2m3s)", true, ztNow, 3723},            // all three units
                      RtpRow{" rtp ( latest , 10m ) ", true, ztLatest, 600},    // spaces around elements
                      RtpRow{"rtp(now, 0s)", true, ztNow, 0},                   // zero
                      RtpRow{"rtp(now, 1h 30m)", false, ztNow, 0},              // space inside the duration
                      RtpRow{"rtp(now, 30m1h)", false, ztNow, 0},               // units out of order
                      RtpRow{"RTP(now, 1h)", false, ztNow, 0},                  // upper-case word
                      RtpRow{"rtp(Now, 1h)", false, ztNow, 0},                  // keyword case
                      RtpRow{"rtp(now, 1H)", false, ztNow, 0},                  // unit case
                      RtpRow{"rtp(now, 1d)", false, ztNow, 0},                  // unknown unit
                      RtpRow{"rtp(now, )", false, ztNow, 0},                    // no duration
                      RtpRow{"rtp(now, 5)", false, ztNow, 0},                   // number without unit
                      RtpRow{"rtp(then, 5s)", false, ztNow, 0},                 // unknown boundary
                      RtpRow{"rtp(now, 99999999999999999999s)", false, ztNow, 0}, // above 64 bits
                      RtpRow{"rtp(now, 5s", false, ztNow, 0}));                 // no closing parenthesis

// The largest counts of each unit whose seconds fit in 64 bits, and the first that do not: a duration
// that does not fit fails like any other bad text instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Overflow, RtpGrammarCases,
    ::testing::Values(RtpRow{"rtp(now, 18446744073709551615s)", true, ztNow, UINT64_MAX},
                      RtpRow{"rtp(now, 5124095576030431h)", true, ztNow, 18446744073709551600u},
                      RtpRow{"rtp(now, 5124095576030431h15s)", true, ztNow, UINT64_MAX},
                      RtpRow{"rtp(now, 5124095576030431h16s)", false, ztNow, 0},  // sum wraps
                      RtpRow{"rtp(now, 5124095576030431h1m)", false, ztNow, 0},   // sum wraps
                      RtpRow{"rtp(now, 5124095576030432h)", false, ztNow, 0},     // product wraps
                      RtpRow{"rtp(latest, 6000000000000000h)", false, ztNow, 0},
                      RtpRow{"rtp(now, 18446744073709551615h)", false, ztNow, 0},
                      RtpRow{"rtp(now, 307445734561825860m15s)", true, ztNow, UINT64_MAX},
                      RtpRow{"rtp(now, 307445734561825860m)", true, ztNow, 18446744073709551600u},
                      RtpRow{"rtp(now, 307445734561825861m)", false, ztNow, 0},   // product wraps
                      RtpRow{"rtp(now, 1h307445734561825860m)", false, ztNow, 0}, // sum wraps
                      RtpRow{"rtp(now, 1m18446744073709551615s)", false, ztNow, 0},
                      RtpRow{"rtp(now, 0h0m18446744073709551615s)", true, ztNow, UINT64_MAX}));

} // namespace
