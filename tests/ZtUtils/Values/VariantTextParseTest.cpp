#include "ZtUtils/Values/Variant.h"

#include "support/TestSupport.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using zt::Variant;

namespace {

std::string variantText(Variant const& v)
{
    return zt::as<std::string>(v);
}

Variant parsed(std::string const& input, ZtVariantFormat format)
{
    Variant v;
    EXPECT_TRUE(v.parseString(input.data(), input.size(), format)) << input;
    return v;
}

struct RoundTrip
{
    ZtVariantFormat format;
    char const* input;
    char const* text;  // the value's text form
    bool textParsesBack;
};

// clang-format off
RoundTrip const roundTrips[] = {
    {ztInt8, "-128", "-128", true},                    // lowest signed byte, printed as a number
    {ztInt8, "+12", "12", true},                       // optional plus sign
    {ztUInt8, "0xFF", "255", true},                    // hexadecimal unsigned
    {ztUInt8, "0Xff", "255", true},                    // either letter case of the prefix
    {ztInt16, "-32768", "-32768", true},
    {ztUInt16, "65535", "65535", true},
    {ztInt32, "-2147483648", "-2147483648", true},
    {ztUInt32, "0x7fffffff", "2147483647", true},
    {ztInt64, "-9223372036854775808", "-9223372036854775808", true},
    {ztUInt64, "18446744073709551615", "18446744073709551615", true},
    {ztFloat32, "3.14159265", "3.14159", false},       // 6 significant digits: the rest is lost
    {ztFloat32, "-0.25", "-0.25", true},
    {ztFloat64, "0.1", "0.1", true},
    {ztFloat64, "1e20", "1e+20", true},
    {ztFloat64, "-inf", "-inf", true},
    {ztTimeT, "0", "1970-Jan-01 00:00:00", true},      // plain seconds
    {ztTimeT, "2024-01-31 23:59:59", "2024-Jan-31 23:59:59", true},
    {ztTimeT, "2024-01-31", "2024-Jan-31 00:00:00", true}, // date alone gets midnight
    {ztDayOfWeek, "6", "Saturday", false},             // the name is not read back
    {ztHourOfDay, "23", "23", true},
    {ztBinary, "hex:00AbFF", "hex:00abff", true},
    {ztBinary, "HEX:", "hex:", true},                  // the empty Binary
    {ztText, "Hello world", "Hello world", true},
    {ztIPv4, "192.168.0.1", "192.168.0.1", true},
    {ztIPv4, "3232235521", "192.168.0.1", true},       // a number is an address too
    {ztIPv6, "::1", "::1", true},
    {ztIPv6, "fe80::1", "FE80::1", true},
    {ztIPv6, "1:0:2:0:0:3:0:0", "1::2:0:0:3:0:0", true}, // the first zero run is compressed
    {ztIPv6, "::ffff:1.2.3.4", "::FFFF:102:304", true},
    {ztMAC, "00:00:00:5e:00:53", "00:00:00:5E:00:53", true},
    {ztRtp, "rtp(latest, 1h)", "rtp(latest,3600s)", true},
    {ztRtp, " rtp ( now , 90s ) ", "rtp(now,90s)", true},
    {ztLowerBound, "L", "l", true},
    {ztUpperBound, "u", "u", true},
};
// clang-format on

void PrintTo(RoundTrip const& row, std::ostream* os)
{
    *os << "format " << row.format << " '" << row.input << "'";
}

class VariantRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

} // namespace

TEST_P(VariantRoundTrip, ParseTextParse)
{
    RoundTrip const& row = GetParam();
    Variant const first = parsed(row.input, row.format);
    EXPECT_EQ(first.format(), row.format);
    EXPECT_EQ(variantText(first), row.text);
    if (row.textParsesBack) {
        Variant const second = parsed(row.text, row.format);
        EXPECT_EQ(second.format(), row.format);
        EXPECT_EQ(second.compare(first), 0);
        EXPECT_EQ(variantText(second), row.text);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, VariantRoundTrip, ::testing::ValuesIn(roundTrips));

TEST(VariantGuess, FirstAcceptingFormatWins)
{
    struct Row
    {
        char const* input;
        ZtVariantFormat format;
        char const* text;
    };
    // clang-format off
    Row const rows[] = {
        {"42", ztUInt64, "42"},
        {"-42", ztInt64, "-42"},
        {"4.2", ztFloat64, "4.2"},
        {"inf", ztFloat64, "inf"},
        {"NaN", ztFloat64, "nan"},
        {"rtp(earliest,3600s)", ztRtp, "rtp(earliest,3600s)"},
        {"2024-01-31 10:00:00", ztTimeT, "2024-Jan-31 10:00:00"},
        {"10.0.0.1", ztIPv4, "10.0.0.1"},
        {"::1", ztIPv6, "::1"},
        {"00:11:22:33:44:55", ztMAC, "00:11:22:33:44:55"},
        {"hex:00", ztBinary, "hex:00"},
        {"hex:", ztBinary, "hex:"},       // the empty Binary
        {"hello", ztText, "hello"},       // a plain word
        {"", ztText, ""},                 // nothing accepts an empty text
        {"42 apples", ztText, "42 apples"},
    };
    // clang-format on
    for (Row const& row : rows) {
        SCOPED_TRACE(row.input);
        Variant const guessed(std::string(row.input), true);
        EXPECT_EQ(guessed.format(), row.format);
        EXPECT_EQ(variantText(guessed), row.text);
        // The text reads back as the same value, guessing again.
        Variant const again(variantText(guessed), true);
        EXPECT_EQ(again.format(), row.format);
        EXPECT_EQ(again.compare(guessed), 0);
    }
    Variant const plain(std::string("42"), false);
    EXPECT_EQ(plain.format(), ztText);
    // A text beyond the 16-bit length is cut, not wrapped around to its first 4464 bytes.
    Variant const huge(std::string(70000, 'w'), ztText);
    EXPECT_EQ(huge.size(), 65535);
}

TEST(VariantParse, RejectedTexts)
{
    struct Row
    {
        ZtVariantFormat format;
        char const* input;
    };
    // clang-format off
    Row const rows[] = {
        {ztUInt8, "256"},          // out of range
        {ztUInt8, "-1"},           // sign on an unsigned format
        {ztInt8, "128"},
        {ztInt32, ""},             // empty
        {ztInt32, "12x"},          // trailing characters
        {ztInt32, " 12"},          // no white space skipped
        {ztUInt32, "0x"},          // prefix without digits
        {ztDayOfWeek, "7"},
        {ztHourOfDay, "24"},
        {ztBinary, "hex"},         // no prefix
        {ztBinary, "HEX:0"},       // odd digit count
        {ztBinary, "hex:zz"},
        {ztUInt128, "1"},          // never read from text
        {ztIPv4CIDR, "10.0.0.0/8"},
        {ztUndefined, "1"},
        {ztUpperBound, "up"},
        {ztIPv4, "256.1.1.1"},
        {ztIPv6, "1::2::3"},
        {ztMAC, "00:11:22:33:44"},
        {ztRtp, "rtp(now, 1h 30m)"},
        {ztFloat64, "1.5.2"},
        {ztTimeT, "2024-01-31 999999999:00:00"}, // hours carry it past the year 9999
        {ztTimeT, "12345-01-31"},                // five-digit year
        {ztTimeT, "2024-01-31 00:00:99999"},
        {static_cast<ZtVariantFormat>(77), "1"},
    };
    // clang-format on
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " as " + std::to_string(row.format));
        Variant v(zt::uint32(12345));
        EXPECT_FALSE(v.parseString(row.input, std::strlen(row.input), row.format));
        EXPECT_EQ(v.format(), ztUInt32);
        EXPECT_EQ(v.getUInt32(), 12345u);
    }
}

TEST(VariantParse, FailedParseLeavesLongTextIntact)
{
    std::string const original(300, 'k');
    for (ZtVariantFormat format : {ztInt32, ztUInt64, ztFloat64, ztBinary, ztIPv4, ztIPv6, ztMAC, ztRtp, ztTimeT}) {
        SCOPED_TRACE(format);
        Variant v;
        v.setText(original);
        std::string const bad = "hex:0q not a value";
        EXPECT_FALSE(v.parseString(bad.data(), bad.size(), format));
        EXPECT_FALSE(v.setValueNoThrow(bad.data(), bad.size(), format));
        EXPECT_THROW(v.setValue(bad, format), zt::Exception);
        EXPECT_EQ(v.format(), ztText);
        EXPECT_EQ(variantText(v), original);
    }
}

TEST(VariantParse, ParseErrorMessages)
{
    Variant v;
    try {
        v.fillVariant("abc", 3, ztInt32);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Unrecognized string, cannot convert \"abc\" to variant format Int32");
        EXPECT_EQ(e.module(), "Utils");
        EXPECT_EQ(e.code(), 1);
    }
    try {
        v.fillVariant("a\tb", 3, static_cast<ZtVariantFormat>(131));
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Invalid format enumeration 131, cannot convert \"a\\tb\" to a variant");
    }
    // Text is stored as it is, Undefined guesses.
    v.fillVariant("12", 2, ztText);
    EXPECT_EQ(v.format(), ztText);
    EXPECT_TRUE(v.fillVariantNoThrow("12", 2, ztUndefined));
    EXPECT_EQ(v.format(), ztUInt64);
}

TEST(VariantParse, AddressHelpers)
{
    zt::uint32 ipv4 = 0;
    EXPECT_TRUE(Variant::parseIPv4Text("10.1.2.3", 8, ipv4));
    EXPECT_EQ(ipv4, 0x0A010203u);
    EXPECT_FALSE(Variant::parseIPv4Text("10.1.2", 6, ipv4));
    EXPECT_EQ(ipv4, 0x0A010203u);
    zt::uint64 mac = 0;
    EXPECT_TRUE(Variant::parseMac48Text("00-11-22-33-44-55", 17, mac));
    EXPECT_EQ(mac, 0x0011223344550000ull);
    zt::uint128 ipv6;
    EXPECT_TRUE(Variant::parseIPv6Text("2001:db8::1", 11, ipv6));
    EXPECT_EQ(ipv6, zt::uint128(1, 0x20010DB800000000ull));
}

TEST(VariantText, FormsOfEachFormat)
{
    std::string out;
    Variant v;
    EXPECT_EQ(variantText(v), "");
    v.setFormat(ztLowerBound);
    EXPECT_EQ(variantText(v), "l");
    v.setBinary(std::string());
    EXPECT_EQ(variantText(v), "hex:");
    v.setBinary(std::string("\x00\xAB", 2));
    EXPECT_EQ(variantText(v), "hex:00ab");
    v.setIPv4Cidr(ztipv4cidr_{0x0A010203, 8});
    EXPECT_EQ(variantText(v), "10.0.0.0/8");
    v.setRtp(ztrtp_{static_cast<ZtRelativeTimeBoundary>(9), 5});
    EXPECT_EQ(variantText(v), "rtp(undefined,5s)");
    v.setDayOfWeek(ztSunday);
    EXPECT_EQ(variantText(v), "Sunday");
    v.setIPv6(zt::uint128(0ul));
    EXPECT_EQ(variantText(v), "::");
    v.setIPv6(zt::uint128(0, 0x0001000000000000ull));
    EXPECT_EQ(variantText(v), "1::");
    v.setIPv6(zt::uint128(1, 0x20010DB800000000ull));
    EXPECT_EQ(variantText(v), "2001:DB8::1");
    v.setIPv6(zt::uint128(0x0000000000000001ull, 0x20010DB800000001ull));
    EXPECT_EQ(variantText(v), "2001:DB8::1:0:0:0:1"); // the first zero run wins, even a single group
    v.setTime(std::numeric_limits<zt::int64>::max());
    EXPECT_EQ(variantText(v), "");                  // beyond the calendar
    Variant::getMac48Text(0x00000000005E0053ull, out);
    EXPECT_EQ(out, "00:00:00:5E:00:53");
}

TEST(VariantText, LongTextConvertsToItsBytes)
{
    Variant v;
    v.setText(std::string(300, 'T'));
    EXPECT_EQ(variantText(v), std::string(300, 'T'));
}

// A Binary's text is its hex: form at every length, inline or extended, and reads back to the
// same bytes through both text entry points.
TEST(VariantText, BinaryTextReadsBackAtEveryLength)
{
    for (std::size_t const n : {0u, 1u, 3u, 256u, 257u, 300u, 40000u, 65535u}) {
        SCOPED_TRACE(n);
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>(i * 7);
        Variant v;
        v.setBinary(bytes);
        std::string const form = variantText(v);
        ASSERT_EQ(form.size(), 4 + 2 * n);
        EXPECT_EQ(form.substr(0, 6), n == 0 ? "hex:" : "hex:00");

        Variant back;
        back.setValue(form, ztBinary);
        EXPECT_EQ(back.format(), ztBinary);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(back.cbegin()), back.size()), bytes);
        Variant const constructed(form, ztBinary);
        EXPECT_EQ(constructed.compare(v), 0);
    }
    // More bytes than a value holds are refused rather than cut.
    Variant v;
    EXPECT_FALSE(v.parseString(("hex:" + std::string(2 * 65536, 'a')).c_str(), 4 + 2 * 65536, ztBinary));
    EXPECT_TRUE(v.isUndefined());
}

TEST(VariantText, InvalidFormatIsABadCast)
{
    Variant v;
    v.setFormat(77);
    try {
        variantText(v);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Bad cast");
        EXPECT_EQ(e.module(), "Utils");
    }
    std::string out;
    try {
        Variant::getValueText(77, 0, v.getZtValue(), out);
        ADD_FAILURE();
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(e.message(), "Invalid variant format 77 in getValueText()");
        EXPECT_EQ(e.code(), 0);
    }
    try {
        Variant::getDaysText(static_cast<ZtVariantDays>(7), out);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Invalid day-of-week enumeration 7");
    }
}

TEST(VariantIPv6, ParsedAndRenderedValuesMatchPython)
{
    std::vector<std::string> texts = {"::",          "::1",           "1::",       "2001:db8::1", "fe80::1:2",
                                      "1:2:3:4:5:6:7:8", "::ffff:10.0.0.1", "1::8",   "a:b:c:d:e:f:0:1",
                                      "0:0:1::",     "2001:db8:0:0:1:0:0:1"};
    std::mt19937_64 random(99);
    for (int i = 0; i < 60; ++i) {
        // Random groups with runs of zeros in different places.
        std::string t;
        for (int g = 0; g < 8; ++g) {
            unsigned const group = (random() % 3 == 0) ? 0 : unsigned(random() % 0x10000);
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%x", group);
            t += (g ? ":" : "") + std::string(buffer);
        }
        texts.push_back(t);
    }
    std::string input, expected;
    for (auto const& t : texts) {
        Variant const v = parsed(t, ztIPv6);
        input += t + " " + variantText(v) + "\n";
        expected += v.getUInt128().toString(10) + "\n";
    }
    std::string const script = R"(
import ipaddress, sys
for line in open(sys.argv[1]):
    original, rendered = line.split()
    a = int(ipaddress.IPv6Address(original))
    assert a == int(ipaddress.IPv6Address(rendered)), line
    print(a)
)";
    EXPECT_EQ(zt::test::runPython(script, input), expected);
}
