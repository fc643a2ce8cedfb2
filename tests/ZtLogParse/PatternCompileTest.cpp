// Compiling content into scan and lexical patterns: node lists, links, name-value layout, the
// content errors and the header match priority.

#include "../../fuzz/HeaderScan.h"

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/LexPattern.h"
#include "ZtLogParse/PatternCompile.h"
#include "ZtLogParse/ScanPattern.h"

#include "support/ExpectError.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using fuzz::FixtureDefinition;

// "L(text)" for literals, "V(name)" for variables, "P(name)" for the payload, one per node.
template <class Nodes>
std::string shape(Nodes const& nodes)
{
    std::string out;
    for (auto const& node : nodes) {
        if (!out.empty())
            out += ' ';
        out += node.isLiteral() ? "L(" : node.type() == Pattern::Node::PAYLOAD ? "P(" : "V(";
        out.append(node.text().begin(), node.text().end());
        out += ')';
    }
    return out;
}

struct NodeListCase {
    char const* name;
    char const* content;
    bool separators;
    char const* nodes;
};

TEST(PatternNodes, NodeListTable)
{
    NodeListCase const cases[] = {
        {"adjacent variables get a separator", "<a> <b>", true, "V(a) L() V(b)"},
        {"or none when not asked for", "<a> <b>", false, "V(a) V(b)"},
        {"no separator before the payload", "<a><!payload>", true, "V(a) P()"},
        {"named payload", "x<!payload:a>", true, "L(x) P(a)"},
        {"option lists give their nodes in order", "x{<a> y|z}<b>", true, "L(x) V(a) L(y) L(z) V(b)"},
        {"functions give no node", "x<@a:1><b>", true, "L(x) V(b)"},
    };
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDefinition const definition(&file, "m", c.content, false);
        std::vector<ScanPattern::ScanNode> nodes;
        detail::createNodeList(&definition, definition.content(), nodes, c.separators, nullptr, nullptr);
        EXPECT_EQ(shape(nodes), c.nodes);
    }
}

TEST(PatternNodes, OptionListNumbering)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "{x<a>|y} z {p|q}", false);
    std::vector<ScanPattern::ScanNode> nodes;
    detail::createNodeList(&definition, definition.content(), nodes, false, nullptr, nullptr);
    std::vector<std::pair<int, int>> numbers;
    for (auto const& node : nodes)
        numbers.emplace_back(node.optionList(), node.choice());
    EXPECT_EQ(numbers, (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {1, 2}, {0, 0}, {2, 1}, {2, 2}}));
}

TEST(PatternNodes, EmptyContentOfUnstructuredMessage)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "<@a:1>", false);
    zt::test::expectError([&] { ScanPattern(0, 1, &definition, definition.content(), MessageDefinition::UNSTRUCTURED); },
                      "Encountered empty pattern", "", 0);
}

TEST(PatternNodes, ArgumentsBindToNodesOutsideOptionLists)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "x <a> {<b>|y} <b> z", false);
    Function::ArgList const args{definition.contentVariable("a"), FunctionBuiltInArgs::MSG,
                                 definition.contentVariable("b")};
    NullFunction1 function(args);
    std::vector<ScanPattern::ScanNode> nodes;
    detail::createNodeList(&definition, definition.content(), nodes, false, nullptr, nullptr);
    Function::ArgIndexList pairs;
    detail::lookupArgumentInContent(&function, nodes, pairs);
    // b's first node lies in the option list: it stays a name although b occurs again later.
    EXPECT_EQ(pairs, (Function::ArgIndexList{{0, 1}}));
}

TEST(ScanPatternCompile, ChunksAndAlternatives)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "a <v> {b|c} d", false);
    ScanPattern const pattern(0, 1, &definition, definition.content(), MessageDefinition::UNSTRUCTURED);
    ASSERT_EQ(shape(pattern.nodes()), "L(a) V(v) L(b) L(c) L(d)");
    auto const& n = pattern.nodes();
    EXPECT_EQ(n[0].nextChunk, 2);
    EXPECT_EQ(n[2].nextOption, 3);
    EXPECT_EQ(n[2].nextChunk, 4);
    EXPECT_EQ(n[4].nextChunk, 0);
    EXPECT_EQ(n[3].nextOption, 0);
}

struct NameValueCase {
    char const* name;
    char const* content;
    char const* pairSep;
    char const* valueSep;
    char const* nodes; // after compilation, or the ContentException text
    bool fails;
};

TEST(ScanPatternCompile, NameValueTable)
{
    NameValueCase const cases[] = {
        {"legacy names lose separators and are sorted", "user=<u>,ip=<i>", ",", "=", "L(ip) V(i) L(user) V(u)", false},
        {"a trailing literal that trims to nothing is dropped", "a=<x> ", ",", "=", "L(a) V(x)", false},
        {"value where a name belongs", "<x>a=<y>", ",", "=", "Encountered value field when expecting name field in tagval message", true},
        {"last name without value", "a=<x>b=", ",", "=", "Missing last value field in tagval message", true},
        {"empty name in the middle", "a=<x>,<y>", ",", "=", "Invalid name field in tagval message", true},
    };
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDefinition definition(&file, "m", c.content, false);
        definition.setNameValueParse(c.pairSep, 0, c.valueSep, 0, "");
        auto compile = [&] {
            return ScanPattern(0, 1, &definition, definition.content(), MessageDefinition::NAMEVALUE);
        };
        if (c.fails) {
            zt::test::expectError([&] { compile(); }, c.nodes, "", 0);
            continue;
        }
        EXPECT_EQ(shape(compile().nodes()), c.nodes);
    }
}

TEST(ScanPatternCompile, NameWithSpaceOnlyWithSpaceSeparatedPairs)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "first name=<a>", false);
    UDSMessage const& content = definition.content();
    ScanPattern const spaced(&definition, content, MessageDefinition::NAMEVALUE, "=", 0, " ", 0, 0, 0);
    EXPECT_TRUE(spaced.nameHasSpace());
    ScanPattern const commas(&definition, content, MessageDefinition::NAMEVALUE, "=", 0, ",", 0, 0, 0);
    EXPECT_FALSE(commas.nameHasSpace());
}

LexPattern compileHeader(FixtureDefinition const& definition)
{
    std::set<std::string> strings;
    return LexPattern(0, 1, &definition, strings);
}

struct HeaderErrorCase {
    char const* content;
    char const* error;
};

TEST(LexPatternCompile, ContentErrorTable)
{
    HeaderErrorCase const cases[] = {
        {"x {<a>|y} z<!payload>", "Single variable option prior to end of choice"},
        {"x {ab|ab} z<!payload>", "Encountered options with identical literals"},
        {"x {ab|ab <v> c} z<!payload>", "Encountered out of order options"},
    };
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        FixtureDefinition const definition(&file, "h", c.content, true);
        zt::test::expectError([&] { compileHeader(definition); }, c.error, "", 0);
    }
}

TEST(LexPatternCompile, SeparatorsAndLinks)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "h", "x <a> <b> y <c><!payload:c>", true);
    auto const pattern = compileHeader(definition);
    // The separator before the payload comes from the refactoring, not from the node list.
    EXPECT_EQ(shape(pattern), "L(x) V(a) L() V(b) L(y) V(c) L() P(c)");
    EXPECT_EQ(pattern.getNode(0).nextToken, 2);
    EXPECT_EQ(pattern.getNode(2).nextToken, 4);
    EXPECT_EQ(pattern.getNode(4).nextToken, 6);
    EXPECT_EQ(pattern.maxMatchLength(), 4u);
    EXPECT_FALSE(pattern.adjacentLiterals(0, 2));
}

TEST(LexPatternCompile, ChoiceAnalysis)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const prefix(&file, "h", "s {ab <v> c|ab} t<!payload>", true);
    auto const weighted = compileHeader(prefix);
    EXPECT_TRUE(weighted.weightChoice());
    EXPECT_EQ(weighted.getChoiceWeight().preferred, (std::vector<std::int16_t>{1, 3, -1}));
    EXPECT_EQ(weighted.getChoiceWeight().others, (std::vector<std::int16_t>{4, -1}));

    FixtureDefinition const contains(&file, "h", "s {error|err} t<!payload>", true);
    auto const substring = compileHeader(contains);
    EXPECT_TRUE(substring.weightSubStrChoice());
    EXPECT_TRUE(substring.choiceContain(1, 2));
    EXPECT_FALSE(substring.choiceContain(2, 1));

    // Three and one literals in the option list, two after it.
    FixtureDefinition const lengths(&file, "h", "{a <v> b <w> c|d} e <x> f<!payload>", true);
    EXPECT_EQ(compileHeader(lengths).maxMatchLength(), 5u);
}

TEST(LexPatternCompile, MatchPriorityTable)
{
    struct Case {
        char const* content;
        std::uint16_t priority;
        std::uint16_t expected;
    } const cases[] = {
        {"abcdefghijklmnopqrstuv <a> abcdefghijkl <b> ab<!payload>", 0, 4503},
        {"<a> <b>, <!payload>", 0, 8},
        {"<a> <b>, <!payload>", 300, 300}, // the definition's own priority wins
    };
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        FixtureDefinition definition(&file, "h", c.content, true);
        definition.setPriority(c.priority);
        EXPECT_EQ(compileHeader(definition).matchPriority(), c.expected);
    }
    // Forty literals of sixty characters score past the 16-bit range: the score saturates instead of
    // wrapping to a small number.
    std::string longHeader;
    for (int i = 0; i < 40; ++i)
        longHeader += std::string(58, 'a' + i % 26) + std::to_string(10 + i) + " <v" + std::to_string(i) + "> ";
    FixtureDefinition const big(&file, "h", longHeader + "<!payload>", true);
    EXPECT_EQ(compileHeader(big).matchPriority(), 65535);
}

TEST(LexPatternCompile, MessageIdArgumentOfAnotherKindIsRefused)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition definition(&file, "h", "x <messageid> <!payload>", true);
    definition.setMessageIdFunction(std::make_shared<StrCatFunction>(
        "STRCAT", Function::ArgList{definition.contentVariable("messageid"), FunctionBuiltInArgs::MSG},
        std::vector<std::string>{"", ""}));
    zt::test::expectError([&] { compileHeader(definition); },
                      "Header message id function STRCAT takes an argument that is not a header variable", "", 0);
}

} // namespace
} // namespace zt::lumivane
