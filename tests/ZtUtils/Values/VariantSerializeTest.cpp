#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Exception.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zt::Variant;

namespace {

std::string hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(std::string const& text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string archived(Variant const& value)
{
    zt::StringStream stream;
    zt::OutputArchive archive(stream, 0);
    Variant copy(value);
    copy.serialize(archive, 0);
    return stream.getBuffer();
}

Variant fromArchive(std::string const& bytes)
{
    zt::StringStream stream(bytes);
    zt::InputArchive archive(stream, 0);
    Variant value;
    value.serialize(archive, 0);
    return value;
}

std::string packedVariant(Variant const& value)
{
    zt::StringStream stream;
    zt::MsgPackOutputArchive archive(stream, 0);
    Variant copy(value);
    copy.toMsgPack(archive, 0);
    return stream.getBuffer();
}

Variant fromMsgPack(std::string const& bytes)
{
    zt::StringStream stream(bytes);
    zt::MsgPackInputArchive archive(stream, 0);
    Variant value;
    value.toMsgPack(archive, 0);
    return value;
}

// One value of every format the forms carry, inline and extended.
std::vector<Variant> sampleValues()
{
    std::vector<Variant> values(1);
    values.emplace_back(zt::int8(-5), ztInt8);
    values.emplace_back(zt::uint8(200));
    values.emplace_back(zt::int16(-300), ztInt16);
    values.emplace_back(zt::uint16(60000));
    values.emplace_back(zt::int32(-70000), ztInt32);
    values.emplace_back(zt::uint32(4000000000u));
    values.emplace_back(zt::int64(-5000000000));
    values.emplace_back(zt::uint64(18000000000000000000ull));
    values.emplace_back(zt::uint128(3, 4), ztUInt128);
    values.emplace_back(zt::float32(1.5f), ztFloat32);
    values.emplace_back(2.25);
    Variant v;
    v.setTime(1700000000);
    values.push_back(v);
    v.setDayOfWeek(ztFriday);
    values.push_back(v);
    v.setHourOfDay(13);
    values.push_back(v);
    v.setBinary(std::string("\x00\x01\xFF", 3));
    values.push_back(v);
    v.setText(std::string("short text"));
    values.push_back(v);
    v.setText(std::string(300, 'L'));
    values.push_back(v);
    v.setBinary(std::string(1000, '\x7F'));
    values.push_back(v);
    v.setIPv4(0xC0A80001);
    values.push_back(v);
    v.setIPv6(zt::uint128(1, 0x20010DB800000000ull));
    values.push_back(v);
    v.setMAC(0x001122334455ull);
    values.push_back(v);
    v.setRtp(ztrtp_{ztLatest, 3600});
    values.push_back(v);
    v.setIPv4Cidr(ztipv4cidr_{0x0A010203, 8});
    values.push_back(v);
    return values;
}

void expectSame(Variant const& a, Variant const& b)
{
    EXPECT_EQ(a.format(), b.format());
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(b), 0);
}

} // namespace

TEST(VariantArchive, UInt32Bytes)
{
    EXPECT_EQ(hex(archived(Variant(zt::uint32(7)))), "0600040007000000");
}

TEST(VariantArchive, EveryFormatRoundTrips)
{
    for (Variant const& value : sampleValues()) {
        SCOPED_TRACE(value.format());
        Variant const back = fromArchive(archived(value));
        expectSame(back, value);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(back.cbegin()), back.size()),
                  std::string(reinterpret_cast<char const*>(value.cbegin()), value.size()));
    }
}

TEST(VariantArchive, MalformedRecordsAreRejectedAndLeaveTheValue)
{
    struct Row
    {
        char const* bytes;
        char const* why;
    };
    // clang-format off
    Row const rows[] = {
        {"4d000100ff", "unknown format 77"},
        {"06002c01", "UInt32 claiming 300 bytes"},
        {"06000300010203", "UInt32 of 3 bytes"},
        {"f4010000", "a bound marker is never stored"},
        {"41000a00616263", "Text shorter than its size"},
        {"4100", "no size"},
    };
    // clang-format on
    for (Row const& row : rows) {
        SCOPED_TRACE(row.why);
        zt::StringStream stream(unhex(row.bytes));
        zt::InputArchive archive(stream, 0);
        Variant value;
        value.setText(std::string(300, 'K'));
        EXPECT_THROW(value.serialize(archive, 0), zt::Exception);
        EXPECT_EQ(zt::as<std::string>(value), std::string(300, 'K'));
    }
}

TEST(VariantMsgPack, ExactItems)
{
    // "format", 0, "value", nil
    EXPECT_EQ(hex(packedVariant(Variant())), "a6666f726d617400a576616c7565c0");
    // ..., 140, "value", [1, 3600]
    Variant rtp;
    rtp.setRtp(ztrtp_{ztLatest, 3600});
    EXPECT_EQ(hex(packedVariant(rtp)), "a6666f726d6174cc8ca576616c75659201cd0e10");
    // ..., 131, "value", [address, prefix]
    Variant block;
    block.setIPv4Cidr(ztipv4cidr_{0x0A000000, 8});
    EXPECT_EQ(hex(packedVariant(block)), "a6666f726d6174cc83a576616c756592ce0a00000008");
    // The bound markers have no item of their own and write nil so that an enclosing map stays whole.
    Variant bound;
    bound.setFormat(ztUpperBound);
    EXPECT_EQ(hex(packedVariant(bound)), "a6666f726d6174cd01f5a576616c7565c0");
    EXPECT_EQ(fromMsgPack(packedVariant(bound)).format(), ztUpperBound);
}

// Every format comes back whole, to the last value byte: none is written short and read back
// with zeros (the address block once was).
TEST(VariantMsgPack, EveryFormatRoundTrips)
{
    std::vector<Variant> values = sampleValues();
    for (uint16_t const marker : {ztLowerBound, ztUpperBound}) {
        Variant bound;
        bound.setFormat(marker);
        values.push_back(bound);
    }
    for (Variant const& value : values) {
        SCOPED_TRACE(value.format());
        Variant const back = fromMsgPack(packedVariant(value));
        expectSame(back, value);
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(back.cbegin()), back.size()),
                  std::string(reinterpret_cast<char const*>(value.cbegin()), value.size()));
    }
}

TEST(VariantMsgPack, MalformedItemsAreRejected)
{
    try {
        // Rtp with a three-element array.
        fromMsgPack(unhex("a6666f726d6174cc8ca576616c756593010203"));
        ADD_FAILURE();
    } catch (zt::SerializationError const& e) {
        EXPECT_EQ(e.message(), "Invalid Variant array size 3 for format 140");
        EXPECT_EQ(e.module(), "MsgPack");
        EXPECT_EQ(e.code(), 126);
    }
    // Wrong key, unknown format code, Text header longer than the data, an address block as nil
    // (it cannot be restored) or with one item.
    for (char const* bytes : {"a6666f726d617806a576616c756507", "a6666f726d61744da576616c7565c0",
                              "a6666f726d617441a576616c7565a5616263", "a6666f726d6174cc83a576616c7565c0",
                              "a6666f726d6174cc83a576616c756591ce0a000000"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(fromMsgPack(unhex(bytes)), zt::Exception);
    }
}
