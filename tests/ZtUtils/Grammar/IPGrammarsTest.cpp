#include "ZtUtils/Grammar/IPGrammars.h"

#include <gtest/gtest.h>

#include <boost/range/iterator_range.hpp>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// One embedded parse: does the grammar match at the start, how much does it consume, what value results.
struct Ipv4Row {
    char const* text;
    bool matches;
    size_t consumed;
    unsigned int value;
};

class Ipv4Grammar : public ::testing::TestWithParam<Ipv4Row> {};

TEST_P(Ipv4Grammar, MatchesConsumesAndValues)
{
    auto const& row = GetParam();
    char const* first = row.text;
    char const* const last = row.text + std::strlen(row.text);
    unsigned int value = 0;
    bool const matched = boost::spirit::qi::parse(first, last, zt::IPv4Parse<char const*>::instance(), value);
    ASSERT_EQ(row.matches, matched);
    if (matched) {
        EXPECT_EQ(row.consumed, size_t(first - row.text));
        EXPECT_EQ(row.value, value);
    } else {
        EXPECT_EQ(row.text, first) << "a failed parse leaves the iterator";
    }
    // The whole-text form agrees with the embedded one.
    auto const full = zt::parseIPv4(std::string_view(row.text));
    EXPECT_EQ(matched && row.consumed == std::strlen(row.text), full.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv4Grammar,
    ::testing::Values(Ipv4Row{"1.2.3.4", true, 7, 0x01020304},           // plain
                      Ipv4Row{"192.168.0.1", true, 11, 0xC0A80001},     // first octet most significant
                      Ipv4Row{"255.255.255.255", true, 15, 0xFFFFFFFF}, // largest
                      Ipv4Row{"0.0.0.0", true, 7, 0},                   // smallest
                      Ipv4Row{"01.2.3.4", true, 8, 0x01020304},         // leading zero read as decimal
                      Ipv4Row{"001.002.003.004", true, 15, 0x01020304}, // three digits with zeros
                      Ipv4Row{"010.0.0.1", true, 9, 0x0A000001},        // 010 is ten, not octal
                      Ipv4Row{"0001.2.3.4", false, 0, 0},               // zeros count toward three digits
                      Ipv4Row{"1.2.3", false, 0, 0},                    // three octets
                      Ipv4Row{"1..2.3", false, 0, 0},                   // empty octet
                      Ipv4Row{"1.2.3.", false, 0, 0},                   // missing last octet
                      Ipv4Row{"256.1.1.1", false, 0, 0},                // never wraps
                      Ipv4Row{"1.2.3.256", false, 0, 0},                // never wraps, last octet
                      Ipv4Row{"999.1.1.1", false, 0, 0},                // three digits above 255
                      Ipv4Row{"1.2.3.4.5", true, 7, 0x01020304},        // stops after the fourth octet
                      Ipv4Row{"1.2.3.1234", true, 9, 0x0102037B},       // octet reads at most three digits
                      Ipv4Row{" 1.2.3.4", false, 0, 0},                 // no white space skipped
                      Ipv4Row{"1.2.3.4 ", true, 7, 0x01020304},         // trailing space left to the caller
                      Ipv4Row{"+1.2.3.4", false, 0, 0},                 // no sign
                      Ipv4Row{"0x1.2.3.4", false, 0, 0},                // no radix
                      Ipv4Row{"", false, 0, 0}));                       // empty text

struct CidrRow {
    char const* text;
    bool matches;
    size_t consumed;
    unsigned int address;
    unsigned prefix;
};

class Ipv4CidrGrammar : public ::testing::TestWithParam<CidrRow> {};

TEST_P(Ipv4CidrGrammar, MatchesConsumesAndValues)
{
    auto const& row = GetParam();
    std::string const text = row.text;
    auto first = text.cbegin();
    IPv4Cidr value;
    bool const matched =
        boost::spirit::qi::parse(first, text.cend(), zt::IPv4CidrParse<std::string::const_iterator>::instance(), value);
    ASSERT_EQ(row.matches, matched);
    if (matched) {
        EXPECT_EQ(row.consumed, size_t(first - text.cbegin()));
        EXPECT_EQ(row.address, value.address);
        EXPECT_EQ(row.prefix, value.prefix);
    }
    EXPECT_EQ(matched && row.consumed == text.size(), zt::parseIPv4Cidr(text).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv4CidrGrammar,
    ::testing::Values(CidrRow{"10.0.0.0/8", true, 10, 0x0A000000, 8},   // plain block
                      CidrRow{"10.1.2.3/8", true, 10, 0x0A010203, 8},   // address kept as written
                      CidrRow{"10.0.0.0/0", true, 10, 0x0A000000, 0},   // whole space
                      CidrRow{"10.0.0.0/32", true, 11, 0x0A000000, 32}, // single address
                      CidrRow{"10.0.0.0/08", true, 11, 0x0A000000, 8},  // leading zero in the prefix
                      CidrRow{"10.0.0.0/008", true, 11, 0x0A000000, 0}, // two digits at most: "/00", "8" left
                      CidrRow{"10.0.0.0/33", false, 0, 0, 0},           // above 32
                      CidrRow{"10.0.0.0/99", false, 0, 0, 0},           // above 32
                      CidrRow{"10.0.0.0/", false, 0, 0, 0},             // no prefix
                      CidrRow{"10.0.0.0 /8", false, 0, 0, 0},           // no white space
                      CidrRow{"10.0.0.0", false, 0, 0, 0},              // a bare address is no block
                      CidrRow{"256.0.0.0/8", false, 0, 0, 0}));         // bad address

struct MacRow {
    char const* text;
    bool matches;
    size_t consumed;
    unsigned long value;
};

class MacGrammar : public ::testing::TestWithParam<MacRow> {};

TEST_P(MacGrammar, MatchesConsumesAndValues)
{
    auto const& row = GetParam();
    char const* first = row.text;
    char const* const last = row.text + std::strlen(row.text);
    unsigned long value = 0;
    bool const matched = boost::spirit::qi::parse(first, last, zt::MacParse<char const*>::instance(), value);
    ASSERT_EQ(row.matches, matched);
    if (matched) {
        EXPECT_EQ(row.consumed, size_t(first - row.text));
        EXPECT_EQ(row.value, value);
    }
    auto const full = zt::parseMac(boost::iterator_range<char const*>(row.text, last));
    EXPECT_EQ(matched && row.consumed == std::strlen(row.text), full.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacGrammar,
    ::testing::Values(MacRow{"00:11:22:33:44:55", true, 17, 0x001122334455},    // colons
                      MacRow{"00-11-22-33-44-55", true, 17, 0x001122334455},    // hyphens
                      MacRow{"0011.2233.4455", true, 14, 0x001122334455},       // dotted words
                      MacRow{"001122334455", true, 12, 0x001122334455},         // bare digits
                      MacRow{"AA:bb:Cc:dD:ee:FF", true, 17, 0xAABBCCDDEEFF},    // case never matters
                      MacRow{"0:1:2:3:4:5", true, 11, 0x000102030405},          // single-digit groups
                      MacRow{"00:11-22:33-44:55", true, 17, 0x001122334455},    // mixed separators
                      MacRow{"ff:ff:ff:ff:ff:ff", true, 17, 0xFFFFFFFFFFFF},    // top bits stay clear
                      MacRow{"00:11:22:33:44", false, 0, 0},                    // five groups
                      MacRow{"00:11:22:33:44:55:66", true, 17, 0x001122334455}, // stops after six
                      MacRow{"001:22:33:44:55:66", false, 0, 0},                // three-digit group
                      MacRow{"011.2233.4455", false, 0, 0},                     // word needs four digits
                      MacRow{"0011:2233:4455", false, 0, 0},                    // words need dots
                      MacRow{"00112233445", false, 0, 0},                       // eleven digits
                      MacRow{"0011223344556", true, 12, 0x001122334455},        // thirteen: twelve read
                      MacRow{"00 11 22 33 44 55", false, 0, 0},                 // spaces
                      MacRow{"00.11.22.33.44.55", false, 0, 0},                 // dots between bytes
                      MacRow{"0x001122334455", false, 0, 0},                    // radix prefix
                      MacRow{"", false, 0, 0}));                                // empty text

// The light whole-text instances agree for every range type they are declared for.
TEST(IPv4WholeText, RangeInstancesAgree)
{
    std::string const text = "10.20.30.40";
    EXPECT_EQ(0x0A141E28u, zt::parseIPv4(text).value());
    EXPECT_EQ(0x0A141E28u, zt::parseIPv4(std::string_view(text)).value());
    EXPECT_EQ(0x0A141E28u, zt::parseIPv4(boost::make_iterator_range(text.cbegin(), text.cend())).value());
    EXPECT_EQ(0x0A141E28u,
              zt::parseIPv4(boost::iterator_range<char const*>(text.data(), text.data() + text.size())).value());
    EXPECT_FALSE(zt::parseIPv4(std::string("10.20.30.40 ")).has_value());
    EXPECT_FALSE(zt::parseIPv4(std::string()).has_value());
}

} // namespace
