// The header-match trace: off by default, columns and thresholds as operators read them, and event
// text in a line with its control characters escaped.

#include "../../fuzz/HeaderScan.h"

#include "ZtLogParse/ParseTraceLogger.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

TEST(ParseTraceLogger, OffByDefaultAndTouchesNothing)
{
    HeaderGroup group;
    ParseTraceLogger trace(group);
    EXPECT_FALSE(trace.enabled());
    trace.append("x");
    trace.log("y");
    EXPECT_EQ(trace.line(), "");
}

TEST(ParseTraceLogger, LineOfASavedHeader)
{
    fuzz::HeaderFixture const fixture(fuzz::syslogDevices());
    HeaderGroup group;
    group.initialize(fixture.shared);
    ParseTraceLogger trace(group);
    trace.enable(true);
    auto const& pattern = *fixture.shared->getPatterns().front();
    // A message id from the event: longer than 29 characters and holding control characters.
    std::string const id = "kernel\x1b[31m\r\nforged line that goes on and on";
    trace.init(pattern, CharRange(id.data(), id.data() + id.size()));
    trace.append("Below High");
    std::string const line = trace.line();
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("kernel\\x1b[31m\\x0d\\x0aforged line that"), std::string::npos) << line;
    EXPECT_EQ(line.find("goes on"), std::string::npos); // cut at 29 characters
    EXPECT_EQ(line.substr(0, 6), "bsdsys");
    EXPECT_EQ(line.find("1"), 19u); // the order priority in its column
    trace.logSaveMatch(true);
    EXPECT_NE(trace.line().find("Below High - Save - 0 <-> unset"), std::string::npos) << trace.line();
}

TEST(ParseTraceLogger, EscapeTable)
{
    struct Case {
        std::string in;
        std::string out;
    } const cases[] = {
        {"plain text", "plain text"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there", "tab\\x09here"},
        {"back\\slash", "back\\x5cslash"}, // so that an escape in the event cannot pass for ours
        {"\x7f\xc3\xa9", "\\x7f\xc3\xa9"}, // bytes of 128 and above (UTF-8) stay
    };
    for (auto const& c : cases)
        EXPECT_EQ(ParseTraceLogger::escape(CharRange(c.in.data(), c.in.data() + c.in.size())), c.out);
}

} // namespace
} // namespace zt::lumivane
