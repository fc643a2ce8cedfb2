#include "ZtData/Language/Language.h"
#include "ZtData/Rules/NumericCompare.h"
#include "ZtData/Rules/QueryParser.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtData/Rules/TokenValues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <string>

using namespace zt;

namespace {

// ip.src (IPv4), port (UInt16), host (Text), time (TimeT), ip.dst (IPv4), service (UInt8), bin1 (Binary).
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
        add("bin1", ztBinary);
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

// Session: ip.src 10.1.2.3, port 80 and 443, host "Mail.Example.com", time 1000, bin1 empty and
// 0x01 0xff; nothing else.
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
    {"bin1 = hex:", true},                                 // the empty Binary, as values read it
    {"bin1 = hex:01ff", true},
    {"bin1 = hex:02, hex:", true},
    {"bin1 != hex:", false},
    {"bin1 = hex:00", false},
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
    f.put("bin1", "hex:");
    f.put("bin1", "hex:01ff");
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
    {"time = Feb", 7, "Month not expected here. Should this be a quoted time string?", {}},     // a lone month
    {"time = 1000, mar", 13, "Month not expected here. Should this be a quoted time string?", {}}, // after a comma
    {"time = l-Dec", 9, "Month not expected here. Should this be a quoted time string?", {}},   // after an open end
    {"host length 70000", 17, "70000 is out of range for UInt16", {}},       // a length is at most 65535
    {"port count 1-4294967296", 23, "4294967296 is out of range for UInt32", {}}, // not cut to 0
    {"host regex '('", 14, "invalid regular expression", {}}, // refused when the rule is compiled
    {"not port = 1", 4, "expected unnamed-rule", {"unnamed-rule"}},
    {"port = 0x", 9, "expected a hexadecimal digit", {"a hexadecimal digit"}},
    // Binary keys take comparisons only: the text operators are refused where they stand.
    {"bin1 contains hex:01", 5, "invalid operator for key type", {}},
    {"bin1 begins hex:01", 5, "invalid operator for key type", {}},
    {"bin1 ends hex:01", 5, "invalid operator for key type", {}},
    {"bin1 regex hex:01", 5, "invalid operator for key type", {}},
    {"bin1 length 2", 5, "invalid operator for key type", {}},
    {"bin1 = hex:0", 11, "expected a hexadecimal digit", {"a hexadecimal digit"}}, // half a byte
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

// Runs body on a thread with a 128 KiB stack, far smaller than the main thread's.
void onSmallStack(std::function<void()> const& body)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()> const*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

std::string nested(std::string const& open, std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    return text + "port = 80" + std::string(depth, ')');
}

// Parentheses and negations from a client nest only so deep; long chains of operators need no
// stack of their own. All of it runs on a small stack.
TEST(RuleGrammar, NestingIsBoundedAndChainsAreFlat)
{
    Fixture f;
    f.put("port", "80");
    Language const& fixed = f.lang;
    constexpr char const* tooDeep = "Rule nesting deeper than 256 levels";
    struct Row {
        std::string text;
        std::size_t refusedAt; // npos when accepted
        bool match;
    } const rows[] = {
        {nested("(", 256), std::string::npos, true},
        {nested("not(", 256), std::string::npos, true}, // an even number of negations
        {nested("~ (", 255), std::string::npos, false},
        {nested("(", 257), 256, false},
        {nested("not (", 257), 256 * 5 + 4, false},
        {nested("((~(", 100), 85 * 4 + 1, false}, // negations count with plain parentheses
        {std::string(30000, '('), 256, false},
        {std::string(30000, '(') + std::string(30000, ')'), 256, false},
    };
    onSmallStack([&] {
        for (auto const& row : rows) {
            SCOPED_TRACE(row.text.substr(0, 40));
            try {
                auto rule = parseRule(fixed, row.text);
                EXPECT_EQ(row.refusedAt, std::string::npos);
                EXPECT_EQ(rule->match(f.values), row.match);
            } catch (RuleParserError const& e) {
                EXPECT_EQ(e.pos, row.refusedAt);
                EXPECT_STREQ(e.what(), tooDeep);
                EXPECT_TRUE(e.expected.empty());
            }
        }
        // The same through a query's where clause.
        auto query = QueryParser::parseQuery("select port where " + std::string(30000, '('));
        EXPECT_THROW(parseRule(fixed, query.getWhere()), RuleParserError);
        // A chain of operators is not nesting: it parses in the same postfix order as a short one.
        std::string chain = "port = 80";
        for (int i = 0; i < 5000; ++i)
            chain += i % 2 ? " && port = 80" : " || port = 80";
        auto rule = parseRule(fixed, chain);
        std::string const expected = std::string(5001, 'c') + [] {
            std::string ops;
            for (int i = 4999; i >= 0; --i)
                ops += i % 2 ? '&' : '|';
            return ops;
        }();
        EXPECT_EQ(shape(*rule), expected);
    });
}

// A rule from postfix text: t and f a criterion that holds or not, & and, | or, ! not.
RulePtr postfixRule(Fixture& f, std::string const& postfix)
{
    RuleCriteria const yes = parseRule(f.lang, "port = 80")->getCriteria().front();
    RuleCriteria const no = parseRule(f.lang, "port = 81")->getCriteria().front();
    auto rule = std::make_unique<Rule>("", 0);
    for (char c : postfix)
        rule->addCriteria(c == 't' ? yes : c == 'f' ? no
                          : c == '&' ? RuleCriteria(RuleEnums::And)
                          : c == '|' ? RuleCriteria(RuleEnums::Or)
                                     : RuleCriteria(RuleEnums::Not));
    rule->buildRuleTree();
    return rule;
}

// The value of postfix text, evaluated on a stack of its own.
bool postfixValue(std::string const& postfix)
{
    std::vector<bool> stack;
    for (char c : postfix) {
        if (c == 't' || c == 'f') {
            stack.push_back(c == 't');
        } else if (c == '!') {
            stack.back() = !stack.back();
        } else {
            bool const right = stack.back();
            stack.pop_back();
            stack.back() = c == '&' ? stack.back() && right : stack.back() || right;
        }
    }
    return stack.back();
}

// Trees as deep as their number of operators, leaning every way, match on a small stack.
TEST(Rule, DeepTreesMatchWithoutRecursion)
{
    Fixture f;
    f.put("port", "80");
    constexpr std::size_t n = 20000;
    auto repeat = [](std::string const& chunk, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += chunk;
        return out;
    };
    // Each level puts the tree so far left or right of a new leaf, sometimes under a not. In
    // postfix a leaf on the left goes before everything built so far.
    std::string front;
    std::string back = "t";
    uint32_t seed = 777;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        char const leaf = seed & 0x10000 ? 't' : 'f';
        if (seed & 0x40000)
            back += leaf;
        else
            front += leaf;
        back += seed & 0x20000 ? '&' : '|';
        if (seed & 0x80000)
            back += '!';
    }
    std::string const mixed = std::string(front.rbegin(), front.rend()) + back;
    std::string const rows[] = {
        "t" + repeat("t&", n),                      // left-deep and, all true
        "t" + repeat("t&", n) + "f&",               // left-deep, false at the top
        "f" + repeat("f|", n) + "t|",               // left-deep or
        repeat("f", n) + "t" + repeat("|", n),      // right-deep or, true only at the bottom
        repeat("t", n) + "f" + repeat("&", n),      // right-deep and, false only at the bottom
        "t" + repeat("!", n),                       // an even number of nots
        "t" + repeat("!", n + 1),                   // an odd number
        "t" + repeat("!t&", n),                     // nots between left-deep ands
        repeat("t", n) + "t" + repeat("!&", n),     // nots between right-deep ands
        mixed,
    };
    onSmallStack([&] {
        for (std::string const& row : rows) {
            SCOPED_TRACE(row.substr(0, 20) + "... " + std::to_string(row.size()));
            EXPECT_EQ(postfixRule(f, row)->match(f.values), postfixValue(row));
        }
        // Long chains from rule text whose answer is decided only at their bottom, against the
        // evaluation of their list (no tree). Each operand keeps the walk going: false before an
        // or, true before an and.
        for (auto const& [last, expected] : {std::pair{" && port = 80", true}, std::pair{" && port = 81", false}}) {
            std::string chain = "port = 81";
            for (int i = 0; i < 5000; ++i)
                chain += std::string(i % 3 ? " && " : " || ") + ((i + 1) % 3 ? "port = 80" : "port = 81");
            chain += last;
            auto rule = parseRule(f.lang, chain);
            Rule list("", 0);
            for (RuleCriteria const& c : rule->getCriteria())
                list.addCriteria(c);
            ASSERT_TRUE(list.getRuleNodes().empty());
            EXPECT_EQ(list.match(f.values), expected);
            EXPECT_EQ(rule->match(f.values), expected);
        }
    });
}

// The small trees of every shape against their postfix value.
TEST(Rule, TreeMatchAgreesWithPostfixValue)
{
    Fixture f;
    f.put("port", "80");
    char const* const rows[] = {"t", "f", "t!", "f!", "tf&", "tf|", "ft&", "ft|", "tt&!", "ff|!", "tf!&",
                                "tft&|", "ftf|&", "tf&t|!", "ft!&t!|", "tf|ft|&!", "t!!!", "tt!!&!f|"};
    for (char const* row : rows)
        EXPECT_EQ(postfixRule(f, row)->match(f.values), postfixValue(row)) << row;
}

// An open end of a length range is open for every length: an open start stays below every length
// (text has no lowest value to take its place).
TEST(RuleGrammar, OpenEndsOfLengthRanges)
{
    struct Row {
        char const* key;
        char const* value;
        char const* rule;
        bool expected;
    } const rows[] = {
        {"host", "", "host length l-10", true},
        {"host", "abcde", "host length l-10", true},
        {"host", "abcdefghij", "host length l-10", true},
        {"host", "abcdefghijk", "host length l-10", false},
        {"host", "", "host length 3-u", false},
        {"host", "abcde", "host length 3-u", true},
        {"host", "abcdefghij", "host length 3-u", true},
        {"host", "abcdefghijk", "host length 3-u", true},
    };
    for (auto const& row : rows) {
        Fixture f;
        f.put(row.key, row.value);
        EXPECT_EQ(parseRule(f.lang, row.rule)->match(f.values), row.expected) << row.rule << " on '" << row.value << "'";
    }
}

// A length is compared as UInt16 and a count as UInt32, so their numbers take those formats.
TEST(RuleGrammar, LengthAndCountRangesTakeTheirFormats)
{
    Fixture f;
    f.add("size", ztUInt32);
    Language const& fixed = f.lang;
    struct Row {
        char const* text;
        ZtVariantFormat start;
        ZtVariantFormat stop;
    } const rows[] = {
        {"host length 3-10", ztUInt16, ztUInt16},
        {"host length 65535", ztUInt16, ztUInt16},
        {"host length l-10", ztLowerBound, ztUInt16},
        {"host length 3-u", ztUInt16, ztUpperBound},
        {"port count 2-5", ztUInt32, ztUInt32},
        {"port ucount 4294967295", ztUInt32, ztUInt32},
        {"size count 7", ztUInt32, ztUInt32}, // on a UInt32 key as well
        {"port = 70000", ztUInt64, ztUInt64}, // other comparisons keep the number as written
    };
    for (auto const& row : rows) {
        auto rule = parseRule(fixed, row.text);
        Range const& range = rule->getCriteria().front().getRanges().front();
        EXPECT_EQ(range.start().format(), row.start) << row.text;
        EXPECT_EQ(range.stop().format(), row.stop) << row.text;
    }
}

// A key of undefined format takes the format of its first use for the rest of the rule, with a
// fixed language as with a growing one; only the growing language keeps it.
TEST(RuleGrammar, InferredFormatHoldsForTheWholeRule)
{
    Fixture f;
    f.add("undef", ztUndefined);
    Language const& fixed = f.lang;
    auto rule = parseRule(fixed, "undef = 5 && undef = 7");
    for (auto const& c : rule->getCriteria()) {
        if (c.type() == RuleEnums::Criterion) {
            EXPECT_EQ(c.lhsKeyTokens().front()->format(), ztUInt64);
        }
    }
    EXPECT_EQ(f.lang.getToken(LanguageKey("undef"))->format(), ztUndefined);
    try {
        parseRule(fixed, "undef = 5 && undef = 'x'");
        ADD_FAILURE();
    } catch (RuleParserError const& e) {
        EXPECT_EQ(e.pos, 21u); // a number is required now
    }
    // With the growing language the language learns the format too.
    Language growing(f.lang);
    EXPECT_THROW(parseRule(growing, "undef = 5 && undef = 'x'"), RuleParserError);
    EXPECT_EQ(growing.getToken(LanguageKey("undef"))->format(), ztUInt64);
    EXPECT_NO_THROW(parseRule(growing, "fresh contains 'a' && fresh = 'b'"));
    EXPECT_EQ(growing.getToken(LanguageKey("fresh"))->format(), ztText);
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

// Quoted text in a where clause is a value, never the keyword that ends the clause.
TEST(QueryParser, GroupByInsideQuotesBelongsToTheWhereText)
{
    Fixture f;
    Language const& fixed = f.lang;
    struct Row {
        char const* query;
        char const* where;
        bool grouped;
    } const rows[] = {
        {"select host where host contains 'group by' group by host", "host contains 'group by'", true},
        {"select host where host = \"x GROUP BY y\"", "host = \"x GROUP BY y\"", false},
        {"select host where host = 'it\\'s group by' group by host", "host = 'it\\'s group by'", true},
        {"select host where host = 'a\"b' || host = \"group by\" group by host", "host = 'a\"b' || host = \"group by\"", true},
        {"where host begins 'group by'", "host begins 'group by'", false},
    };
    for (auto const& row : rows) {
        auto query = QueryParser::parseQuery(row.query);
        EXPECT_EQ(query.getWhere(), row.where) << row.query;
        EXPECT_EQ(query.groupBy.has_value(), row.grouped) << row.query;
        EXPECT_NO_THROW(parseRule(fixed, query.getWhere())) << row.query;
    }
    // An unterminated quote keeps the rest as where text, which the rule parser then refuses.
    auto open = QueryParser::parseQuery("select host where host = 'x group by host");
    EXPECT_EQ(open.getWhere(), "host = 'x group by host");
    EXPECT_FALSE(open.groupBy);
    EXPECT_THROW(parseRule(fixed, open.getWhere()), RuleParserError);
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
