#include "ZtData/Rules/Range.h"
#include "RuleTestValues.h"

#include "ZtCore/Exception.h"
#include "ZtData/Rules/NumericCompare.h"

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

using namespace zt;

namespace {

using test::marker;
using test::text;
using test::typed;

Variant const L = marker(ztLowerBound);
Variant const U = marker(ztUpperBound);
constexpr auto u8 = typed<uint8, ztUInt8>;
constexpr auto u16 = typed<uint16, ztUInt16>;
constexpr auto u32 = typed<uint32, ztUInt32>;
constexpr auto rangeU64 = typed<uint64, ztUInt64>;
constexpr auto i8 = typed<int8, ztInt8>;
constexpr auto i32 = typed<int32, ztInt32>;
constexpr auto i64 = typed<int64, ztInt64>;
constexpr auto f32 = typed<float32, ztFloat32>;
constexpr auto f64 = typed<float64, ztFloat64>;
constexpr auto timeT = typed<int64, ztTimeT>;
Variant ip(char const* s)
{
    return Variant(std::string(s), ztIPv4);
}

// The message of the first failure of a range built from start and stop; empty when accepted.
std::string rangeRefusal(Variant const& start, Variant const& stop)
{
    try {
        Range r(start, stop);
        return "";
    } catch (Exception const& e) {
        return e.what();
    }
}

TEST(Range, CheckingSetRefusesInconsistentBounds)
{
    struct Row {
        Variant start, stop;
        char const* message; // "" when accepted
    } const rows[] = {
        {U, u8(1), "Range cannot start with an upper boundary"},
        {u8(1), L, "Range cannot stop with a lower boundary"},
        {L, text("a"), "format has no defined lower bound"},
        {L, U, "format has no defined lower bound"},       // markers have no lowest value
        {text("a"), U, "format has no defined upper bound"},
        {rangeU64(10), f64(2.5), "Range start value must be less than or equal to the stop value"},
        {u8(200), i8(-1), "Range start value must be less than or equal to the stop value"}, // -1 is below UInt8
        {ip("1.2.3.4"), u32(5), "format for Range start and stop values must match or be compatible"},
        {text("a"), ip("1.2.3.4"), "format for Range start and stop values must match or be compatible"},
        {text("b"), text("a"), ""},                         // text is never put in order
        {timeT(5), Variant(ztrtp_{ztNow, 0}), ""},          // temporal formats mix
        {i8(-1), rangeU64(std::numeric_limits<uint64>::max()), ""}, // order across numeric formats
        {L, u16(20), ""},
        {u16(20), U, ""},
        {u16(7), u16(7), ""},
    };
    for (auto const& row : rows)
        EXPECT_EQ(rangeRefusal(row.start, row.stop), row.message) << row.start.format() << "-" << row.stop.format();
}

TEST(Range, SingletonNullAndUncheckedSet)
{
    EXPECT_TRUE(Range().null());
    EXPECT_TRUE(Range(u8(3)).singleton());
    EXPECT_FALSE(Range(u8(3), u8(4)).singleton());
    EXPECT_FALSE(Range(u8(3)).null());
    Range unchecked;
    unchecked.set(u8(9), u8(1), std::nothrow);
    EXPECT_FALSE(unchecked.singleton());
    EXPECT_EQ(unchecked.start(), u8(9));
}

TEST(Range, Inbounds)
{
    Range const span(u16(10), u16(20));
    Range const fromLowest(L, u16(20));
    Range const toHighest(u16(10), U);
    struct Row {
        Range const* range;
        RuleEnums::CompareType op;
        Variant value;
        bool expected;
    } const rows[] = {
        {&span, RuleEnums::Equal, u16(10), true},
        {&span, RuleEnums::Equal, u16(20), true},
        {&span, RuleEnums::Equal, u16(9), false},
        {&span, RuleEnums::Equal, u16(21), false},
        {&span, RuleEnums::Equal, rangeU64(15), true},       // another numeric format
        {&span, RuleEnums::Equal, i8(-1), false},
        {&span, RuleEnums::NotEqual, u16(9), true},
        {&span, RuleEnums::NotEqual, u16(15), false},
        {&span, RuleEnums::Greater, u16(20), false},
        {&span, RuleEnums::Greater, u16(21), true},
        {&span, RuleEnums::Less, u16(10), false},
        {&span, RuleEnums::Less, u16(9), true},
        {&span, RuleEnums::GreaterEqual, u16(10), true},
        {&span, RuleEnums::GreaterEqual, u16(9), false},
        {&span, RuleEnums::LessEqual, u16(20), true},
        {&span, RuleEnums::LessEqual, u16(21), false},
        {&fromLowest, RuleEnums::Equal, i8(-128), true}, // the lowest of the value's own format
        {&fromLowest, RuleEnums::Equal, u16(21), false},
        {&toHighest, RuleEnums::Equal, rangeU64(std::numeric_limits<uint64>::max()), true},
        {&toHighest, RuleEnums::Greater, rangeU64(std::numeric_limits<uint64>::max()), false}, // nothing above the marker
        {&toHighest, RuleEnums::Equal, u16(9), false},
    };
    for (auto const& row : rows)
        EXPECT_EQ(row.range->inbounds(row.op, row.value), row.expected)
            << row.op << " " << row.value.format() << " " << as<std::string>(row.value);
}

// The low bound as a comparison reads it: an open start is the lowest value of the value's format.
Variant resolvedLow(Range const& range, ZtVariantFormat valueFormat)
{
    Variant lowest;
    if (range.start().format() == ztLowerBound && setMinVariant(lowest, valueFormat))
        return lowest;
    return range.start();
}

TEST(Range, LengthAndOpenStartsCompareAsTheirTypedValues)
{
    // The length is compared as a UInt16 value and an open start as the lowest value of the
    // compared value's format, without either being built: the answers must be those of the
    // typed values themselves.
    Range const ranges[] = {Range(rangeU64(3), rangeU64(10)), Range(L, rangeU64(5)),         Range(rangeU64(250), U),
                            Range(u16(0)),          Range(i8(-5), i8(100)),    Range(f64(2.5), f64(7.5)),
                            Range(L, f64(-1.5)),    Range(L, i32(-3)),         Range(L, timeT(100)),
                            Range(L, u8(9)),        Range(rangeU64(70000), U),      Range(f32(0.5), f32(0.75))};
    for (Range const& range : ranges) {
        for (std::size_t n : {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 100, 249, 250, 251, 256, 300, 65535}) {
            Variant const value(std::string(n, 'x'), ztText);
            Variant const size(static_cast<uint16>(n));
            bool const expected = numeric_greater_or_equal(size, resolvedLow(range, ztText)) &&
                                  numeric_less_or_equal(size, range.stop());
            EXPECT_EQ(range.inbounds(RuleEnums::Length, value), expected)
                << n << " in " << as<std::string>(range.start()) << ".." << as<std::string>(range.stop());
        }
    }
    Variant const values[] = {i8(-128),  i8(0),     u8(0),      u8(9),       u16(0),        i32(-2147483647 - 1),
                              i32(-3),   i32(-4),   i64(0),     rangeU64(0),      f64(-1e300),   f32(-3.4e38f),
                              f64(-1.5), timeT(-1), timeT(100), timeT(101), Variant(std::string("10.0.0.1"), ztIPv4)};
    for (Range const& range : ranges) {
        if (range.start().format() != ztLowerBound)
            continue;
        for (Variant const& value : values) {
            Variant const low = resolvedLow(range, value.format());
            std::string const what = as<std::string>(value) + " against " + as<std::string>(range.stop());
            EXPECT_EQ(range.inbounds(RuleEnums::Equal, value),
                      numeric_greater_or_equal(value, low) && numeric_less_or_equal(value, range.stop()))
                << what;
            EXPECT_EQ(range.inbounds(RuleEnums::GreaterEqual, value), numeric_greater_or_equal(value, low)) << what;
            EXPECT_EQ(range.inbounds(RuleEnums::Less, value), numeric_less(value, low)) << what;
        }
    }
}

TEST(Range, TextOperatorsIgnoreAsciiCase)
{
    struct Row {
        char const* bound;
        RuleEnums::CompareType op;
        char const* value;
        bool expected;
    } const rows[] = {
        {"aB", RuleEnums::Contains, "xxAbxx", true},
        {"aB", RuleEnums::Contains, "xxAxBx", false},
        {"ab", RuleEnums::Begins, "ABC", true},
        {"ab", RuleEnums::Begins, "CAB", false},
        {"ab", RuleEnums::Ends, "xAB", true},
        {"ab", RuleEnums::Ends, "ABx", false},
        {"ab", RuleEnums::Regex, "xxABxx", true},     // search anywhere, case-insensitive
        {"^ab$", RuleEnums::Regex, "xxABxx", false},
        {"a.c", RuleEnums::Regex, "ABC", true},
    };
    for (auto const& row : rows)
        EXPECT_EQ(Range(text(row.bound)).inbounds(row.op, text(row.value)), row.expected)
            << row.bound << " " << row.op << " " << row.value;
    EXPECT_FALSE(Range(text("ab")).inbounds(RuleEnums::Regex, u32(7))); // not text: false, no error
    EXPECT_TRUE(Range(u16(3), u16(5)).inbounds(RuleEnums::Length, text("abcd")));
    EXPECT_FALSE(Range(u16(3), u16(5)).inbounds(RuleEnums::Length, text("abcdef")));
    EXPECT_TRUE(Range(L, u16(0)).inbounds(RuleEnums::Length, text("")));
}

TEST(Range, RegexCompiledOnceAndRefusedWhenInvalid)
{
    Range const r(text("a+b"));
    Range const copy = r;
    EXPECT_TRUE(r.inbounds(RuleEnums::Regex, text("xaaab")));
    EXPECT_TRUE(copy.inbounds(RuleEnums::Regex, text("AB")));
    Range bad(text("("));
    EXPECT_THROW(bad.compileRegex(), ArgumentError);
    bad.set(text("a"), text("a"));
    EXPECT_NO_THROW(bad.compileRegex()); // set drops the old pattern
    EXPECT_TRUE(bad.inbounds(RuleEnums::Regex, text("A")));
}

TEST(Range, OperatorsNotEvaluatedHereThrow)
{
    struct Row {
        RuleEnums::CompareType op;
        char const* message;
    } const rows[] = {
        {RuleEnums::Exists, "Rule comparison operator not supported (Exists)"},
        {RuleEnums::NotExists, "Rule comparison operator not supported (!Exists)"},
        {RuleEnums::Count, "Rule comparison operator not supported (Count)"},
        {RuleEnums::CountUnique, "Rule comparison operator not supported (CountUnique)"},
        {RuleEnums::Undefined, "Rule comparison operator not recognized"},
        {static_cast<RuleEnums::CompareType>(3), "Rule comparison operator not recognized"},
    };
    for (auto const& row : rows) {
        try {
            (void)Range(u8(1)).inbounds(row.op, u8(1));
            ADD_FAILURE() << row.message;
        } catch (Exception const& e) {
            EXPECT_STREQ(e.what(), row.message);
            EXPECT_EQ(e.code(), 1);
        }
    }
}

TEST(Range, ToIPv4CIDR)
{
    struct Row {
        char const* start;
        char const* stop;
        bool whole;
        uint8_t prefix;
    } const rows[] = {
        {"10.1.2.0", "10.1.2.255", true, 24},
        {"10.1.0.0", "10.1.255.255", true, 16},
        {"10.0.0.0", "10.255.255.255", true, 8},
        {"10.1.2.3", "10.1.2.3", false, 0},   // a single address is no block
        {"10.1.2.0", "10.1.2.127", false, 0}, // a /25
        {"10.1.2.1", "10.1.2.255", false, 0}, // does not start on the boundary
    };
    for (auto const& row : rows) {
        auto const [whole, block] = Range(ip(row.start), ip(row.stop)).toIPv4CIDR();
        EXPECT_EQ(whole, row.whole) << row.start;
        EXPECT_EQ(block.prefix, row.prefix) << row.start;
        if (whole) {
            EXPECT_EQ(block.begin(), ip(row.start).getUInt32());
        }
    }
    EXPECT_FALSE(Range(u32(1), u32(2)).toIPv4CIDR().first);
}

TEST(Range, Intersects)
{
    struct Row {
        Range a, b;
        bool expected;
    } const rows[] = {
        {Range(u32(1), u32(5)), Range(u32(5), u32(9)), true}, // touching
        {Range(u32(1), u32(4)), Range(u32(5), u32(9)), false},
        {Range(u32(1), u32(9)), Range(u32(3), u32(4)), true}, // contained
        {Range(L, u32(4)), Range(u32(3), U), false}, // start formats differ: a marker against a number
        {Range(ip("0.0.0.1"), ip("0.0.0.9")), Range(u32(1), u32(9)), false}, // formats differ
    };
    for (auto const& row : rows) {
        EXPECT_EQ(row.a.intersects(row.b), row.expected);
        EXPECT_EQ(row.b.intersects(row.a), row.expected);
    }
}

TEST(Range, NumericConvertAndTruncateText)
{
    Range const converted = Range(L, rangeU64(300)).numericConvert(ztUInt16);
    EXPECT_EQ(converted.start().format(), ztUInt16);
    EXPECT_EQ(converted.start().getUInt16(), 0);
    EXPECT_EQ(converted.stop().format(), ztUInt16);
    EXPECT_EQ(converted.stop().getUInt16(), 300);

    Range const textRange(text("a"), text("b"));
    EXPECT_EQ(textRange.numericConvert(ztUInt16), textRange);
    Range const wide(rangeU64(1), rangeU64(2));
    EXPECT_EQ(wide.numericConvert(ztUInt128).start().format(), ztUInt64); // no conversion into UInt128
    // A bound out of the target's reach stays in its own format and keeps its value.
    EXPECT_EQ(Range(rangeU64(1), rangeU64(70000)).numericConvert(ztUInt16).stop().format(), ztUInt64);
    // The extreme doubles a boundary resolves to become the extreme floats.
    Range const floats = Range(L, f64(1)).numericConvert(ztFloat32);
    EXPECT_EQ(floats.start().format(), ztFloat32);
    EXPECT_EQ(floats.start().getFloat32(), std::numeric_limits<float>::lowest());

    Range const cut = Range(text("abcdef"), text("abzzzz")).truncateText(3);
    EXPECT_EQ(as<std::string>(cut.start()), "abc");
    EXPECT_EQ(as<std::string>(cut.stop()), "abz");
    EXPECT_EQ(Range(u32(123456), u32(123457)).truncateText(1).stop().getUInt32(), 123457u); // not text
}

// Equal ranges must hash alike whatever the numeric formats of their bounds.
TEST(Range, EqualityIsExactValueAndAgreesWithHash)
{
    struct Row {
        Range a, b;
        bool equal;
    } const rows[] = {
        {Range(rangeU64(5)), Range(i64(5)), true},
        {Range(u8(5)), Range(timeT(5)), true},
        {Range(f64(5.0)), Range(u32(5)), true},
        {Range(f64(-0.0)), Range(i8(0)), true},
        {Range(f32(0.5f)), Range(f64(0.5)), true},
        {Range(i32(-1)), Range(i64(-1)), true},
        {Range(L, rangeU64(5)), Range(L, i64(5)), true},
        {Range(u16(1), U), Range(rangeU64(1), U), true},
        {Range(text("ab")), Range(text("ab")), true},
        {Range(ip("1.2.3.4")), Range(ip("1.2.3.4")), true},
        {Range(i64(5)), Range(f64(5.7)), false},   // the converting comparison would truncate 5.7
        {Range(f32(0.1f)), Range(f64(0.1)), false}, // different numbers
        {Range(i32(-1)), Range(u32(4294967295u)), false},
        {Range(rangeU64(std::numeric_limits<uint64>::max())), Range(f64(0x1p64)), false},
        {Range(L, rangeU64(5)), Range(rangeU64(0), rangeU64(5)), false}, // a marker equals only itself
        {Range(u32(16909060)), Range(ip("1.2.3.4")), false},
        {Range(text("ab")), Range(text("abc")), false},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << as<std::string>(row.a.start()) << " " << as<std::string>(row.b.start());
        EXPECT_EQ(row.b == row.a, row.equal) << as<std::string>(row.a.start());
        if (row.equal) {
            EXPECT_EQ(hash_value(row.a), hash_value(row.b)) << as<std::string>(row.a.start());
        }
    }
    std::unordered_set<Range, boost::hash<Range>> set{Range(rangeU64(5)), Range(i64(5)), Range(f64(5.0)), Range(rangeU64(6))};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Range, OrderByStartThenStop)
{
    EXPECT_TRUE(Range(u8(1), u8(9)) < Range(u8(2), u8(3)));
    EXPECT_TRUE(Range(u8(1), u8(3)) < Range(u8(1), u8(9)));
    EXPECT_TRUE(Range(L, u8(3)) < Range(u8(0), u8(1)));
    EXPECT_FALSE(Range(u8(1)) < Range(u8(1)));
}

} // namespace
