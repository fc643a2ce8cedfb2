#include "ZtCore/StringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <locale>
#include <map>

namespace {

using zt::operator<<;
using zt::operator>>;

// A locale with ',' as decimal point and '.' grouping, to prove numbers ignore the global locale.
struct GermanPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class StringUtilsTest : public testing::Test {
protected:
    void SetUp() override { _previous = std::locale::global(std::locale(std::locale::classic(), new GermanPunct)); }
    void TearDown() override { std::locale::global(_previous); }
    std::locale _previous;
};

TEST_F(StringUtilsTest, AppendsNumbersInTheClassicForm)
{
    std::string s = "x";
    s << -5 << 7;
    EXPECT_EQ("x-57", s);

    struct Case {
        std::string text;
        char const* expected;
    };
    auto text = [](auto v) {
        std::string out;
        out << v;
        return out;
    };
    Case const cases[] = {
        {text(0.1), "0.1"},                               // double, 15 digits
        {text(1e20), "1e+20"},                            //
        {text(3.14159265f), "3.14159"},                   // float, 6 digits
        {text(1234567.0), "1234567"},                     // no grouping
        {text(0.1 + 0.2), "0.3"},                         // 15 digits hide the binary tail
        {text(LLONG_MIN), "-9223372036854775808"},        //
        {text(18446744073709551615UL), "18446744073709551615"}, //
        {text(static_cast<short>(-32768)), "-32768"},     //
        {text(static_cast<unsigned short>(65535)), "65535"}, //
        {text(std::string_view("view")), "view"},         //
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, c.text);
}

TEST_F(StringUtilsTest, ReadsNumbersLikeStreamExtraction)
{
    int i = -1;
    std::string(" 42abc") >> i;
    EXPECT_EQ(42, i);
    std::string("abc") >> i;
    EXPECT_EQ(0, i);
    std::string("99999999999") >> i;
    EXPECT_EQ(INT_MAX, i);
    std::string("-99999999999") >> i;
    EXPECT_EQ(INT_MIN, i);

    unsigned short us = 1;
    std::string("70000") >> us;
    EXPECT_EQ(65535, us);

    double d = 0;
    std::string("2.5e3,1") >> d; // the decimal point is '.', whatever the global locale
    EXPECT_DOUBLE_EQ(2500.0, d);

    unsigned long ul = 0;
    std::string("18446744073709551615") >> ul;
    EXPECT_EQ(18446744073709551615UL, ul);
    long long ll = 5;
    std::string("") >> ll;
    EXPECT_EQ(0, ll);
}

TEST_F(StringUtilsTest, CaseInsensitiveHelpers)
{
    EXPECT_TRUE(zt::EqualsIgnoreCase("Content-Type", "content-type"));
    EXPECT_FALSE(zt::EqualsIgnoreCase("abc", "abcd"));
    EXPECT_TRUE(zt::StartsWith("Content-Type", "content"));
    EXPECT_FALSE(zt::StartsWith("ab", "abc"));
    EXPECT_TRUE(zt::StartsWith("ab", ""));

    std::map<std::string, int, zt::LessThanIgnoreCase> names{{"Beta", 2}, {"alpha", 1}};
    EXPECT_EQ(1, names["ALPHA"]);
    EXPECT_EQ("alpha", names.begin()->first);
    EXPECT_EQ(2u, names.size());
}

TEST_F(StringUtilsTest, TrimAlignGroupAndCapitalize)
{
    std::string_view v = " \t a b \n";
    zt::TrimWhitespace(v);
    EXPECT_EQ("a b", v);
    std::string_view blank = "   ";
    zt::TrimWhitespace(blank);
    EXPECT_TRUE(blank.empty());

    EXPECT_EQ("007", zt::RightAlign("7", 3, '0'));
    EXPECT_EQ("1234", zt::RightAlign("1234", 3, '0'));

    struct Case {
        char const* text;
        std::size_t group;
        char const* expected;
    };
    Case const cases[] = {
        {"123", 3, "123"},           // one group: nothing inserted
        {"1234", 3, "1,234"},        //
        {"1234567", 3, "1,234,567"}, //
        {"", 3, ""},                 //
        {"abcd", 1, "a,b,c,d"},      //
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, zt::AddSeparatorFromRight(c.text, ',', c.group)) << c.text;

    EXPECT_EQ("1,234,567", zt::commafy(1234567));
    EXPECT_EQ("0", zt::commafy(0));
    EXPECT_EQ("18,446,744,073,709,551,615", zt::commafy(18446744073709551615ULL));

    EXPECT_EQ("Error", zt::capitalize("error"));
    EXPECT_EQ("E", zt::capitalize("e"));
    EXPECT_EQ("", zt::capitalize(""));
}

TEST_F(StringUtilsTest, Percent)
{
    EXPECT_EQ("33.33", zt::calcPercent(1, 3, 2));
    EXPECT_EQ("12", zt::calcPercent(1, 8, 0));
    EXPECT_EQ("100.0", zt::calcPercent(5, 5, 1));
    EXPECT_EQ("inf", zt::calcPercent(1, 0, 2));
}

TEST_F(StringUtilsTest, EscapeValueForDisplay)
{
    struct Case {
        std::string value;
        std::size_t max;
        bool alwaysQuote;
        bool quoteAndEquals;
        char const* expected;
    };
    using namespace std::string_literals;
    Case const cases[] = {
        {"plain", 100, false, false, "plain"},                        //
        {"a b", 100, false, false, "\"a b\""},                        // a space quotes
        {"x", 100, true, false, "\"x\""},                             // always quote
        {"a\tb", 100, false, false, "a\\tb"},                         // TAB
        {"\r\n\0"s, 100, false, false, "\\r\\n\\0"},                  // CR, LF, NUL
        {"\xC3\xA9", 100, false, false, "\\xC3\\xA9"},                // non-ASCII bytes
        {"\x7F\x01", 100, false, false, "\\x7F\\x01"},                // DEL and other controls
        {"a\\b", 100, false, false, "a\\\\b"},                        // backslash always escaped
        {"say \"hi\"", 100, false, false, "\"say \\\"hi\\\"\""},      // quote inside quotes
        {"k=\"v\"", 100, false, false, "k=\"v\""},                    // unquoted: quotes kept
        {"k=\"v\"", 100, false, true, "k\\=\\\"v\\\""},               // quote-and-equals
        {"k=v w", 100, false, true, "\"k=v w\""},                     // the flag is ignored once quoted
        {"0123456789", 4, false, false, "0123..."},                   // truncated
        {"01 3456789", 4, false, false, "\"01 3...\""},               // "..." before the closing quote
        {"", 100, false, false, ""},                                  //
    };
    for (auto const& c : cases) {
        std::string out = "stale";
        zt::escapeValueForIO(c.value, out, c.max, c.alwaysQuote, c.quoteAndEquals);
        EXPECT_EQ(c.expected, out) << c.value;
    }
}

} // namespace
