#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Exception.h"

#include <boost/numeric/conversion/cast.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using zt::Variant;

namespace {

bool allValueBytesZero(Variant const& v)
{
    ZtValue const& value = v.getZtValue();
    for (uint8_t b : value.bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

std::string bytesOf(Variant const& v)
{
    return std::string(reinterpret_cast<char const*>(v.cbegin()), v.size());
}

} // namespace

TEST(VariantModel, RecordLayoutIsFixed)
{
    EXPECT_EQ(sizeof(ZtVariant), 260u);
    EXPECT_EQ(sizeof(Variant), 260u);
    EXPECT_EQ(offsetof(ZtVariant, value), 4u);
    EXPECT_EQ(Variant::getMemUsage(), 268u);
}

TEST(VariantModel, DefaultIsUndefinedAndZero)
{
    Variant const v;
    EXPECT_TRUE(v.isUndefined());
    EXPECT_EQ(v.size(), 0);
    EXPECT_TRUE(allValueBytesZero(v));
}

TEST(VariantModel, InlineAndExtendedStorageCopyIndependently)
{
    for (std::size_t length : {std::size_t(256), std::size_t(257), std::size_t(1000)}) {
        SCOPED_TRACE(length);
        std::string const text(length, 'x');
        Variant original;
        original.setText(text);
        bool const extended = length > ztVariantMaxSize;
        EXPECT_EQ(original.cbegin() == original.getZtValue().bytes, !extended);

        Variant copy(original);
        Variant assigned;
        assigned.setText(std::string(700, 'y'));
        assigned = original;
        original[0] = 'Z';
        for (Variant const* v : {&copy, &assigned}) {
            EXPECT_EQ(bytesOf(*v), text);
            EXPECT_EQ(v->format(), ztText);
            if (extended) {
                EXPECT_NE(v->cbegin(), original.cbegin());
            }
        }
        Variant moved(std::move(copy));
        EXPECT_EQ(bytesOf(moved), text);
        EXPECT_TRUE(copy.isUndefined());
    }
}

TEST(VariantModel, TextIsCutAt65535Bytes)
{
    std::string const text(70000, 'a');
    Variant v;
    EXPECT_EQ(v.setText(text), 65535u);
    EXPECT_EQ(v.size(), 65535);
}

TEST(VariantModel, ExtendedBufferIsReusedUntilOutgrown)
{
    Variant v;
    v.setText(std::string(1000, 't'));
    uint8_t const* buffer = v.cbegin();
    EXPECT_EQ(v.setBinary(std::string(300, 'b')), 300u);
    EXPECT_EQ(v.cbegin(), buffer);
    EXPECT_EQ(v.format(), ztBinary);
    v.setBinary(std::string(1200, 'c'));
    EXPECT_EQ(bytesOf(v), std::string(1200, 'c'));
    // Shrinking to inline and to a fixed-size value releases the buffer (checked by the sanitizer build).
    v.setText(std::string(10, 's'));
    EXPECT_EQ(v.cbegin(), v.getZtValue().bytes);
    v.setText(std::string(400, 's'));
    v.setUInt32(7);
    EXPECT_EQ(v.size(), 4);
    EXPECT_EQ(v.getUInt32(), 7u);
}

TEST(VariantModel, SettingTextFromItsOwnBytesIsSafe)
{
    Variant v;
    v.setText(std::string(300, 'q'));
    v.setText(reinterpret_cast<char const*>(v.cbegin()) + 10, 280);
    EXPECT_EQ(bytesOf(v), std::string(280, 'q'));
}

TEST(VariantModel, FixedSetters)
{
    Variant v;
    v.setMAC(0xABCD001122334455ull);
    EXPECT_EQ(v.format(), ztMAC);
    EXPECT_EQ(v.size(), 8);
    EXPECT_EQ(v.getUInt64(), 0x0011223344550000ull);

    v.setIPv6(zt::uint128(1, 2));
    EXPECT_EQ(v.format(), ztIPv6);
    EXPECT_EQ(v.size(), 16);
    EXPECT_EQ(v.getUInt128(), zt::uint128(1, 2));

    v.setRtp(ztrtp_{ztLatest, 3600});
    EXPECT_EQ(v.size(), 12);
    EXPECT_EQ(v.getRTP().boundary, ztLatest);
    EXPECT_EQ(uint64_t(v.getRTP().seconds), 3600u);

    v.setIPv4Cidr(ztipv4cidr_{0x0A010203, 8});
    EXPECT_EQ(v.size(), 5);
    EXPECT_EQ(uint32_t(v.getIPv4Cidr().address), 0x0A010203u);
    EXPECT_EQ(v.getIPv4Cidr().prefix, 8);

    v = zt::int16(-3);
    EXPECT_EQ(v.format(), ztInt16);
    EXPECT_EQ(v.getInt16(), -3);
}

TEST(VariantModel, DayAndHourRangesAreChecked)
{
    Variant v(zt::uint32(9));
    EXPECT_THROW(v.setHourOfDay(24), zt::Exception);
    EXPECT_THROW(v.setDayOfWeek(static_cast<ZtVariantDays>(7)), zt::Exception);
    EXPECT_EQ(v.format(), ztUInt32);
    EXPECT_EQ(v.getUInt32(), 9u);
    v.setHourOfDay(23);
    EXPECT_EQ(v.format(), ztHourOfDay);
    try {
        v.setHourOfDay(24);
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Invalid hour of day");
        EXPECT_EQ(e.module(), "Utils");
        EXPECT_EQ(e.code(), 1);
    }
}

TEST(VariantModel, TypedConstruction)
{
    Variant const full(zt::uint128(5, 7), ztUInt128);
    EXPECT_EQ(full.getUInt128(), zt::uint128(5, 7));
    Variant const low(zt::uint128(5, 0), ztUInt64);
    EXPECT_EQ(low.format(), ztUInt64);
    EXPECT_EQ(low.getUInt64(), 5u);

    Variant const address(zt::uint32(1), ztIPv4);
    EXPECT_EQ(address.format(), ztIPv4);
    EXPECT_EQ(address.getUInt32(), 1u);

    Variant const letter(zt::uint8(65), ztText);
    EXPECT_EQ(bytesOf(letter), "A");
    Variant const digits(zt::int32(65), ztText);
    EXPECT_EQ(bytesOf(digits), "65");
    Variant const truncated(-1.9, ztInt32);
    EXPECT_EQ(truncated.getInt32(), -1);

    EXPECT_THROW(Variant(zt::int8(-1), ztUInt8), boost::numeric::bad_numeric_cast);
    EXPECT_THROW(Variant(std::numeric_limits<double>::quiet_NaN(), ztInt64), boost::numeric::bad_numeric_cast);
    EXPECT_THROW(Variant(zt::int32(7), ztDayOfWeek), zt::Exception);
    for (ZtVariantFormat format : {ztIPv4, ztBinary, ztMAC}) {
        try {
            Variant(zt::int8(5), format);
            ADD_FAILURE() << "format " << format << " accepted";
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.message(), "Unrecognized value for given format");
        }
    }
}

// A 128-bit number whose high word is set fits only the formats of 128 bits, text and floating
// point; any other format fails with the overflow error instead of keeping the low word.
TEST(VariantModel, WideNumberIsNeverCutToItsLowWord)
{
    zt::uint128 const wide(5, 7);  // 7 * 2^64 + 5
    for (ZtVariantFormat format : {ztUInt64, ztInt64, ztUInt32, ztUInt8, ztIPv4, ztMAC, ztTimeT, ztHourOfDay}) {
        SCOPED_TRACE(format);
        EXPECT_THROW(Variant(wide, format), boost::numeric::positive_overflow);
    }
    EXPECT_EQ(bytesOf(Variant(wide, ztText)), "129127208515966861317");
    EXPECT_EQ(Variant(wide, ztFloat64).getFloat64(), 7 * 18446744073709551616.0 + 5);
    EXPECT_EQ(Variant(wide, ztIPv6).getUInt128(), wide);
    EXPECT_THROW(Variant(zt::uint128(~0ull, ~0ull), ztFloat32), boost::numeric::positive_overflow);
    // A format no number fits stays that error; the low word alone converts as before.
    EXPECT_THROW(Variant(wide, ztBinary), zt::Exception);
    EXPECT_EQ(Variant(zt::uint128(0xC0A80001ull), ztIPv4).getUInt32(), 0xC0A80001u);
    EXPECT_EQ(bytesOf(Variant(zt::uint128(42ull), ztText)), "42");
}

TEST(VariantModel, PushBackStopsAtTheInlineArea)
{
    Variant v;
    v.setText(std::string(255, 'p'));
    v.push_back('!');
    EXPECT_EQ(v.size(), 256);
    EXPECT_EQ(v[255], '!');
    try {
        v.push_back('?');
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Variant push_back does not support extended buffer");
        EXPECT_EQ(e.module(), "Variant");
    }
}

TEST(VariantModel, FormatNames)
{
    EXPECT_EQ(Variant::parseFormatText("ipv6"), ztIPv6);
    EXPECT_EQ(Variant::parseFormatText("UPPERBOUND"), ztUpperBound);
    EXPECT_EQ(Variant::parseFormatText("Undefined"), ztUndefined);
    EXPECT_EQ(Variant::parseFormatText("Int9"), ztUndefined);
    EXPECT_EQ(Variant::getFormatText(ztHourOfDay), "HourOfDay");
    EXPECT_EQ(Variant::getFormatText(ztUndefined), "Undefined");
    for (uint16_t code : {uint16_t(131), uint16_t(140), uint16_t(12)}) {
        try {
            Variant::getFormatText(code);
            ADD_FAILURE() << code;
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.message(), "Invalid Variant format enumeration " + std::to_string(code));
            EXPECT_EQ(e.module(), "Utils");
        }
    }
    EXPECT_EQ(Variant::getNativeSize(ztText), 1);
    EXPECT_EQ(Variant::getNativeSize(ztIPv6), 16);
    EXPECT_EQ(Variant::getNativeSize(ztRtp), 0);
    EXPECT_FALSE(Variant::isNumber(ztTimeT));
    EXPECT_TRUE(Variant::isNumber(ztFloat64));
}

TEST(VariantModel, TooLargeWriteAreaThrows)
{
    ZtVariant record{};
    try {
        zt::variant::GetWriteBuffer(record, 65536);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Variant size is too large: 65536");
    }
}

TEST(VariantModelDeath, ByteAccessOutsideTheValueAsserts)
{
    Variant v;
    v.setText(std::string("ab"));
    EXPECT_DEATH(v[2], "Assert\\(idx < size\\(\\)\\)");
    Variant number(zt::uint32(1));
    EXPECT_DEATH(number[0], "format\\(\\) == ztText");
}
