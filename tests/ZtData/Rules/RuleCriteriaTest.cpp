#include "ZtData/Rules/RuleCriteria.h"
#include "RuleTestValues.h"

#include "ZtCore/Exception.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Rules/TokenValues.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace zt;

namespace {

using test::marker;
using test::text;
constexpr auto criteriaU64 = test::typed<uint64, ztUInt64>;

struct CriteriaKeys {
    Language lang;
    LanguageTokenPtr add(char const* name, ZtVariantFormat f)
    {
        return lang.addToken(LanguageKey(name), f, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                             LanguageToken::none, 1.0, 256);
    }
};

// Message of the refusal of a criterion on a key of the format; empty when accepted.
std::string criteriaRefusal(ZtVariantFormat format, RuleEnums::CompareType op, RuleCriteria::Ranges ranges, bool* singletons)
{
    CriteriaKeys k;
    ConstLanguageTokenPtr key = k.add("k", format);
    try {
        RuleCriteria c(key, op, std::move(ranges));
        *singletons = c.singletons();
        return "";
    } catch (Exception const& e) {
        return e.what();
    }
}

TEST(RuleCriteria, Validation)
{
    Variant const L = marker(ztLowerBound);
    struct Row {
        ZtVariantFormat key;
        RuleEnums::CompareType op;
        RuleCriteria::Ranges ranges;
        char const* message; // "" when accepted
        bool singletons;     // when accepted
    } const rows[] = {
        {ztUInt16, RuleEnums::Exists, {Range(criteriaU64(1))}, "range not permitted for unary operation", false},
        {ztUInt16, RuleEnums::Exists, {}, "", true},
        {ztUInt16, RuleEnums::NotExists, {}, "", true},
        {ztUInt16, RuleEnums::Equal, {}, "range required for binary operation", false},
        {ztUInt32, RuleEnums::Contains, {Range(text("a"))}, "comparison type requires text key format", false},
        {ztBinary, RuleEnums::Contains, {Range(text("a"))}, "comparison type requires text key format", false},
        {ztText, RuleEnums::Length, {Range(text("a"))}, "operation requires unsigned integer type", false},
        {ztText, RuleEnums::Length, {Range(L, criteriaU64(10))}, "", false},
        {ztUInt16, RuleEnums::Count, {Range(Variant(1.5, ztFloat64))}, "operation requires unsigned integer type", false},
        {ztText, RuleEnums::Count, {Range(criteriaU64(2))}, "", true},     // counts need no key format
        {ztText, RuleEnums::CountUnique, {Range(Variant(int64(2), ztInt64))}, "operation requires unsigned integer type", false},
        {ztIPv4, RuleEnums::Equal, {Range(text("a"))}, "operation requires keys and ranges to have compatible formats", false},
        {ztUInt16, RuleEnums::Equal, {Range(criteriaU64(70000))}, "", true},
        {ztTimeT, RuleEnums::Greater, {Range(Variant(ztrtp_{ztNow, 0}))}, "", true},
        {ztUInt16, RuleEnums::Equal, {Range(criteriaU64(1)), Range(text("a"))}, "inconsistent range formats", false},
        {ztUInt16, RuleEnums::Equal, {Range(criteriaU64(1)), Range(criteriaU64(5)), Range(criteriaU64(9))}, "", true},
        {ztUInt16, RuleEnums::Equal, {Range(criteriaU64(1)), Range(criteriaU64(5), criteriaU64(7))}, "", false},
        {ztUInt16, RuleEnums::Equal, {Range(criteriaU64(5), criteriaU64(7)), Range(criteriaU64(1))}, "", false}, // sorted first
    };
    for (auto const& row : rows) {
        bool singletons = false;
        EXPECT_EQ(criteriaRefusal(row.key, row.op, row.ranges, &singletons), row.message) << row.key << " " << row.op;
        if (*row.message == 0) {
            EXPECT_EQ(singletons, row.singletons) << row.key << " " << row.op;
        }
    }
}

TEST(RuleCriteria, UndefinedKeyTakesInferredFormatOnItsOwnCopy)
{
    Variant const L = marker(ztLowerBound);
    struct Row {
        RuleEnums::CompareType op;
        RuleCriteria::Ranges ranges;
        ZtVariantFormat expected;
    } const rows[] = {
        {RuleEnums::Contains, {Range(text("a"))}, ztText},
        {RuleEnums::Equal, {Range(criteriaU64(1))}, ztUInt64},
        {RuleEnums::Less, {Range(L, Variant(uint16(3), ztUInt16))}, ztUInt16}, // a marker start: the stop's format
        {RuleEnums::Exists, {}, ztUndefined},
    };
    for (auto const& row : rows) {
        CriteriaKeys k;
        LanguageTokenPtr key = k.add("k", ztUndefined);
        RuleCriteria const c(key, row.op, row.ranges);
        EXPECT_EQ(c.lhsKeyTokens().front()->format(), row.expected) << row.op;
        EXPECT_EQ(key->format(), ztUndefined); // the language's token is not written
    }
    // An undefined key standing for other keys cannot be given a format: refused, not asserted.
    CriteriaKeys k;
    LanguageTokenPtr group = k.add("g", ztUndefined);
    group->addAlias(k.add("a", ztUInt16));
    EXPECT_THROW(RuleCriteria(group, RuleEnums::Equal, RuleCriteria::Ranges{Range(criteriaU64(1))}), ArgumentError);
}

TEST(RuleCriteria, AliasesReplaceTheKey)
{
    CriteriaKeys k;
    auto a = k.add("a", ztUInt16);
    auto b = k.add("b", ztUInt16);
    auto group = k.add("g", ztUInt16);
    group->addAlias(a);
    group->addAlias(b);
    RuleCriteria const c(ConstLanguageTokenPtr(group), RuleEnums::Equal, RuleCriteria::Ranges{Range(criteriaU64(1))});
    ASSERT_EQ(c.lhsKeyTokens().size(), 2u);
    EXPECT_EQ(c.lhsKeyTokens()[0], a);
    EXPECT_EQ(c.lhsKeyTokens()[1], b);
    EXPECT_EQ(c.lhs().ids()[0], a->id());
    EXPECT_EQ(c.lhs().ids()[1], b->id());
    EXPECT_FALSE(c.lhs().single());
    EXPECT_TRUE(hasLhsKey(c, LanguageKey("b")));
    EXPECT_FALSE(hasLhsKey(c, LanguageKey("g")));
}

TEST(RuleCriteria, EndsRangesSortByReversedText)
{
    RuleCriteria const c(RuleEnums::Ends, RuleCriteria::Ranges{Range(text("xa")), Range(text("ab")), Range(text("b"))});
    std::vector<std::string> order;
    for (Range const& r : c.getRanges())
        order.push_back(as<std::string>(r.start()));
    EXPECT_EQ(order, (std::vector<std::string>{"xa", "b", "ab"}));
}

TEST(RuleCriteria, KeyAgainstKeysChecksTheExpectedFormat)
{
    CriteriaKeys k;
    ConstLanguageTokenPtr host = k.add("host", ztText);
    ConstLanguageTokenPtr size = k.add("size", ztUInt32);
    ConstLanguageTokenPtr addr = k.add("addr", ztIPv4);
    try {
        RuleCriteria(host, RuleEnums::Count, RuleCriteria::Keys{host});
        ADD_FAILURE();
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), "comparison of keys with incompatible formats");
    }
    EXPECT_NO_THROW(RuleCriteria(host, RuleEnums::Count, RuleCriteria::Keys{size})); // a count against a number
    EXPECT_THROW(RuleCriteria(size, RuleEnums::Equal, RuleCriteria::Keys{addr}), ArgumentError);
    RuleCriteria const both(RuleCriteria::Keys{size, host}, RuleEnums::Equal, RuleCriteria::Keys{size});
    EXPECT_EQ(both.lhs().ids().size(), 2u);
}

TEST(RuleCriteria, EqualityListsAnswerAsTheirRangesDo)
{
    // Lists of single integer or IPv4 values are matched through sorted keys, other lists by binary
    // search: the answer must be that of testing every range, for values of the list's format, of
    // other integer widths and of other formats (which once matched any list of two or more
    // values), one at a time and all together.
    using test::typed;
    auto const u8 = typed<uint8, ztUInt8>;
    auto const u16 = typed<uint16, ztUInt16>;
    auto const u32 = typed<uint32, ztUInt32>;
    auto const i8 = typed<int8, ztInt8>;
    auto const i32 = typed<int32, ztInt32>;
    auto const i64 = typed<int64, ztInt64>;
    auto const f64 = typed<float64, ztFloat64>;
    auto const timeT = typed<int64, ztTimeT>;
    auto const ip = [](char const* s) { return Variant(std::string(s), ztIPv4); };
    uint64 const most = std::numeric_limits<uint64>::max();
    struct Row {
        ZtVariantFormat key;
        std::vector<Variant> list;
    } const rows[] = {
        {ztUInt16, {u16(80), u16(443), u16(8080)}},
        {ztUInt16, {criteriaU64(1), criteriaU64(443), criteriaU64(70000)}}, // bounds wider than the key
        {ztUInt16, {criteriaU64(443)}},
        {ztInt32, {i32(-5), i32(0), i32(7)}},
        {ztInt8, {i8(-128), i8(127)}},
        {ztInt64, {i64(-1), i64(1700000000)}},
        {ztTimeT, {timeT(0), timeT(1700000000)}},
        {ztUInt64, {criteriaU64(0), criteriaU64(most)}},
        {ztIPv4, {ip("10.0.0.1"), ip("192.168.1.1")}},
        {ztFloat64, {f64(2.5), f64(7.0)}}, // not keyed
        {ztUInt16, {u16(7)}},
    };
    std::vector<Variant> const pool = {u16(80),    u16(81),        u16(443),      criteriaU64(443),         u32(70000),
                                       criteriaU64(70000), i8(-5),         i32(-5),       i64(-5),          i32(6),
                                       i8(-128),   u8(128),        i64(127),      i64(-1),          criteriaU64(most),
                                       timeT(0),   timeT(1700000000), i64(1700000000), ip("10.0.0.1"), ip("10.0.0.2"),
                                       f64(7.0),   f64(443.0),     f64(2.5),      text("80")};
    for (auto const& row : rows) {
        CriteriaKeys k;
        ConstLanguageTokenPtr key = k.add("k", row.key);
        RuleCriteria::Ranges ranges;
        for (Variant const& v : row.list)
            ranges.emplace_back(v);
        auto const expected = [&](std::vector<Variant const*> const& values, RuleEnums::CompareType op) {
            bool hit = false;
            for (Variant const* v : values)
                for (Range const& range : ranges)
                    hit = hit || range.inbounds(RuleEnums::Equal, *v);
            return op == RuleEnums::Equal ? hit : !hit;
        };
        for (RuleEnums::CompareType op : {RuleEnums::Equal, RuleEnums::NotEqual}) {
            RuleCriteria const c(key, op, ranges);
            ASSERT_TRUE(c.singletons());
            TokenValues values(k.lang, 4);
            std::vector<Variant const*> all;
            for (Variant const& v : pool) {
                values.clear();
                values.add(key->id(), v);
                EXPECT_EQ(c.match(values), expected({&v}, op))
                    << row.key << " " << op << " " << v.format() << " " << as<std::string>(v);
                all.push_back(&v);
            }
            values.clear();
            for (Variant const* v : all)
                values.add(key->id(), *v);
            EXPECT_EQ(c.match(values), expected(all, op)) << row.key << " " << op;
        }
    }
}

TEST(RuleCriteria, OrderAndTextTestsAnswerAsTheirRangesDo)
{
    // Order comparisons over integer, IPv4 or open bounds and text tests are answered from plain
    // copies of the ranges: the answer must be that of asking every range.
    using test::typed;
    auto const u16 = typed<uint16, ztUInt16>;
    auto const i8 = typed<int8, ztInt8>;
    auto const i64 = typed<int64, ztInt64>;
    auto const f64 = typed<float64, ztFloat64>;
    auto const timeT = typed<int64, ztTimeT>;
    auto const ip = [](char const* s) { return Variant(std::string(s), ztIPv4); };
    Variant const L = marker(ztLowerBound);
    Variant const U = marker(ztUpperBound);
    struct Row {
        ZtVariantFormat key;
        std::vector<RuleEnums::CompareType> ops;
        RuleCriteria::Ranges ranges;
    };
    std::vector<RuleEnums::CompareType> const order = {RuleEnums::Greater, RuleEnums::GreaterEqual, RuleEnums::Less,
                                                       RuleEnums::LessEqual, RuleEnums::Equal, RuleEnums::NotEqual};
    std::vector<RuleEnums::CompareType> const texts = {RuleEnums::Contains, RuleEnums::Begins, RuleEnums::Ends};
    Row const rows[] = {
        {ztUInt16, order, {Range(criteriaU64(10), criteriaU64(20))}},
        {ztUInt16, order, {Range(criteriaU64(10), criteriaU64(20)), Range(criteriaU64(30), U), Range(criteriaU64(5))}},
        {ztInt64, order, {Range(L, i64(-3)), Range(i64(0), i64(2))}},
        {ztTimeT, order, {Range(timeT(100), timeT(200))}},
        {ztIPv4, order, {Range(ip("10.0.0.0"), ip("10.0.255.255")), Range(ip("192.168.1.1"))}},
        {ztFloat64, order, {Range(f64(-1.5), f64(2.5))}}, // kept to the ranges
        {ztText, texts, {Range(text("Site"))}},
        {ztText, texts, {Range(text(""))}},
        {ztText, {RuleEnums::Contains}, {Range(text("xample")), Range(text("\xC3\xA9t\xC3\xA9")), Range(text("ORG"))}},
    };
    std::vector<Variant> const pool = {u16(0),        u16(10),          u16(15),        u16(25),         u16(30),
                                       criteriaU64(70000),    i8(-128),         i8(-3),         i64(-4),         i64(2),
                                       i64(-1),       timeT(150),       timeT(99),      f64(2.5),        f64(10.0),
                                       ip("10.0.3.4"), ip("10.1.0.0"),  ip("192.168.1.1"), text(""),      text("site"),
                                       text("A SITE"), text("www.example.org"), text("\xC3\xA9T\xC3\xA9"), text("sit")};
    for (auto const& row : rows) {
        CriteriaKeys k;
        ConstLanguageTokenPtr key = k.add("k", row.key);
        for (RuleEnums::CompareType op : row.ops) {
            RuleCriteria const c(key, op, row.ranges);
            TokenValues values(k.lang, 4);
            for (Variant const& v : pool) {
                // Text tests refuse other formats; both answers must then be refusals.
                bool const textOp = op == RuleEnums::Contains || op == RuleEnums::Begins || op == RuleEnums::Ends;
                if (textOp && v.format() != ztText)
                    continue;
                bool hit = false;
                for (Range const& range : c.getRanges()) {
                    bool const equality = op == RuleEnums::Equal || op == RuleEnums::NotEqual;
                    hit = hit || (op == RuleEnums::Begins ? v.begins(range.start())
                                  : op == RuleEnums::Ends ? v.ends(range.start())
                                                          : range.inbounds(equality ? RuleEnums::Equal : op, v));
                }
                values.clear();
                values.add(key->id(), v);
                EXPECT_EQ(c.match(values), op == RuleEnums::NotEqual ? !hit : hit)
                    << row.key << " " << op << " " << v.format() << " " << as<std::string>(v);
            }
        }
    }
}

} // namespace

TEST(RuleCriteria, TextListsMatchWhenOneOfTheirTextsDoes)
{
    // A list of texts holds for a value exactly when one of its texts holds alone (for != when all
    // do), whatever order the list keeps: mixed case, bytes of 0x80 and above (which order one way
    // as signed and another as unsigned), texts that are prefixes or suffixes of one another, and
    // the empty text.
    std::vector<char const*> const table = {
        "", "a", "A", "ab", "aB", "abc", "b", "B", "Z", "_", "\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3", "\xA9", "\x7F",
        "\xFF",
    };
    std::vector<char const*> const samples = {
        "",   "a",   "A",   "ac",  "AbX", "xab", "XaB", "b",    "xb",   "zB", "_z", "z_",  "\xC3\xA9",
        "\xC3\xA9tE", "T\xC3\xA9", "\xC3\xA9T\xC3\xA9", "\xA9\xC3", "\x7F", "a\xFF", "\xFF" "a", "AB\xC3\xA9",
    };
    std::vector<std::vector<std::size_t>> lists = {{}};
    for (std::size_t i = 0; i < table.size(); ++i)
        lists.front().push_back(i);
    for (std::size_t i = 0; i < table.size(); ++i)
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            lists.push_back({i, j});
            for (std::size_t l = j + 1; l < table.size(); ++l)
                lists.push_back({i, j, l});
        }
    // Longer lists, which are searched by their order rather than walked.
    for (std::size_t length = 5; length <= 9; ++length)
        for (std::size_t first = 0; first < table.size(); ++first) {
            lists.emplace_back();
            for (std::size_t i = 0; i < length; ++i)
                lists.back().push_back((first + i) % table.size());
        }
    CriteriaKeys k;
    ConstLanguageTokenPtr key = k.add("k", ztText);
    TokenValues values(k.lang, 4);
    auto const matches = [&](RuleCriteria const& c, char const* sample) {
        Variant const value = text(sample); // the table holds a pointer to it
        values.clear();
        values.add(key->id(), value);
        return c.match(values);
    };
    for (RuleEnums::CompareType op :
         {RuleEnums::Begins, RuleEnums::Ends, RuleEnums::Contains, RuleEnums::Equal, RuleEnums::NotEqual}) {
        std::vector<RuleCriteria> singles;
        for (char const* t : table)
            singles.emplace_back(key, op, RuleCriteria::Ranges{Range(text(t))});
        for (auto const& list : lists) {
            RuleCriteria::Ranges ranges;
            std::string shown;
            for (std::size_t i : list) {
                ranges.emplace_back(text(table[i]));
                shown += std::string(" '") + table[i] + "'";
            }
            RuleCriteria const c(key, op, ranges);
            for (char const* sample : samples) {
                bool expected = op == RuleEnums::NotEqual;
                for (std::size_t i : list)
                    expected = op == RuleEnums::NotEqual ? expected && matches(singles[i], sample)
                                                         : expected || matches(singles[i], sample);
                EXPECT_EQ(matches(c, sample), expected) << op << shown << " against '" << sample << "'";
            }
        }
    }
}

TEST(RuleCriteria, CountsAnswerAsTheirRangesDo)
{
    // Counts of integer bounds are answered from plain keys: the answer must be that of asking every
    // range with the count as a UInt32 value; a unique count of no values never matches.
    using test::typed;
    auto const u8 = typed<uint8, ztUInt8>;
    auto const u32 = typed<uint32, ztUInt32>;
    auto const f64 = typed<float64, ztFloat64>;
    Variant const L = marker(ztLowerBound);
    Variant const U = marker(ztUpperBound);
    RuleCriteria::Ranges const rows[] = {
        {Range(criteriaU64(3))},
        {Range(u8(0))},
        {Range(u8(2)), Range(criteriaU64(5)), Range(u32(1))},
        {Range(criteriaU64(2), criteriaU64(4))},
        {Range(L, criteriaU64(1)), Range(criteriaU64(5), U)},
        {Range(criteriaU64(4294967296))}, // above every UInt32 count
        {Range(criteriaU64(1)), Range(f64(3.0))}, // kept to the ranges
    };
    CriteriaKeys k;
    ConstLanguageTokenPtr key = k.add("k", ztText);
    std::vector<Variant> const names = {text("v0"), text("v1"), text("v2"), text("v3"), text("v4"), text("v5")};
    for (auto const& ranges : rows) {
        for (RuleEnums::CompareType op : {RuleEnums::Count, RuleEnums::CountUnique}) {
            RuleCriteria const c(key, op, ranges);
            TokenValues values(k.lang, 4);
            for (std::size_t n = 0; n <= names.size(); ++n) {
                values.clear();
                for (std::size_t i = 0; i < n; ++i)
                    values.add(key->id(), names[i]);
                if (op == RuleEnums::CountUnique && n > 0)
                    values.add(key->id(), names.front()); // counted once
                bool hit = false;
                for (Range const& range : ranges)
                    hit = hit || range.inbounds(RuleEnums::Equal, Variant(static_cast<uint32>(n)));
                if (op == RuleEnums::CountUnique && n == 0)
                    hit = false;
                EXPECT_EQ(c.match(values), hit)
                    << op << " of " << n << " against " << as<std::string>(ranges.front().start());
            }
        }
    }
}
