#include "ZtCore/Splitter.h"

#include "ZtCore/KestrovaneVersion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> fields(zt::Splitter const& split)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < split.size(); ++i)
        out.push_back(split[i]);
    return out;
}

using Fields = std::vector<std::string>;

TEST(SplitterTest, SplitsAtACharacter)
{
    struct Case {
        char const* text;
        char escape;
        Fields expected;
    };
    Case const cases[] = {
        {"a,b,,c", 0, {"a", "b", "", "c"}},       // empty field kept
        {"", 0, {""}},                            // one empty field
        {"abc", 0, {"abc"}},                      //
        {",", 0, {"", ""}},                       //
        {"a\\,b,c", '\\', {"a,b", "c"}},          // escaped delimiter, escape removed
        {"a\\\\,b", '\\', {"a\\,b"}},             // an escaped escape still escapes what follows
        {"a\\xb", '\\', {"axb"}},                 // escape before an ordinary byte
        {"ab\\", '\\', {"ab"}},                   // trailing escape
        {"a\\,b,c", 0, {"a\\", "b", "c"}},        // no escape character
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, fields(zt::Splitter(std::string(c.text), ',', c.escape))) << c.text;
}

TEST(SplitterTest, LimitsAndBorrowedText)
{
    EXPECT_EQ(Fields({"a", "b"}), fields(zt::Splitter(std::string("a,b,c"), ',', 0, 3)));
    // A limit beyond the text copies all of it.
    EXPECT_EQ(Fields({"a", "b", "c"}), fields(zt::Splitter(std::string("a,b,c"), ',', 0, 1000)));

    char const text[] = "x;y;z";
    zt::Splitter const borrowed(text, ';');
    EXPECT_EQ(Fields({"x", "y", "z"}), fields(borrowed));
    EXPECT_EQ(Fields({"x", "y"}), fields(zt::Splitter(text, ';', 3)));
}

TEST(SplitterTest, SplitsAtAString)
{
    EXPECT_EQ(Fields({"x", "y", ""}), fields(zt::Splitter(std::string("x::y::"), "::", 2)));
    EXPECT_EQ(Fields({"a", ":b"}), fields(zt::Splitter(std::string("a:::b"), "::", 2)));
    EXPECT_EQ(Fields({"ab"}), fields(zt::Splitter(std::string("ab"), "::", 2)));
}

TEST(SplitterTest, FieldAccess)
{
    zt::Splitter const split(std::string("a,b,,c"), ',');
    EXPECT_EQ("b,,c", split.rest(1));
    EXPECT_EQ("", split.rest(9));
    EXPECT_EQ("a", split.front());
    EXPECT_EQ("", split[4]);

    zt::Splitter const numbers(std::string("12ab,ab,-7"), ',');
    EXPECT_EQ(12, numbers.getInt(0));
    EXPECT_EQ(0, numbers.getInt(1));
    EXPECT_EQ(-7, numbers.getInt(2));
    EXPECT_EQ(0, numbers.getInt(3));

    struct Case {
        std::size_t front;
        std::size_t back;
        bool ok;
        char const* text;
    };
    Case const cases[] = {
        {1, 1, true, "abc"},  // brackets dropped
        {3, 2, true, ""},     // together equal to the length
        {0, 0, true, "[abc]"}, //
        {5, 0, false, ""},    // a drop as long as the field
        {3, 3, false, ""},    // together longer
    };
    zt::Splitter const bracket(std::string("[abc]"), ',');
    for (auto const& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(c.ok, bracket.getAt(0, out, c.front, c.back)) << c.front << ' ' << c.back;
        EXPECT_EQ(c.text, out);
    }
    std::string out = "stale";
    EXPECT_FALSE(bracket.getAt(1, out));
    EXPECT_EQ("", out);
}

TEST(KestrovaneVersionTest, RepairAndValidity)
{
    struct Case {
        char const* text;
        bool valid;
        char const* repaired;
    };
    Case const cases[] = {
        {"10.4", true, "10.4.0.0"},   // completed
        {"0.0.0", false, "0.0.0.0"},  // all zero
        {"10.x.1", false, nullptr},   // not a number
        {"", true, ""},               // empty is valid
        {"1.2.3.4", true, "1.2.3.4"}, //
        {"0.0.0.7", true, "0.0.0.7"}, //
        {"-3.1", true, "-3.1.0.0"},   // a non-zero number, as atoi reads it
    };
    for (auto const& c : cases) {
        zt::KestrovaneVersion version(c.text);
        EXPECT_EQ(c.valid, version.validateAndOrRepair()) << c.text;
        if (c.repaired) {
            EXPECT_EQ(c.repaired, version.getVersion());
        }
    }
}

TEST(KestrovaneVersionTest, Comparisons)
{
    zt::KestrovaneVersion v("10.4.1.0");
    ASSERT_TRUE(v.validateAndOrRepair());
    EXPECT_TRUE(v.isEarlier(zt::KestrovaneVersion("10.5.0.0")));
    EXPECT_TRUE(v.isFuture(zt::KestrovaneVersion("10.4.0.9")));
    EXPECT_FALSE(v.isEarlier(v));
    EXPECT_FALSE(v.isFuture(v));
    EXPECT_FALSE(v.isEarlier(zt::KestrovaneVersion("")));
    EXPECT_TRUE(v.isEarlierMajorMinor(11, 0));
    EXPECT_FALSE(v.isEarlierMajorMinor(10, 4));
    EXPECT_TRUE(v.isFutureMajorMinor(10, 3));
    EXPECT_TRUE(v.isEqualMajorMinor(10, 4));
    EXPECT_FALSE(v.isEqualMajorMinor(10, 5));

    zt::KestrovaneVersion const empty("");
    EXPECT_TRUE(empty.isEqualMajorMinor(1, 2));
    EXPECT_FALSE(empty.isEarlierMajorMinor(99, 0));
    EXPECT_FALSE(empty.isFutureMajorMinor(0, 0));
    EXPECT_EQ(-1, empty.getComponent(0));
}

TEST(KestrovaneVersionTest, Components)
{
    zt::KestrovaneVersion v("11.2.3.44", "7.8.9");
    EXPECT_EQ(11, v.getComponent(0));
    EXPECT_EQ(44, v.getComponent(3));
    EXPECT_EQ(7, v.getComponent(4));
    EXPECT_EQ(9, v.getComponent(6));
    EXPECT_EQ(-1, v.getComponent(7));
    EXPECT_EQ(-1, zt::KestrovaneVersion("1.2.3.4").getComponent(5)); // no release
    // Stored files may hold short texts: missing parts read as -1 rather than ending the process.
    EXPECT_EQ(-1, zt::KestrovaneVersion("1.2").getComponent(3));
    EXPECT_EQ(-1, zt::KestrovaneVersion("1.2.3.4", "1.2").getComponent(4));
}

} // namespace
