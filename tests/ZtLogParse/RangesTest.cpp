// Trimming treats exactly the six log-parse whitespace bytes as blanks, whatever the locale.

#include "ZtLogParse/Ranges.h"
#include "support/CharRangeText.h"

#include <gtest/gtest.h>

#include <string>

namespace zt::lumivane {
namespace {

using test::text;

TEST(Ranges, TrimVariants)
{
    std::string const source = "  abc \r\n";
    CharRange const whole(source.data(), source.data() + source.size());
    CharRange left = whole;
    CharRange right = whole;
    CharRange both = whole;
    EXPECT_EQ(text(Ranges::trimLeft(left)), "abc \r\n");
    EXPECT_EQ(text(Ranges::trimRight(right)), "  abc");
    EXPECT_EQ(text(Ranges::trim(both)), "abc");
    EXPECT_EQ(text(Ranges::trim(whole)), "abc");
    EXPECT_EQ(text(whole), source); // the copying form leaves its argument
}

TEST(Ranges, WhitespaceOnlyAndNullRanges)
{
    std::string const blanks = " \t\v\f\r\n ";
    CharRange range(blanks.data(), blanks.data() + blanks.size());
    Ranges::trim(range);
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(range.begin(), blanks.data());
    CharRange null;
    EXPECT_TRUE(Ranges::trim(null).empty());
    EXPECT_EQ(null.begin(), nullptr);
}

TEST(Ranges, HighBytesAreNotWhitespace)
{
    for (int c = 0; c < 256; ++c) {
        bool const expected = c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32;
        EXPECT_EQ(Ranges::isSpace(static_cast<char>(c)), expected) << c;
    }
    std::string const nbsp = "\xa0x\xa0";
    EXPECT_EQ(text(Ranges::trim(CharRange(nbsp.data(), nbsp.data() + nbsp.size()))), nbsp);
}

TEST(Ranges, MakeCharRangeAndSharedEmpty)
{
    std::string const empty;
    EXPECT_EQ(Ranges::makeCharRange(empty).begin(), nullptr);
    std::string const one = "x";
    auto const range = Ranges::makeCharRange(one);
    EXPECT_EQ(range.begin(), one.data());
    EXPECT_EQ(range.size(), 1u);
    auto const a = Ranges::emptyStringRange();
    auto const b = Ranges::emptyStringRange();
    EXPECT_TRUE(a.begin() == b.begin() && a.end() == b.end() && a.empty());
}

} // namespace
} // namespace zt::lumivane
