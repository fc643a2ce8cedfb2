#include "ZtUtils/Grammar/IPv6Grammars.h"
#include "ZtUtils/Grammar/SockAddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/range/iterator_range.hpp>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

Ip6Val128 fromGroups(std::array<uint16_t, 8> const& groups)
{
    return Ip6Val128(groups);
}

struct Ipv6Row {
    char const* text;
    bool matches;
    size_t consumed;
    std::array<uint16_t, 8> groups; // slots of the matched address
};

class Ipv6Grammar : public ::testing::TestWithParam<Ipv6Row> {};

TEST_P(Ipv6Grammar, MatchesConsumesAndValues)
{
    auto const& row = GetParam();
    char const* first = row.text;
    char const* const last = row.text + std::strlen(row.text);
    Ip6Val128 const untouched(0x1111, 0x2222);
    Ip6Val128 value = untouched;
    bool const matched = boost::spirit::qi::parse(first, last, zt::IPv6Parse<char const*>::instance(), value);
    ASSERT_EQ(row.matches, matched);
    if (matched) {
        EXPECT_EQ(row.consumed, size_t(first - row.text));
        EXPECT_EQ(fromGroups(row.groups), value) << value;
    } else {
        EXPECT_EQ(row.text, first);
        EXPECT_EQ(untouched, value) << "a mismatch leaves the caller's value";
    }
    bool const whole = matched && row.consumed == std::strlen(row.text);
    EXPECT_EQ(whole, zt::parseIPv6(std::string(row.text)).has_value());
    EXPECT_EQ(whole, zt::parseIPv6(boost::iterator_range<char const*>(row.text, last)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6Grammar,
    ::testing::Values(
        Ipv6Row{"::", true, 2, {}},                                             // all zero
        Ipv6Row{"::1", true, 3, {0, 0, 0, 0, 0, 0, 0, 1}},                      // loopback
        Ipv6Row{"1::", true, 3, {1, 0, 0, 0, 0, 0, 0, 0}},                      // trailing "::"
        Ipv6Row{"1:2:3:4:5:6:7:8", true, 15, {1, 2, 3, 4, 5, 6, 7, 8}},         // eight groups
        Ipv6Row{"1:2:3:4:5:6:7::", true, 15, {1, 2, 3, 4, 5, 6, 7, 0}},         // "::" for one group at the end
        Ipv6Row{"::2:3:4:5:6:7:8", true, 15, {0, 2, 3, 4, 5, 6, 7, 8}},         // "::" for one group at the start
        Ipv6Row{"1:2:3::4:5:6", true, 12, {1, 2, 3, 0, 0, 4, 5, 6}},            // group before "::" stored once
        Ipv6Row{"1::2:3", true, 6, {1, 0, 0, 0, 0, 0, 2, 3}},                   // two after "::"
        Ipv6Row{"1::2", true, 4, {1, 0, 0, 0, 0, 0, 0, 2}},                     // one after "::"
        Ipv6Row{"2001:DB8::1", true, 11, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},    // upper case
        Ipv6Row{"2001:db8::1", true, 11, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},    // lower case
        Ipv6Row{"1:02:003:0004::", true, 15, {1, 2, 3, 4, 0, 0, 0, 0}},         // leading zeros
        Ipv6Row{"0000::", true, 6, {}},                                         // four zeros
        Ipv6Row{"00000::", false, 0, {}},                                       // five digits match nothing
        Ipv6Row{"::12345", true, 6, {0, 0, 0, 0, 0, 0, 0, 0x1234}},             // fifth digit left over
        Ipv6Row{"::ffff:1.2.3.4", true, 14, {0, 0, 0, 0, 0, 0xffff, 0x102, 0x304}}, // mapped IPv4
        Ipv6Row{"1:2:3:4:5:6:1.2.3.4", true, 19, {1, 2, 3, 4, 5, 6, 0x102, 0x304}}, // IPv4 tail, no "::"
        Ipv6Row{"::1.2.3.4", true, 9, {0, 0, 0, 0, 0, 0, 0x102, 0x304}},        // compatible form
        Ipv6Row{"1:2:3:4:5::1.2.3.4", true, 18, {1, 2, 3, 4, 5, 0, 0x102, 0x304}}, // five groups, "::", tail
        Ipv6Row{"::1.02.003.4", true, 12, {0, 0, 0, 0, 0, 0, 0x102, 0x304}},    // leading zeros in the tail
        Ipv6Row{"1:2:3:4:5:6::1.2.3.4", true, 14, {1, 2, 3, 4, 5, 6, 0, 1}},    // no room for the tail
        Ipv6Row{"::1.2.3", true, 3, {0, 0, 0, 0, 0, 0, 0, 1}},                  // short tail: "::1"
        Ipv6Row{"::256.1.1.1", true, 5, {0, 0, 0, 0, 0, 0, 0, 0x256}},          // bad tail: hex group 256
        Ipv6Row{"1:2:3:4:5:6:7:8:9", true, 15, {1, 2, 3, 4, 5, 6, 7, 8}},       // ninth group left over
        Ipv6Row{"1::2:3:4:5:6:7:8", true, 14, {1, 0, 2, 3, 4, 5, 6, 7}},        // first form that matches wins
        Ipv6Row{"1:2:3:4::5:6:7:8", true, 14, {1, 2, 3, 4, 0, 5, 6, 7}},        // the same with four before
        Ipv6Row{"1::2::3", true, 4, {1, 0, 0, 0, 0, 0, 0, 2}},                  // second "::" left over
        Ipv6Row{":::", true, 2, {}},                                            // third colon left over
        Ipv6Row{"fe80::1%eth0", true, 7, {0xfe80, 0, 0, 0, 0, 0, 0, 1}},        // zone left to the caller
        Ipv6Row{"::1 ", true, 3, {0, 0, 0, 0, 0, 0, 0, 1}},                     // trailing space left over
        Ipv6Row{"1", false, 0, {}},                                             // one group
        Ipv6Row{"1:2", false, 0, {}},                                           // two groups
        Ipv6Row{"1:2:3:4:5:6:7", false, 0, {}},                                 // seven groups
        Ipv6Row{"g::", false, 0, {}},                                           // not hex
        Ipv6Row{"[::1]", false, 0, {}},                                         // brackets
        Ipv6Row{" ::1", false, 0, {}},                                          // leading space
        Ipv6Row{"", false, 0, {}}));                                            // empty

// Every form starts from eight zero slots: forms tried before the matching one leave nothing behind.
TEST(Ipv6Grammar, FailedFormsLeaveNoSlotsBehind)
{
    // Form 1 reads six groups before failing on the tail; form 6 must still see slots 0-4 zero.
    auto const mapped = zt::parseIPv6(std::string("::ffff:1.2.3.4"));
    ASSERT_TRUE(mapped);
    EXPECT_EQ(0u, mapped->high);
    EXPECT_EQ(0x0000ffff01020304u, mapped->low);
    // Forms 1 to 5 fill slots with 1..6 before failing; form 6 stores only what it reads.
    auto const late = zt::parseIPv6(std::string("1:2:3:4::5:6"));
    ASSERT_TRUE(late);
    EXPECT_EQ(fromGroups({1, 2, 3, 4, 0, 0, 5, 6}), *late);
}

TEST(Ipv6Grammar, RangeInstancesAgree)
{
    std::string text = "2001:db8:0:1::ff";
    std::vector<char> const bytes(text.begin(), text.end());
    Ip6Val128 const expected = fromGroups({0x2001, 0xdb8, 0, 1, 0, 0, 0, 0xff});
    EXPECT_EQ(expected, zt::parseIPv6(text).value());
    EXPECT_EQ(expected, zt::parseIPv6(std::string_view(text)).value());
    EXPECT_EQ(expected, zt::parseIPv6(boost::make_iterator_range(text.cbegin(), text.cend())).value());
    EXPECT_EQ(expected, zt::parseIPv6(boost::make_iterator_range(text.begin(), text.end())).value());
    EXPECT_EQ(expected, zt::parseIPv6(boost::make_iterator_range(bytes.cbegin(), bytes.cend())).value());
}

struct Cidr6Row {
    char const* text;
    bool matches;
    size_t consumed;
    std::array<uint16_t, 8> groups;
    unsigned prefix;
};

class Ipv6CidrGrammar : public ::testing::TestWithParam<Cidr6Row> {};

TEST_P(Ipv6CidrGrammar, MatchesConsumesAndValues)
{
    auto const& row = GetParam();
    char const* first = row.text;
    char const* const last = row.text + std::strlen(row.text);
    IPv6Cidr value;
    bool const matched = boost::spirit::qi::parse(first, last, zt::IPv6CidrParse<char const*>::instance(), value);
    ASSERT_EQ(row.matches, matched);
    if (matched) {
        EXPECT_EQ(row.consumed, size_t(first - row.text));
        EXPECT_EQ(zt::uint128(fromGroups(row.groups)), value.address);
        EXPECT_EQ(row.prefix, value.prefix);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6CidrGrammar,
    ::testing::Values(Cidr6Row{"2001:db8::/32", true, 13, {0x2001, 0xdb8}, 32},             // network
                      Cidr6Row{"2001:db8::1/32", true, 14, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 32}, // kept as written
                      Cidr6Row{"::/0", true, 4, {}, 0},                                     // whole space
                      Cidr6Row{"::/128", true, 6, {}, 128},                                 // largest prefix
                      Cidr6Row{"::/129", false, 0, {}, 0},                                  // above 128
                      Cidr6Row{"::/256", false, 0, {}, 0},                                  // above a byte
                      Cidr6Row{"::/", false, 0, {}, 0},                                     // no prefix
                      Cidr6Row{"::/0064", true, 6, {}, 6},                                  // three digits: "006"
                      Cidr6Row{"::1.2.3.4/96", true, 12, {0, 0, 0, 0, 0, 0, 0x102, 0x304}, 96}, // IPv4 tail
                      Cidr6Row{"::1 /64", false, 0, {}, 0},                                 // no white space
                      Cidr6Row{"::1", false, 0, {}, 0}));                                   // bare address

TEST(Ip6Val128Output, EightZeroFilledGroupsAndFlagsRestored)
{
    std::ostringstream out;
    out << zt::parseIPv6(std::string("::ffff:1.2.3.4")).value() << ' ' << 255;
    EXPECT_EQ("0000:0000:0000:0000:0000:ffff:0102:0304 255", out.str()); // decimal again after the value

    std::ostringstream upper;
    upper << std::uppercase << zt::parseIPv6(std::string("2001:db8::abcd")).value();
    EXPECT_EQ("2001:0DB8:0000:0000:0000:0000:0000:ABCD", upper.str());
}

TEST(SockAddr, KeepsIpv4AndIpv6Addresses)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(514);
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    zt::SockAddr const a(v4);
    auto const& generic4 = static_cast<::sockaddr const&>(a);
    EXPECT_EQ(AF_INET, generic4.sa_family);
    EXPECT_EQ(0, std::memcmp(&v4, &generic4, sizeof(v4)));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(6514);
    v6.sin6_flowinfo = 0x12345;
    v6.sin6_scope_id = 7;
    inet_pton(AF_INET6, "fe80::1", &v6.sin6_addr);
    zt::SockAddr b;
    b = v6;
    auto const& in6 = reinterpret_cast<sockaddr_in6 const&>(static_cast<::sockaddr const&>(b));
    EXPECT_EQ(AF_INET6, in6.sin6_family);
    EXPECT_EQ(v6.sin6_port, in6.sin6_port);
    EXPECT_EQ(v6.sin6_flowinfo, in6.sin6_flowinfo);
    EXPECT_EQ(0, std::memcmp(&v6.sin6_addr, &in6.sin6_addr, 16));
    EXPECT_EQ(7u, in6.sin6_scope_id);
}

} // namespace
