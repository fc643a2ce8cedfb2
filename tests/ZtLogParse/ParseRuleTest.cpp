// Literal merging, the containment index the search relies on, and partial-rule merging.

#include "ZtLogParse/ParseRule.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zt::lumivane {
namespace {

using Entry = std::pair<std::string, ParseRule::IndexAndOffset>;

std::vector<Entry> entries(ParseRule const& rule)
{
    std::vector<Entry> out(rule.containedLiterals.begin(), rule.containedLiterals.end());
    std::sort(out.begin(), out.end(), [](Entry const& a, Entry const& b) {
        return std::tie(a.first, a.second.index, a.second.offset) < std::tie(b.first, b.second.index, b.second.offset);
    });
    return out;
}

ParseRule complete(std::vector<std::string> literals, std::vector<ParseRule::MetaHandle> meta = {})
{
    return ParseRule("r1", 3, false, std::move(literals), ztIPv4, {{"ip.src", ztIPv4, "", 0}}, std::move(meta));
}

TEST(ParseRuleTest, LiteralsSortByLengthAndRecordEveryContainment)
{
    ParseRule const rule = complete({"ab", "xaby", "ab"});
    // The two equal literals are interchangeable; one sorts before the other.
    ASSERT_EQ(rule.literals, (std::vector<std::string>{"ab", "ab", "xaby"}));
    // ab in the second ab at 0, and both ab in xaby at 1.
    EXPECT_EQ(entries(rule), (std::vector<Entry>{{"ab", {1, 0}}, {"ab", {2, 1}}, {"ab", {2, 1}}}));
}

TEST(ParseRuleTest, CompleteRuleDefaultsAndPartialRuleShape)
{
    ParseRule const full = complete({"a="});
    EXPECT_TRUE(full.isEnabled);
    EXPECT_FALSE(full.isPartial);
    EXPECT_EQ(full.searchBefore, 0u);
    EXPECT_EQ(full.searchAfter, 65535u);

    ParseRule const partial("r1", 0, false, {"b="}, {});
    EXPECT_TRUE(partial.isPartial);
    EXPECT_TRUE(partial.captures.empty());
    EXPECT_EQ(partial.searchAfter, 0u);
    EXPECT_TRUE(std::holds_alternative<boost::regex>(partial.pattern));
}

TEST(ParseRuleTest, MergingAPartialTakesPrecedenceFlagsAndAppendsItsMeta)
{
    struct Case {
        char const* what;
        uint16_t partialOrder;
        bool partialStop;
    };
    Case const cases[] = {
        {"a higher order and the stop flag replace the rule's", 9, true},
        {"no order attribute resets to default precedence, no stop clears it", 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ParseRule rule("r1", 3, true, {"user="}, ztText, {}, {{"event.cat", ztText, "login", 0}});
        ParseRule partial("r1", c.partialOrder, c.partialStop, {"user=", "usr="}, {{"action", ztText, "deny", 0}});
        rule.mergePartial(std::move(partial));
        EXPECT_EQ(rule.order, c.partialOrder);
        EXPECT_EQ(rule.stopOnMatch, c.partialStop);
        // The duplicate literal stays: both occurrences are anchors.
        EXPECT_EQ(rule.literals.size(), 3u);
        ASSERT_EQ(rule.meta.size(), 2u);
        EXPECT_EQ(rule.meta[0].value, "login");
        EXPECT_EQ(rule.meta[1].value, "deny");
        EXPECT_EQ(std::get<ZtVariantFormat>(rule.pattern), ztText);
        EXPECT_FALSE(rule.isPartial);
    }
}

TEST(ParseRuleTest, SupportedPatternFormats)
{
    for (auto format : {ztInt8, ztUInt8, ztInt16, ztUInt16, ztInt32, ztUInt32, ztInt64, ztUInt64, ztFloat32,
                        ztFloat64, ztIPv4, ztIPv6, ztMAC}) {
        EXPECT_TRUE(ParseRule::isZtFormatSupported(format)) << format;
    }
    for (auto format : {ztText, ztBinary, ztUInt128, ztTimeT, ztIPv4CIDR, ztUndefined}) {
        EXPECT_FALSE(ParseRule::isZtFormatSupported(format)) << format;
    }
}

} // namespace
} // namespace zt::lumivane
