// RFC 5424 events as the parse engine reads them: the message grammar's results, the unescaping
// of structured-data values, and duration texts.

#include "ZtLogParse/DurationString.h"
#include "ZtLogParse/StructuredData.h"

#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "support/CharRangeText.h"

#include <boost/spirit/include/qi_parse.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace zt {
namespace {

using lumivane::test::text;

/// The whole line must be consumed, as the parse routine demands. The results point into the
/// line, which the caller keeps.
std::optional<rfc5424::Message::Type> parse(std::string_view line)
{
    rfc5424::Message::Type message;
    char const* it = line.data();
    char const* const end = line.data() + line.size();
    if (!boost::spirit::qi::parse(it, end, sharedMessageParse(), message) || it != end) {
        return std::nullopt;
    }
    return message;
}

TEST(StructuredDataTest, HeaderFields)
{
    auto const nil = parse("<13>1 - - - - - -");
    ASSERT_TRUE(nil);
    EXPECT_FALSE(nil->header.timestamp);
    EXPECT_FALSE(nil->header.host);
    EXPECT_FALSE(nil->header.appName);
    EXPECT_FALSE(nil->header.procId);
    EXPECT_FALSE(nil->header.msgId);
    EXPECT_TRUE(nil->structuredData.empty());

    auto const big = parse("<999>999 - - - - - -");
    ASSERT_TRUE(big) << "no range check beyond three digits";
    EXPECT_EQ(big->header.prival, 999);
    EXPECT_EQ(big->header.version, 999);

    std::string app49 = "<13>1 - - ";
    app49.append(49, 'a').append(" - - -");
    std::string app48 = "<13>1 - - ";
    app48.append(48, 'a').append(" - - -");
    EXPECT_FALSE(parse(app49)) << "APP-NAME of 49 bytes";
    EXPECT_TRUE(parse(app48));

    auto const v4 = parse("<13>1 - 10.1.2.3 - - - -");
    ASSERT_TRUE(v4 && v4->header.host);
    EXPECT_TRUE(boost::get<unsigned>(&*v4->header.host));
    auto const name = parse("<13>1 - web01 - - - -");
    ASSERT_TRUE(name && name->header.host);
    ASSERT_TRUE(boost::get<rfc5424::Range>(&*name->header.host));
    EXPECT_EQ(text(boost::get<rfc5424::Range>(*name->header.host)), "web01");
}

TEST(StructuredDataTest, ElementsAndValues)
{
    std::string line = "<13>1 - - - - - [lc";
    line.append(rfc5424::ZT_SD_ID_SUFFIX).append(" lc.cid=\"c1\" v=\"a\\]b\" w=\"a\\xb\"][origin ip=\"1.2.3.4\"] msg  ");
    auto const m = parse(line);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->structuredData.size(), 2u);
    EXPECT_EQ(text(m->structuredData[0].id), "lc");
    EXPECT_TRUE(m->structuredData[0].product);
    EXPECT_EQ(text(m->structuredData[1].id), "origin");
    EXPECT_FALSE(m->structuredData[1].product);
    auto const& params = m->structuredData[0].params;
    ASSERT_EQ(params.size(), 3u);
    EXPECT_FALSE(params[0].escaped);
    EXPECT_TRUE(params[1].escaped);
    EXPECT_TRUE(params[2].escaped) << "a lone backslash is read by the escaped rule";
    ASSERT_TRUE(m->payload);
    EXPECT_EQ(text(m->payload->second), "msg  ") << "the message keeps trailing blanks";

    EXPECT_FALSE(parse("<13>1 - - - - - [x v=\"a]b\"]")) << "an unescaped ] inside a value";
    auto const bom = parse("<13>1 - - - - - - \xEF\xBB\xBFhi");
    ASSERT_TRUE(bom && bom->payload);
    EXPECT_TRUE(bom->payload->first);
    EXPECT_EQ(text(bom->payload->second), "hi");
    EXPECT_FALSE(parse("<13>1 - - - - - -x")) << "text after the data without a space";
}

TEST(StructuredDataTest, Unescape)
{
    struct Case {
        char const* value;
        bool escaped;
        bool force;
        bool replaced;
        char const* out;
    };
    Case const cases[] = {
        {"a\\]b", true, false, true, "a]b"},
        {"a\\\"b\\\\c", true, false, true, "a\"b\\c"},
        {"a\\xb", true, false, false, "a\\xb"}, // any other backslash stays
        {"ab\\", true, false, false, "ab\\"},   // also at the very end
        {"\\\\]", true, false, true, "\\]"},    // an escaped backslash does not escape the next byte
        {"plain", false, false, false, ""},     // plain values are used in place
        {"plain", false, true, false, "plain"},
    };
    for (Case const& c : cases) {
        std::string out = "left over";
        EXPECT_EQ(rfc5424::StructuredData::unescape(c.value, c.escaped, out, c.force), c.replaced) << c.value;
        EXPECT_EQ(out, c.out) << c.value;
    }
}

TEST(StructuredDataTest, RangeEqualsIsExact)
{
    std::string const lc = "lc.cid";
    EXPECT_TRUE(RangeEquals(lc.data(), lc.data() + lc.size(), "lc.cid"));
    EXPECT_FALSE(RangeEquals(lc.data(), lc.data() + 5, "lc.cid"));
    EXPECT_FALSE(RangeEquals(lc.data(), lc.data() + lc.size(), "LC.CID"));
}

TEST(DurationStringTest, Forms)
{
    struct Case {
        char const* text;
        std::optional<int64_t> seconds;
    };
    Case const cases[] = {
        {"1d 2h:3m:4s", 26 * 3600 + 3 * 60 + 4},
        {"2h:3m:4s", 2 * 3600 + 3 * 60 + 4},
        {"1:2:3", 3723},
        {"0:90:75", 90 * 60 + 75}, // no range check on minutes and seconds
        {"90", 90},
        {"-5", -5},
        {"12abc", 12},             // text after the matched part is ignored
        {"1d 2h:3m", 1},           // an incomplete form falls back to the number
        {"abc", {}},
        {"", {}},
        {"-", {}},
        {"9223372036854775807", INT64_MAX},
        {"99999999999999999999", {}},                // does not fit 64 bits
        {"9223372036854775807:0:0", {}},             // hours that overflow seconds
        {"106751991167300d 0h:0m:0s", 9223372036854720000},
        {"106751991167301d 0h:0m:0s", {}},           // days that overflow
    };
    for (Case const& c : cases) {
        std::chrono::seconds duration(-42);
        bool const ok = lumivane::parseDurationString(c.text, c.text + std::strlen(c.text), duration);
        EXPECT_EQ(ok, c.seconds.has_value()) << c.text;
        EXPECT_EQ(duration.count(), c.seconds.value_or(-42)) << c.text;
    }
}

} // namespace
} // namespace zt
