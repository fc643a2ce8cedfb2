#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Values/VariantBounds.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Grammar/SockAddr.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/numeric/conversion/cast.hpp>
#include <boost/regex.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

using zt::Variant;

namespace {

Variant orderTextVariant(std::string const& t)
{
    Variant v;
    v.setText(t);
    return v;
}

Variant binary(std::string const& b)
{
    Variant v;
    v.setBinary(b);
    return v;
}

Variant marker(ZtVariantFormat format)
{
    Variant v;
    v.setFormat(format);
    return v;
}

Variant rtp(ZtRelativeTimeBoundary boundary, uint64_t seconds)
{
    return Variant(ztrtp_{boundary, seconds});
}

Variant block(uint32_t address, uint8_t prefix)
{
    return Variant(ztipv4cidr_{address, prefix});
}

int sign(int x)
{
    return (x > 0) - (x < 0);
}

} // namespace

TEST(VariantOrder, SignOfCompare)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        Variant left, right;
        int expected;
        char const* why;
    };
    // clang-format off
    Row const rows[] = {
        {orderTextVariant("abc"), orderTextVariant("ABC"), 0, "text ignores ASCII case"},
        {orderTextVariant("ab"), orderTextVariant("abc"), -1, "shorter text first"},
        {binary("\x01\x02"), binary(std::string("\x01\x02\x00", 3)), -1, "shorter binary first"},
        {binary("a"), binary("A"), 1, "binary keeps case"},
        {Variant(zt::uint8(200)), Variant(zt::uint32(1)), -1, "format order, no promotion"},
        {Variant(zt::int32(-1), ztInt32), Variant(zt::int32(1), ztInt32), -1, "signed"},
        {Variant(zt::uint32(0xFFFFFFFF)), Variant(zt::uint32(0)), 1, "unsigned"},
        {marker(ztLowerBound), Variant(zt::uint8(0)), -1, "lower bound below all"},
        {Variant(zt::uint8(0)), marker(ztLowerBound), 1, ""},
        {marker(ztUpperBound), orderTextVariant("zzz"), 1, "upper bound above all"},
        {orderTextVariant("zzz"), marker(ztUpperBound), -1, ""},
        {marker(ztLowerBound), marker(ztLowerBound), 0, ""},
        {marker(ztLowerBound), marker(ztUpperBound), -1, ""},
        {rtp(ztNow, 10), rtp(ztEarliest, 99), 1, "boundary first"},
        {rtp(ztNow, 10), rtp(ztNow, 99), -1, "then seconds"},
        {block(0x0A010203, 8), block(0x0A090909, 8), 0, "same block"},
        {block(0x0A000000, 8), block(0x0A000000, 16), -1, "larger block first"},
        {Variant(zt::uint128(0, 1), ztIPv6), Variant(zt::uint128(~0ull, 0), ztIPv6), 1, "high word first"},
        {Variant(nan), Variant(1.0), 1, "NaN after every number"},
        {Variant(nan), Variant(std::numeric_limits<double>::infinity()), 1, ""},
        {Variant(nan), Variant(-nan), 0, "all NaNs equal"},
        {Variant(-0.0), Variant(0.0), 0, "signed zeros equal"},
        {Variant(), Variant(), 0, "undefined"},
    };
    // clang-format on
    for (Row const& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(sign(row.left.compare(row.right)), row.expected);
        EXPECT_EQ(sign(row.right.compare(row.left)), -row.expected);
        if (row.expected == 0 && row.left.format() != ztLowerBound) {
            EXPECT_EQ(row.left.hash(), row.right.hash());
            EXPECT_TRUE(row.left == row.right);
        }
    }
    EXPECT_TRUE(orderTextVariant("a") < orderTextVariant("B"));
    EXPECT_TRUE(orderTextVariant("b") >= orderTextVariant("B"));
    EXPECT_TRUE(orderTextVariant("c") > orderTextVariant("B"));
    EXPECT_TRUE(orderTextVariant("c") != orderTextVariant("B"));
}

TEST(VariantOrder, ContainersAgreeWithCompareAndHash)
{
    double const nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Variant> const values = {Variant(nan), Variant(1.0), Variant(-nan), orderTextVariant("Key"), orderTextVariant("KEY"),
                                         Variant(0.0), Variant(-0.0), Variant(2.0), orderTextVariant("key"), Variant(nan)};
    std::set<Variant> ordered(values.begin(), values.end());
    std::unordered_set<Variant> hashed(values.begin(), values.end());
    EXPECT_EQ(ordered.size(), 5u); // NaN, 1, 0, 2, key
    EXPECT_EQ(hashed.size(), ordered.size());
    EXPECT_EQ(ordered.rbegin()->format(), ztText); // texts sort after floats
    auto const last64 = std::prev(ordered.find(orderTextVariant("key")));
    EXPECT_TRUE(std::isnan(last64->getFloat64()));
}

TEST(VariantOrder, UnhashableAndUncomparableFormats)
{
    EXPECT_THROW(rtp(ztNow, 1).hash(), zt::LogicError);
    EXPECT_THROW(marker(ztUpperBound).hash(), zt::LogicError);
    EXPECT_THROW(marker(static_cast<ZtVariantFormat>(77)).compare(marker(static_cast<ZtVariantFormat>(77))),
                 zt::Exception);
}

TEST(VariantMatch, TextMatching)
{
    Variant const hello = orderTextVariant("HelloWorld");
    EXPECT_TRUE(hello.contains(orderTextVariant("WORLD")));
    EXPECT_TRUE(hello.contains(orderTextVariant("")));
    EXPECT_FALSE(hello.contains(orderTextVariant("worlds")));
    EXPECT_TRUE(hello.begins(orderTextVariant("hello")));
    EXPECT_FALSE(orderTextVariant("abc").begins(orderTextVariant("ABCD")));
    EXPECT_TRUE(hello.ends(orderTextVariant("LD")));
    EXPECT_FALSE(hello.ends(orderTextVariant("Hello")));
    EXPECT_TRUE(hello.regex(boost::regex("o[Ww]o")));
    EXPECT_FALSE(hello.regex(boost::regex("^World")));

    try {
        hello.contains(Variant(zt::uint32(5)));
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(),
                  "Invalid 'contains' comparison, right side value has format 6 instead of text. Value is: 5");
    }
    try {
        Variant(zt::uint32(5)).contains(hello);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(),
                  "Invalid 'contains' comparison, left side value has format 6 instead of text. Value is: 5");
    }
    try {
        hello.ends(binary("x"));
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Invalid Variant 'ends': pattern variant is invalid type (64)");
    }
    try {
        binary("x").begins(hello);
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Invalid Variant 'begins': target variant is invalid type (64)");
    }
    EXPECT_THROW(binary("x").regex(boost::regex("x")), zt::Exception);
}

TEST(VariantConvert, IntegerTargets)
{
    EXPECT_THROW(zt::as<zt::int8>(Variant(zt::uint32(300))), boost::numeric::positive_overflow);
    EXPECT_EQ(zt::as<zt::int8>(Variant(-1.9)), -1);
    EXPECT_THROW(zt::as<zt::int64>(Variant(std::numeric_limits<double>::quiet_NaN())),
                 boost::numeric::bad_numeric_cast);
    Variant mac;
    mac.setMAC(0x000000000042ull);
    EXPECT_EQ(zt::as<zt::int8>(mac), 0x42);
    mac.setMAC(0x001122334455ull);
    EXPECT_THROW(zt::as<zt::int8>(mac), boost::numeric::positive_overflow);
    EXPECT_EQ(zt::as<zt::uint64>(mac), 0x001122334455ull);
    EXPECT_EQ(zt::as<zt::uint32>(Variant(zt::uint128(5, 0), ztUInt128)), 5u);
    Variant time;
    time.setTime(-5);
    EXPECT_EQ(zt::as<zt::int64>(time), -5);
    EXPECT_THROW(zt::as<zt::uint64>(time), boost::numeric::negative_overflow);

    Variant day;
    day.setDayOfWeek(ztMonday);
    Variant hour;
    hour.setHourOfDay(3);
    for (Variant const& v : {Variant(zt::uint128(5, 1), ztUInt128), orderTextVariant("1"), day, hour}) {
        try {
            zt::as<zt::uint32>(v);
            ADD_FAILURE() << v.format();
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.message(), "Bad cast");
        }
    }
}

TEST(VariantConvert, WideAndFloatingTargets)
{
    // Signed sources sign-extend into 128 bits.
    EXPECT_EQ(zt::as<zt::uint128>(Variant(zt::int8(-1), ztInt8)), zt::uint128(~0ull, ~0ull));
    EXPECT_EQ(zt::as<zt::uint128>(Variant(zt::uint8(255))), zt::uint128(255, 0));
    EXPECT_EQ(zt::as<float>(Variant(0.5)), 0.5f);
    EXPECT_THROW(zt::as<float>(Variant(0.1)), zt::Exception);
    Variant time;
    time.setTime(86400);
    EXPECT_THROW(zt::as<float>(time), zt::Exception);
    EXPECT_EQ(zt::as<double>(time), 86400.0);
    EXPECT_EQ(zt::as<boost::posix_time::ptime>(time), boost::posix_time::ptime(boost::gregorian::date(1970, 1, 2)));
    time.setTime(std::numeric_limits<zt::int64>::max());
    EXPECT_THROW(zt::as<boost::posix_time::ptime>(time), zt::Exception);
    EXPECT_EQ(zt::as<double>(Variant(zt::uint128(0, 1), ztUInt128)), 18446744073709551616.0);
}

TEST(VariantConvert, AddressTargets)
{
    Variant ipv4;
    ipv4.setIPv4(0xC0A80001);
    in_addr const a = zt::as<in_addr>(ipv4);
    unsigned char bytes[4];
    std::memcpy(bytes, &a, 4);
    EXPECT_EQ(bytes[0], 0xC0);
    EXPECT_EQ(bytes[3], 0x01);

    Variant ipv6;
    ipv6.setIPv6(zt::uint128(1, 0x20010DB800000000ull));
    in6_addr const b = zt::as<in6_addr>(ipv6);
    char printed[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, &b, printed, sizeof printed), nullptr);
    EXPECT_STREQ(printed, "2001:db8::1");

    zt::SockAddr const s4 = zt::as<zt::SockAddr>(ipv4);
    EXPECT_EQ(s4.family(), AF_INET);
    auto const& in4 = reinterpret_cast<sockaddr_in const&>(static_cast<::sockaddr const&>(s4));
    EXPECT_EQ(in4.sin_port, 0);
    EXPECT_EQ(ntohl(in4.sin_addr.s_addr), 0xC0A80001u);
    zt::SockAddr const s6 = zt::as<zt::SockAddr>(ipv6);
    EXPECT_EQ(s6.family(), AF_INET6);
    EXPECT_THROW(zt::as<zt::SockAddr>(orderTextVariant("x")), zt::Exception);

    EXPECT_EQ(zt::as<std::string_view>(orderTextVariant("abc")), "abc");
    try {
        zt::as<std::string_view>(Variant(zt::uint32(1)));
        ADD_FAILURE();
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "Bad cast from type UInt32 to std::string_view");
    }
}

TEST(VariantArithmetic, InPlaceOperators)
{
    Variant a(zt::int8(127), ztInt8);
    a += Variant(zt::int8(1), ztInt8);
    EXPECT_EQ(a.getInt8(), -128);
    Variant b(zt::uint8(200));
    b *= Variant(zt::uint8(2));
    EXPECT_EQ(b.getUInt8(), 144);
    Variant c(zt::int32(-7), ztInt32);
    c /= Variant(zt::int32(2), ztInt32);
    EXPECT_EQ(c.getInt32(), -3);
    Variant d(zt::uint32(7));
    d /= Variant(zt::int64(2));
    EXPECT_EQ(d.format(), ztUInt32);
    EXPECT_EQ(d.getUInt32(), 3u);
    Variant e(zt::uint128(~0ull, 0), ztUInt128);
    e += Variant(zt::uint8(1));
    EXPECT_EQ(e.getUInt128(), zt::uint128(0, 1));
    Variant f(1.0);
    f /= Variant(zt::uint8(0));
    EXPECT_TRUE(std::isinf(f.getFloat64()));
    Variant const g = Variant(zt::uint64(6)) * Variant(zt::uint8(7));
    EXPECT_EQ(g.getUInt64(), 42u);

    // Division by zero and the one overflowing quotient do not trap.
    Variant lowest(std::numeric_limits<zt::int64>::min());
    lowest /= Variant(zt::int64(-1));
    EXPECT_EQ(lowest.getInt64(), std::numeric_limits<zt::int64>::min());
    Variant h(zt::uint32(5));
    EXPECT_THROW(h /= Variant(zt::uint32(0)), zt::ArgumentError);
    EXPECT_EQ(h.getUInt32(), 5u);

    // A right side that does not convert leaves the value unchanged.
    Variant i(zt::uint8(9));
    EXPECT_THROW(i += Variant(zt::uint32(300)), boost::numeric::bad_numeric_cast);
    EXPECT_EQ(i.getUInt8(), 9);
    Variant t = orderTextVariant("x");
    try {
        t += Variant(zt::uint8(1));
        ADD_FAILURE();
    } catch (zt::LogicError const& error) {
        EXPECT_EQ(error.message(), "Unsupported Variant format 65 for addition operator");
    }
    EXPECT_THROW(t *= Variant(zt::uint8(1)), zt::LogicError);
    EXPECT_EQ(zt::as<std::string>(t), "x");
}

TEST(VariantBounds, MinimaAndMaxima)
{
    Variant v;
    EXPECT_TRUE(zt::setMaxVariant(v, ztIPv6));
    EXPECT_EQ(v.getUInt128(), zt::uint128(~0ull, ~0ull));
    EXPECT_EQ(v.format(), ztIPv6);
    EXPECT_TRUE(zt::setMaxVariant(v, ztRtp));
    EXPECT_EQ(v.format(), ztTimeT);
    EXPECT_EQ(v.getTime(), std::numeric_limits<zt::int64>::max());
    v.setText(std::string("unchanged"));
    EXPECT_FALSE(zt::setMaxVariant(v, ztText));
    EXPECT_FALSE(zt::setMinVariant(v, ztIPv4CIDR));
    EXPECT_EQ(zt::as<std::string>(v), "unchanged");

    EXPECT_EQ(zt::as<std::string>(Variant::getMinValue(ztInt8)), "-128");
    EXPECT_EQ(zt::as<std::string>(Variant::getMaxValue(ztUInt64)), "18446744073709551615");
    EXPECT_EQ(zt::as<std::string>(Variant::getMaxValue(ztHourOfDay)), "23");
    EXPECT_EQ(zt::as<std::string>(Variant::getMaxValue(ztDayOfWeek)), "Saturday");
    EXPECT_EQ(zt::as<std::string>(Variant::getMaxValue(ztMAC)), "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(Variant::getMinValue(ztFloat32).getFloat32(), std::numeric_limits<float>::lowest());
    EXPECT_EQ(Variant::getMaxValue(ztUInt128).size(), 16);
    EXPECT_EQ(zt::MaxVariantValueNumeric<ztUInt128>::value, zt::uint128(~0ull, ~0ull));
    try {
        Variant::getMinValue(ztBinary);
        ADD_FAILURE();
    } catch (zt::ArgumentError const& e) {
        EXPECT_EQ(e.message(), "format has no defined lower bound");
    }
    EXPECT_THROW(Variant::getMaxValue(ztLowerBound), zt::ArgumentError);
}
