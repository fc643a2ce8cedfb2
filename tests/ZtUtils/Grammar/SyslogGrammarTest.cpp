// The RFC 3164 priority and the forwarded header at the start of a raw log line.

#include "ZtUtils/Grammar/SyslogGrammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Pri {
    char const* text;
    bool ok;
    unsigned value;
    std::size_t consumed;  // bytes the priority takes from the line
};

TEST(SyslogPriority, OneToThreeDigitsInAngleBrackets)
{
    static zt::rfc3164::PRI<char const*> const grammar;
    Pri const cases[] = {
        {"<0>", true, 0, 3},
        {"<34>Oct", true, 34, 4},
        // No range check: 999 is a priority.
        {"<999>x", true, 999, 5},
        // Leading zeros count as digits.
        {"<007>", true, 7, 5},
        // Four digits, none, a sign, a blank, no closing bracket: no priority.
        {"<1234>x", false, 0, 0},
        {"<>x", false, 0, 0},
        {"<+1>", false, 0, 0},
        {"< 1>", false, 0, 0},
        {"<12", false, 0, 0},
        {"12>", false, 0, 0},
        {"", false, 0, 0},
    };
    for (Pri const& c : cases) {
        char const* first = c.text;
        unsigned value = 0;
        bool const ok = zt::parseWith(first, c.text + std::strlen(c.text), grammar, value);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(std::size_t(first - c.text), c.consumed) << c.text;
        } else {
            EXPECT_EQ(first, c.text) << "a failed match leaves the position: " << c.text;
        }
    }
}

TEST(ForwardedHeader, FieldsAddressesAndTime)
{
    static zt::LumivaneMessageParse<char const*> const grammar;
    using Type = zt::LumivaneMessage<char const*>::Type;
    using Range = zt::LumivaneMessage<char const*>::Range;
    auto text = [](Range const& r) { return std::string(r.begin(), r.end()); };

    std::string const line = "[fw] [c 1] [ 10.1.2.3 ] [1500000000999]\t[fe80::1] the body ";
    char const* first = line.data();
    Type h;
    ASSERT_TRUE(zt::parseWith(first, line.data() + line.size(), grammar, h));
    EXPECT_EQ(first, line.data() + line.size());
    EXPECT_EQ(text(h.deviceType), "fw");
    EXPECT_EQ(text(h.lcCid), "c 1");
    ASSERT_NE(boost::get<unsigned>(&h.deviceAddress), nullptr);
    EXPECT_EQ(boost::get<unsigned>(h.deviceAddress), (10u << 24) | (1u << 16) | (2u << 8) | 3u);
    EXPECT_EQ(h.time, 1500000000999ULL);
    ASSERT_NE(boost::get<zt::Ip6Val128>(&h.resolvedAddress), nullptr);
    EXPECT_EQ(boost::get<zt::Ip6Val128>(h.resolvedAddress).high, 0xFE80000000000000ULL);
    EXPECT_EQ(boost::get<zt::Ip6Val128>(h.resolvedAddress).low, 1u);
    EXPECT_EQ(text(h.body), "the body ");

    // An address field that is no address is a host name; a missing field or a time that is
    // not a number fails the header.
    std::string const hostLine = "[a] [b] [my-host] [0] [] x";
    first = hostLine.data();
    Type hh;
    ASSERT_TRUE(zt::parseWith(first, hostLine.data() + hostLine.size(), grammar, hh));
    ASSERT_NE(boost::get<Range>(&hh.deviceAddress), nullptr);
    EXPECT_EQ(text(boost::get<Range>(hh.deviceAddress)), "my-host");
    for (std::string const bad : {"[a] [b] [c] [x1] [d] m", "[a] [b] [c] [1]", "[a] [b] [c] m", "[a [b] [c] [1] [d]"}) {
        char const* f = bad.data();
        Type t;
        EXPECT_FALSE(zt::parseWith(f, bad.data() + bad.size(), grammar, t)) << bad;
        EXPECT_EQ(f, bad.data()) << bad;
    }
}

} // namespace
