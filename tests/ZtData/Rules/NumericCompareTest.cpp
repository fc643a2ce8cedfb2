#include "ZtData/Rules/NumericCompare.h"
#include "RuleTestValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace zt;

namespace {

using test::marker;

// The session's value stands on the left; the bound is converted into the left value's type.
TEST(NumericCompare, AcrossFormats)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        Variant a, b;
        bool equal, less, greater;
    } const rows[] = {
        {Variant(uint8(200), ztUInt8), Variant(int8(-1), ztInt8), false, false, true},  // -1 below UInt8
        {Variant(int8(-1), ztInt8), Variant(std::numeric_limits<uint64>::max(), ztUInt64), false, true, false},
        {Variant(int32(1), ztInt32), Variant(1.5, ztFloat64), true, false, false},      // 1.5 truncates to 1
        {Variant(1.5, ztFloat64), Variant(int32(1), ztInt32), false, false, true},      // swapped: no truncation
        {Variant(int32(-1), ztInt32), Variant(-1.9, ztFloat64), true, false, false},    // toward zero
        // The lowest Int64 is representable: it converts and compares equal.
        {Variant(std::numeric_limits<int64>::min(), ztInt64), Variant(-0x1p63, ztFloat64), true, false, false},
        {Variant(int64(0), ztInt64), Variant(-0x1p63, ztFloat64), false, false, true},
        {Variant(int64(0), ztInt64), Variant(0x1p63, ztFloat64), false, true, false},   // above Int64
        {Variant(float32(1), ztFloat32), Variant(1e39, ztFloat64), false, true, false},
        {Variant(float32(1), ztFloat32), Variant(-1e39, ztFloat64), false, false, true},
        {Variant(int64(3), ztInt64), Variant(nan, ztFloat64), false, false, false},     // NaN decides nothing
        {Variant(uint8(3), ztDayOfWeek), Variant(uint8(3), ztUInt8), true, false, false},
        {Variant(int64(100), ztTimeT), Variant(int64(99), ztInt64), false, false, true},
        {Variant(uint16(70), ztUInt16), Variant(uint64(70), ztUInt64), true, false, false},
        {Variant(uint64(1), ztUInt64), Variant(uint128{}, ztUInt128), false, false, false}, // no row: no outcome
        {Variant(std::string("a"), ztText), Variant(std::string("1.2.3.4"), ztIPv4), false, false, false},
        {Variant(std::string("a"), ztText), Variant(std::string("b"), ztText), false, true, false},
        {marker(ztLowerBound), marker(ztLowerBound), true, false, false},
        {marker(ztLowerBound), Variant(int8(-128), ztInt8), false, true, false},
        {marker(ztUpperBound), Variant(std::numeric_limits<uint64>::max(), ztUInt64), false, false, true},
        {Variant(std::string("zzz"), ztText), marker(ztUpperBound), false, true, false},
        {marker(ztUpperBound), marker(ztLowerBound), false, false, true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::to_string(row.a.format()) + " vs " + std::to_string(row.b.format()));
        EXPECT_EQ(numeric_equal(row.a, row.b), row.equal);
        EXPECT_EQ(numeric_less(row.a, row.b), row.less);
        EXPECT_EQ(numeric_greater(row.a, row.b), row.greater);
        EXPECT_EQ(numeric_less_or_equal(row.a, row.b), !row.greater);
        EXPECT_EQ(numeric_greater_or_equal(row.a, row.b), !row.less);
    }
}

TEST(NumericCompare, ConvertNumericVariant)
{
    struct Row {
        ZtVariantFormat target;
        Variant in;
        ZtVariantFormat format; // of the result
        double value;           // of the result, read by the value table
    } const rows[] = {
        {ztUInt8, Variant(int32(300), ztInt32), ztInt32, 300},    // does not fit: unchanged
        {ztUInt8, Variant(int32(-1), ztInt32), ztInt32, -1},
        {ztInt16, Variant(2.7, ztFloat64), ztInt16, 2},           // truncated
        {ztTimeT, Variant(uint32(5), ztUInt32), ztTimeT, 5},
        {ztUInt32, Variant(int64(5), ztTimeT), ztTimeT, 5},       // TimeT sources are never converted
        {ztUInt64, Variant(uint8(4), ztDayOfWeek), ztDayOfWeek, 4},
        {ztInt64, Variant(-0x1p63, ztFloat64), ztInt64, -0x1p63}, // the lowest value converts
        {ztFloat32, Variant(1e39, ztFloat64), ztFloat64, 1e39},
        {ztUInt128, Variant(uint8(1), ztUInt8), ztUInt8, 1},      // no C type: unchanged
    };
    for (auto const& row : rows) {
        Variant const out = convert_numeric_variant(row.target, row.in);
        EXPECT_EQ(out.format(), row.format) << row.target;
        EXPECT_EQ(as<double>(out), row.value) << row.target;
    }
    Variant const largest = convert_numeric_variant(ztFloat32, Variant(std::numeric_limits<double>::max(), ztFloat64));
    EXPECT_EQ(largest.format(), ztFloat32);
    EXPECT_EQ(largest.getFloat32(), std::numeric_limits<float>::max());
    Variant const lowest = convert_numeric_variant(ztFloat32, Variant(std::numeric_limits<double>::lowest(), ztFloat64));
    EXPECT_EQ(lowest.getFloat32(), std::numeric_limits<float>::lowest());
}

TEST(NumericCompare, Compatibility)
{
    EXPECT_TRUE(compatible_formats(ztUInt16, ztFloat64));
    EXPECT_TRUE(compatible_formats(ztTimeT, ztRtp));
    EXPECT_TRUE(compatible_formats(ztText, ztLowerBound));
    EXPECT_FALSE(compatible_formats(ztText, ztBinary));
    EXPECT_FALSE(compatible_formats(ztIPv4, ztUInt32));
    EXPECT_FALSE(compatible_formats(ztRtp, ztUInt32));
}

} // namespace
