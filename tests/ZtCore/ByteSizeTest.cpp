#include "ZtCore/ByteSize.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

namespace {

TEST(ByteSizeTest, ParsesSizeTexts)
{
    struct Case {
        char const* text;
        char const* defaultUnit;
        std::uint64_t count;
    };
    Case const cases[] = {
        {"512MB", "", 536870912ULL},          //
        {"1.5 GB", "", 1610612736ULL},        // fraction of a unit
        {"  2 k  ", "", 2048},                // blanks around, one-letter unit
        {"2 KiB", "", 2048},                  // only the first letter counts
        {"10", "KB", 10240},                  // default unit
        {"10   ", "mb", 10485760},            // blank unit takes the default
        {"0.5 B", "", 0},                     // bytes ignore the fraction
        {"", "", 0},                          //
        {"   ", "MB", 0},                     //
        {".25 KB", "", 256},                  // empty whole part
        {"1.5.7 KB", "", 1536},               // the fraction is read up to the second dot
        {"3 EB", "", 3ULL << 60},             //
        {"7 b", "", 7},                       //
        {"15 EB", "", 15ULL << 60},           // the largest whole count of EB
        {"15.5 EB", "", 31ULL << 59},         //
        {"18446744073709551615 B", "", ~0ULL}, // the largest count
        {"16383 PB", "", 16383ULL << 50},     //
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.count, static_cast<std::uint64_t>(zt::ByteSize(c.text, c.defaultUnit))) << c.text;
}

TEST(ByteSizeTest, RefusesBadTexts)
{
    struct Case {
        char const* text;
        char const* defaultUnit;
        char const* message;
    };
    Case const cases[] = {
        {"10", "", "Size specifier ('MB', 'GB', 'TB', etc) is required with '10'"},
        {"MB", "", "You must declare a size with unit 'MB'"},
        {"5 bytes", "", "Unknown size unit 'bytes'"},
        {"5 x", "", "Unknown size unit 'x'"},
        {"5 XB", "", "Unknown size unit 'xb'"},
        // Sizes beyond 64 bits are refused rather than wrapped.
        {"16 EB", "", "The size '16 EB' does not fit in 64 bits"},
        {"20000000 TB", "", "The size '20000000 TB' does not fit in 64 bits"},
        {"16384 PB", "", "The size '16384 PB' does not fit in 64 bits"},
        {"18446744073709551616 B", "", "The size '18446744073709551616 B' does not fit in 64 bits"},
        {"99999999999999999999", "KB", "The size '99999999999999999999' does not fit in 64 bits"},
        {"15.9999999999999999999 EB", "", "The size '15.9999999999999999999 EB' does not fit in 64 bits"},
    };
    for (auto const& c : cases) {
        zt::ByteSize size(1234);
        try {
            size.parse(c.text, c.defaultUnit);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (zt::LogicError const& e) {
            EXPECT_EQ(c.message, e.message());
            EXPECT_EQ("ByteSize", e.module());
            EXPECT_EQ(126, e.code());
        }
        EXPECT_EQ(0u, static_cast<std::uint64_t>(size)) << c.text;
    }
}

TEST(ByteSizeTest, WritesTheLargestFittingUnit)
{
    struct Case {
        std::uint64_t count;
        int precision;
        bool general;
        char const* text;
    };
    Case const cases[] = {
        {1536, 2, true, "1.5 KB"},        //
        {1024, 2, true, "1 KB"},          // all-zero fraction disappears
        {1000, 2, true, "1000 B"},        //
        {0, 2, true, "0 B"},              //
        {1536, 2, false, "1.50 KB"},      // fixed keeps zeros
        {1000, 2, false, "1000.00 B"},    //
        {2047, 2, false, "2.00 KB"},      // rounding carries into the whole part
        {2047, 2, true, "2 KB"},          //
        {1536, 0, true, "1 KB"},          // precision 0: no fraction
        {1025, 15, false, "1.0009765625 KB"}, // at most 10 digits for units
        {3ULL << 60, 2, true, "3 EB"},    //
        {18446744073709551615ULL, 3, false, "16.000 EB"}, // no overflow at the top
        {536870912ULL, 2, true, "512 MB"}, //
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.text, zt::ByteSize(c.count).toString(c.precision, c.general)) << c.count;
    EXPECT_EQ("1.5 KB", static_cast<std::string>(zt::ByteSize(1536)));
}

TEST(ByteSizeTest, StreamUsesItsLocaleDecimalPoint)
{
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::ostringstream out;
    out.imbue(std::locale(std::locale::classic(), new Comma));
    out.precision(1);
    out << zt::ByteSize(1536);
    EXPECT_EQ("1,5 KB", out.str());
}

TEST(ByteSizeTest, RoundTripsThroughText)
{
    for (std::uint64_t count : {1ULL, 1023ULL, 1024ULL, 1536ULL, 5ULL << 20, 7ULL << 30, 9ULL << 40}) {
        zt::ByteSize const size(count);
        EXPECT_EQ(count, static_cast<std::uint64_t>(zt::ByteSize(size.toString(10, true), ""))) << count;
    }
}

} // namespace
