#include "ZtData/Language/Language.h"
#include "ZtData/Rules/NumericCompare.h"
#include "ZtData/Rules/QueryParser.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtData/Rules/TokenValues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <initializer_list>
#include <string>

using namespace zt;

namespace {

// ip.src (IPv4), port (UInt16), host (Text), time (TimeT), ip.dst (IPv4), service (UInt8).
struct Fixture {
    Language lang;
    std::deque<Variant> store;
    TokenValues values;

    Fixture()
    {
        add("ip.src", ztIPv4);
        add("port", ztUInt16);
        add("host", ztText);
        add("time", ztTimeT);
        add("ip.dst", ztIPv4);
        add("service", ztUInt8);
        values.reset(lang, 5);
    }
    void add(char const* name, ZtVariantFormat f)
    {
        lang.addToken(LanguageKey(name), f, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0, LanguageToken::none, 1.0,
                      256);
    }
    uint32_t id(char const* name) { return lang.getToken(LanguageKey(name))->id(); }
    void put(char const* name, std::string const& text)
    {
        auto token = lang.getToken(LanguageKey(name));
        store.emplace_back(text, token->format());
        values.add(token->id(), store.back());
    }
};

// The criteria in evaluation order: c a criterion, & and, | or, ! not.
std::string shape(Rule const& rule)
{
    std::string out;
    for (auto const& c : rule.getCriteria())
        out += c.type() == RuleEnums::And ? "&" : c.type() == RuleEnums::Or ? "|" : c.type() == RuleEnums::Not ? "!" : "c";
    return out;
}

struct ExpandedCase {
    char const* text;
    char const* shape;
    bool expected;
};

// Each rule text with its entities and renamed keys expanded through map: its shape and its match on f's values.
void expectExpanded(Fixture& f, DereferencedEntityMap const& map, std::initializer_list<ExpandedCase> rows)
{
    for (auto const& row : rows) {
        auto rule = parseRule(f.lang, std::string(row.text));
        rule->expandEntitiesAndRenames(map, f.lang);
        rule->buildRuleTree();
        EXPECT_EQ(shape(*rule), row.shape) << row.text;
        EXPECT_EQ(rule->match(f.values), row.expected) << row.text;
    }
}

struct MatchCase {
    char const* rule;
    bool expected;
};

// Session: ip.src 10.1.2.3, port 80 and 443, host "Mail.Example.com", time 1000; nothing else.
MatchCase const matchCases[] = {
    {"ip.src = 10.1.2.3", true},
    {"ip.src = 10.0.0.0/8", true},                         // CIDR block
    {"ip.src = 192.168.0.0/16", false},
    {"ip.src = 10.1.2.0-10.1.2.9, 1.1.1.1", true},         // span in a list
    {"ip.src != 10.1.2.3", false},
    {"ip.dst !exists", true},
    {"ip.dst exists", false},
    {"ip.dst != 1.2.3.4", true},                           // no values: != holds
    {"port = 443", true},                                  // any value
    {"port != 80", false},                                 // some value equals
    {"port = 1-10, 100-200", false},                       // scan stops above
    {"port > 442", true},
    {"port < 80", false},
    {"port <= 80", true},
    {"port count 2", true},
    {"port count 3-u", false},
    {"service count 0", true},
    {"service ucount 0", false},                           // no values never count uniquely
    {"host contains 'example'", true},
    {"host begins 'mail'", true},
    {"host ends '.COM'", true},
    {"host regex '^mail\\\\.'", true},
    {"host length 10-20", true},
    {"host = 'other.example.com'", false},
    {"time = '1970-01-01 00:16:40'", true},
    {"time > 999", true},
    {"port = 80 && host exists || ip.dst exists", true},   // right grouping: a && (b || c)
    {"ip.dst exists && port = 80 || host exists", false},  // a && (b || c) with a false
    {"(ip.dst exists && port = 80) || host exists", true},
    {"not(port = 80)", false},
    {"~(ip.dst exists) AND port = 443", true},
    {"ip.src = ip.dst", false},
    {"  *  ", true},
};

class CompileAndMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CompileAndMatch, RuleAgainstSession)
{
    Fixture f;
    f.put("ip.src", "10.1.2.3");
    f.put("port", "80");
    f.put("port", "443");
    f.put("host", "Mail.Example.com");
    f.put("time", "1000");
    Language const& fixed = f.lang;
    auto rule = parseRule(fixed, GetParam().rule);
    EXPECT_EQ(rule->match(f.values), GetParam().expected) << GetParam().rule;
}

INSTANTIATE_TEST_SUITE_P(Table, CompileAndMatch, ::testing::ValuesIn(matchCases));

TEST(RuleGrammar, PostfixOrderOfMixedAndOr)
{
    Fixture f;
    auto types = [&](char const* text) { return shape(*parseRule(f.lang, std::string(text))); };
    EXPECT_EQ(types("port = 1 && port = 2 || port = 3"), "ccc|&");
    EXPECT_EQ(types("port = 1 || port = 2 && port = 3"), "ccc&|");
    EXPECT_EQ(types("(port = 1 && port = 2) || port = 3"), "cc&c|");
    EXPECT_EQ(types("NOT (port = 1)"), "c!");
}

TEST(RuleGrammar, GrowingLanguageInfersFormatAndPublishesIt)
{
    Fixture f;
    auto rule = parseRule(f.lang, std::string("newkey = 5"));
    auto token = f.lang.getToken(LanguageKey("newkey"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->format(), ztUInt64);
    EXPECT_EQ(rule->getCriteria().front().lhsKeyTokens().front()->format(), ztUInt64);
}

TEST(RuleGrammar, EntityWideningOfNegationJoinsWithAnd)
{
    Fixture f;
    auto entity = f.lang.addToken(LanguageKey("ip.all"), ztIPv4, "", LanguageToken::IndexNone, 0,
                                  LanguageToken::ENTITY, 0, 0, 0, LanguageToken::none, 1.0, 256);
    DereferencedEntityMap map{{"ip.all", {f.lang.getToken(LanguageKey("ip.src")), f.lang.getToken(LanguageKey("ip.dst"))}}};
    f.put("ip.src", "1.1.1.1");
    f.put("ip.dst", "2.2.2.2");
    expectExpanded(f, map, {
        {"ip.all != 1.1.1.1", "cc&", false}, // one key has the value
        {"ip.all = 2.2.2.2", "cc|", true},
        {"ip.all exists", "cc|", true},
        {"ip.all !exists", "cc&", false},
    });
}

// user.new was once called user.old: a rule on the new name reads both keys, on either side.
TEST(RuleGrammar, RenamedKeyStandsForItsFormerName)
{
    Fixture f;
    f.add("user.old", ztText);
    f.lang.addToken(LanguageKey("user.new"), ztText, "", LanguageToken::IndexValues, 0, LanguageToken::KEYRENAMES, 0, 0,
                    0, LanguageToken::none, 1.0, 256);
    f.values.reset(f.lang, 5);
    DereferencedEntityMap map{{"user.new", {f.lang.getToken(LanguageKey("user.new")), f.lang.getToken(LanguageKey("user.old"))}}};
    f.put("user.old", "alice");
    f.put("user.new", "bob");
    f.put("host", "alice");
    expectExpanded(f, map, {
        {"user.new = 'alice'", "cc|", true},  // found under the former name
        {"user.new != 'alice'", "cc&", false}, // a negation must hold under every name
        {"user.new exists && user.new != 'carol'", "cc|cc&&", true},
        {"host = user.new", "c", true},       // the right-hand key reads both names
        {"user.old = 'bob'", "c", false},     // the former name alone does not read the new one
    });
    // Without its former names (the language lists none) the renamed key stands for itself.
    Language const& fixed = f.lang;
    EXPECT_FALSE(parseRule(fixed, "host = user.new")->match(f.values));
    EXPECT_TRUE(parseRule(fixed, "user.new = 'bob'")->match(f.values));
}

TEST(RulesEngine, OrderFirstAllStepAndMask)
{
    Fixture f;
    RulesEngine engine;
    engine.addRule(f.lang, 5, 2, "port = 80", 0, "");
    engine.addRule(f.lang, 7, 1, "host exists", 0, "");
    engine.addRule(f.lang, 3, 1, "*", 0, "");
    EXPECT_EQ(engine.ruleAt(0).id(), 3u);
    EXPECT_EQ(engine.ruleAt(1).id(), 7u);
    EXPECT_EQ(engine.ruleAt(2).id(), 5u);
    // A duplicate id is refused before the text is read.
    EXPECT_THROW(engine.addRule(f.lang, 5, 0, "((", 0, ""), Exception);

    engine.maskTokenValues(f.values);
    f.put("ip.src", "1.1.1.1"); // masked: no rule reads it
    f.put("port", "80");
    std::vector<uint32_t> ids;
    f.values.getKeyIds(ids);
    EXPECT_EQ(ids, std::vector<uint32_t>{f.id("port")});

    Rule const* first = engine.match(f.values, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id(), 3u);
    EXPECT_EQ(first->nextMatch(), nullptr);
    Rule const* all = engine.match(f.values, false);
    ASSERT_NE(all->nextMatch(), nullptr);
    EXPECT_EQ(all->nextMatch()->id(), 5u);
    EXPECT_EQ(all->nextMatch()->nextMatch(), nullptr);

    unsigned pos = 0;
    std::vector<uint32_t> stepped;
    while (engine.match(f.values, pos))
        stepped.push_back(engine.ruleAt(pos++).id());
    EXPECT_EQ(stepped, (std::vector<uint32_t>{3, 5}));
    f.values.clear();
    pos = 0;
    EXPECT_FALSE(engine.match(f.values, pos)); // empty table
}

struct ErrorCase {
    char const* rule;
    std::size_t pos;
    char const* message;
    std::vector<std::string> expected;
};

ErrorCase const errorCases[] = {
    {"(ip.src = 1.2.3.4", 17, "unbalanced parenthesis at position 1", {"\")\""}},
    {"ip.src = 1.2.3.4 foo", 17, "expected a logical operator", {"a logical operator"}},
    {"", 0, "expected a key", {"a key"}},
    {"port = 1 &&", 11, "expected a key", {"a key"}},
    {"nokey = 1", 0, "unrecognized key \"nokey\"", {}},
    {"port contains 'x'", 5, "invalid operator for key type", {}},
    {"port", 4, "expected a unary operator or a relational operator", {"a unary operator", "a relational operator"}},
    {"ip.src = ip.nosuchkey", 9,
     "expected a comma-separated list of IPv4 address ranges, values, or a CIDR range or a comma-separated list of keys",
     {"a comma-separated list of IPv4 address ranges, values, or a CIDR range", "a comma-separated list of keys"}},
    {"time = 2015-Jan-01", 12, "Month not expected here. Should this be a quoted time string?", {}},
    {"host regex '('", 14, "invalid regular expression", {}}, // refused when the rule is compiled
    {"not port = 1", 4, "expected unnamed-rule", {"unnamed-rule"}},
    {"port = 0x", 9, "expected a hexadecimal digit", {"a hexadecimal digit"}},
};

class RuleErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RuleErrors, PositionExpectedAndMessage)
{
    Fixture f;
    Language const& fixed = f.lang;
    ErrorCase const& c = GetParam();
    try {
        parseRule(fixed, c.rule);
        FAIL() << "parsed: " << c.rule;
    } catch (RuleParserError const& e) {
        EXPECT_EQ(e.pos, c.pos) << c.rule;
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.rule << " -> " << e.what();
        EXPECT_EQ(e.expected, c.expected) << c.rule;
        EXPECT_EQ(e.code(), 0);
        nlohmann::json j = e;
        EXPECT_EQ(j.size(), 3u);
        EXPECT_EQ(j["pos"], c.pos);
        EXPECT_EQ(j["message"], e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RuleErrors, ::testing::ValuesIn(errorCases));

TEST(RuleErrors, LongKeyAndEarlierTextNotReportedLater)
{
    Fixture f;
    Language const& fixed = f.lang;
    // A 17-character key fails in the key itself.
    EXPECT_THROW(parseRule(fixed, "abcdefghijklmnopq = 1"), LogicError);
    // The refused span 9-3 leaves text behind; the later error is about the missing operator.
    try {
        parseRule(fixed, "port = 9-3 x");
        FAIL();
    } catch (RuleParserError const& e) {
        EXPECT_STREQ(e.what(), "expected a logical operator");
    }
}

TEST(QueryParser, Clauses)
{
    auto q = QueryParser::parseQuery("select ip.src,ip.dst where ip.proto = 6 group by ip.src order by ip.dst desc");
    ASSERT_TRUE(q.select);
    EXPECT_EQ(q.select->size(), 2u);
    EXPECT_EQ(q.getWhere(), "ip.proto = 6");
    EXPECT_EQ(*q.groupBy, std::vector<std::string>{"ip.src"});
    ASSERT_EQ(q.orderBy->size(), 1u);
    EXPECT_TRUE(q.orderBy->front().descending);
    EXPECT_EQ(QueryParser::parseQuery("select ip.src, count(ip.dst)").getSelect(), "ip.src ,count(ip.dst) ");
    EXPECT_EQ(QueryParser::parseQuery("select count(*)").getSelect(), "count() ");
    EXPECT_EQ(QueryParser::parseQuery("select a where b = 1 order by a").getWhere(), "b = 1 order by a");
    auto w = QueryParser::parseQuery("where ip.src = 1.2.3.4");
    EXPECT_TRUE(w.select && w.select->empty());
    EXPECT_EQ(*w.where, "ip.src = 1.2.3.4");
    EXPECT_FALSE(QueryParser::parseQuery("  ").select);
}

TEST(QueryParser, ErrorTexts)
{
    struct Row {
        char const* query;
        char const* message;
    } const rows[] = {
        {"select", "Syntax error found near column 7, expected field name or function name."},
        {"from a", "Unexpected token found near column 1 near here: rom a"},
        {"select a b", "Syntax error found near column 10, expected where clause, group by clause, or order by clause."},
        {"select count(", "Syntax error found near column 14, expected function argument."},
        {"select a group a", "Syntax error found near column 16, expected 'by'."},
        {"where x = 1 group by a", "Unexpected token found near column 13 near here: roup by a"},
    };
    for (auto const& row : rows) {
        try {
            QueryParser::parseQuery(row.query);
            ADD_FAILURE() << row.query;
        } catch (QueryParseError const& e) {
            EXPECT_STREQ(e.what(), row.message) << row.query;
            EXPECT_EQ(e.module(), "SDK-MSearch");
        }
    }
}

} // namespace
