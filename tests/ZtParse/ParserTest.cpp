#include "support/ParseFixture.h"

#include "ZtParse/TokenParser.h"

namespace zt::test {
namespace {

TEST(ParserTest, DefaultsOfAParserThatOverridesOnlyThePureOperations)
{
    FakePre parser("P", {});
    EXPECT_TRUE(parser.legacyMetaEnabled());
    EXPECT_FALSE(parser.enabled());
    EXPECT_FALSE(parser.isForceEnabled());
    EXPECT_EQ(parser.getDefinition(), "system");
    EXPECT_EQ(parser.getMemUsage(), 0u);
    EXPECT_TRUE(parser.publishOptions().empty());
    EXPECT_TRUE(parser.getParserDependencies().empty());
    EXPECT_EQ(parser.getType(), Parser::PRE_SESSION);
}

TEST(ParserTest, StartAndStopReachOnlyAnEnabledParser)
{
    int stops = 0;
    FakePre parser("P", FakeHooks{{}, {}, {}, [&] { ++stops; }, {}});
    parser.stop();
    EXPECT_EQ(stops, 0);
    parser.setEnabled(true);
    parser.stop();
    EXPECT_EQ(stops, 1);
}

TEST(ParserTest, ParseErrorText)
{
    struct Case {
        char const* source;
        uint64_t line;
        char const* text;
    };
    for (Case const& c : {Case{"", 7, "AppX: bad length"}, Case{"rules.xml", 12, "AppX (rules.xml:12): bad length"},
                          Case{"rules.xml", 0, "AppX (rules.xml): bad length"}}) {
        ParseError const error("AppX", "bad length", c.source, c.line);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(error.module(), "Parse");
        EXPECT_EQ(error.code(), 1);
    }
}

TEST(ParserTest, FileMetaWithoutALanguageGivesNoHandles)
{
    ParserManager manager("/nonexistent", 0);
    FakePre parser("P", {});
    EXPECT_EQ(parser.registerFileMeta(&manager), std::make_tuple(0u, 0u, 0u));
}

TEST(TokenParserTest, TextHelpers)
{
    std::string first;
    std::string second;
    TokenParser::extractDelim("key=value", 9, first, second, '=', false);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(std::string("key"), std::string("value")));
    TokenParser::extractDelim("novalue", 7, first, second, '=', true);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(std::string("novalue"), std::string()));
    TokenParser::extractDelim("novalue", 7, first, second, '=', false);
    EXPECT_TRUE(first.empty() && second.empty());

    std::string between;
    TokenParser::extractBetween("a(b)c", 5, between, '(', ')', false);
    EXPECT_EQ(between, "b");
    TokenParser::extractBetween("a(bc", 4, between, '(', ')', true);
    EXPECT_EQ(between, "a(bc");
    // An opening length past the bytes reads nothing beyond them.
    TokenParser::extractBetween("ab<x", 4, between, "<", 40, ">", 1, false);
    EXPECT_EQ(between, "");

    EXPECT_EQ(TokenParser::compare(nullptr, "a", 1, true), -1);
    EXPECT_EQ(TokenParser::compare(nullptr, nullptr, 1, true), 0);
    EXPECT_EQ(TokenParser::compare("a", nullptr, 1, true), 1);
    EXPECT_EQ(TokenParser::compare("HeLLo", "hello", 5, false), 0);

    std::string text = "abc";
    TokenParser::substring(text, 3, TokenParser::TO_END);
    EXPECT_EQ(text, "");
    text = "abcdef";
    TokenParser::trimEnd(text, 2);
    EXPECT_EQ(text, "abcd");
    TokenParser::trimEnd(text, 10);
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace zt::test

namespace zt::test {
namespace {

TEST(MetaPayloadOffsetsTest, ReportText)
{
    MetaPayloadOffsets offsets(true);
    offsets.push_back({1, 10, 14});
    offsets.push_back({1, 20, 31});
    offsets.push_back({0, 0, 0});
    EXPECT_EQ(offsets.text(), "Parsing recorded meta offsets: S1,10,14 S1,20,31 S0,0,0 ");
    offsets.clear();
    EXPECT_EQ(offsets.text(), "Parsing recorded meta offsets: ");
}

} // namespace
} // namespace zt::test
