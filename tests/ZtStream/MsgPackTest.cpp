#include "ZtStream/MsgPack.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace zt {
namespace {

using namespace std::string_literals;
using test::hex;

template <class F>
std::string encoded(F&& write)
{
    StringStream s;
    write(s);
    return hex(s.getBuffer());
}

TEST(MsgPackCodec, SmallestEncodings)
{
    struct Case {
        char const* what;
        std::string bytes;
        char const* expected;
    } const cases[] = {
        {"int16 200", encoded([](Stream& s) { msgpack::serialize(std::int16_t(200), s); }), "d1 00 c8"},
        {"int64 -1", encoded([](Stream& s) { msgpack::serialize(std::int64_t(-1), s); }), "ff"},
        {"int32 -33", encoded([](Stream& s) { msgpack::serialize(std::int32_t(-33), s); }), "d0 df"},
        {"uint64 255", encoded([](Stream& s) { msgpack::serialize(std::uint64_t(255), s); }), "cc ff"},
        {"uint32 70000", encoded([](Stream& s) { msgpack::serialize(std::uint32_t(70000), s); }), "ce 00 01 11 70"},
        {"int64 2^31", encoded([](Stream& s) { msgpack::serialize(std::int64_t(1) << 31, s); }),
         "d3 00 00 00 00 80 00 00 00"},
        {"float 1", encoded([](Stream& s) { msgpack::serialize(1.0f, s); }), "ca 3f 80 00 00"},
        {"nil and bools", encoded([](Stream& s) { msgpack::serialize(nullptr, s); msgpack::serialize(true, s); }),
         "c0 c3"},
        {"31-byte string", encoded([](Stream& s) { msgpack::serialize(std::string(31, 'a'), s); }).substr(0, 2),
         "bf"},
        {"32-byte string", encoded([](Stream& s) { msgpack::serialize(std::string(32, 'a'), s); }).substr(0, 5),
         "d9 20"},
        {"empty string", encoded([](Stream& s) { msgpack::serialize(""s, s); }), "a0"},
        {"empty binary", encoded([](Stream& s) { msgpack::serialize(std::vector<std::uint8_t>{}, s); }), "c4 00"},
        {"array of 16", encoded([](Stream& s) { msgpack::serializeArrayHeader(16, s); }), "dc 00 10"},
        {"map of 15", encoded([](Stream& s) { msgpack::serializeObjectHeader(15, s); }), "8f"},
        {"ext of 3", encoded([](Stream& s) { msgpack::serialize(MsgPack::extension{5, {1, 2, 3}}, s); }),
         "c7 03 05 01 02 03"},
        {"ext of 0", encoded([](Stream& s) { msgpack::serialize(MsgPack::extension{5, {}}, s); }), "c7 00 05"},
        {"string vector", encoded([](Stream& s) { msgpack::serialize(msgpack::StringVector{"a", "b"}, s); }),
         "92 a1 61 a1 62"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.bytes, c.expected) << c.what;
    }
    StringStream s;
    EXPECT_THROW(msgpack::serialize("x", 1, s, MsgPack::Array), std::logic_error);
    EXPECT_EQ(s.size(), 0u);
}

// Decoding failures: the exact message for each refused input.
TEST(MsgPackCodec, StrictDecodingErrors)
{
    struct Case {
        char const* what;
        std::string input;
        void (*decode)(Stream&);
        char const* message;
    } const cases[] = {
        {"int16 from uint8 form", "\xcc\x05"s, [](Stream& s) { std::int16_t v; msgpack::deserialize(v, s); },
         "Received MsgPack CC type, but caller expected signed int type"},
        {"int8 from int16 form", "\xd1\x00\x05"s, [](Stream& s) { std::int8_t v; msgpack::deserialize(v, s); },
         "Received MsgPack int16 value, but caller passed 1 bytes"},
        {"uint8 from negative fixint", "\xff"s, [](Stream& s) { std::uint8_t v; msgpack::deserialize(v, s); },
         "Received MsgPack FF type, but caller expected unsigned int type"},
        {"string header from fixint", "\xe0"s, [](Stream& s) { std::size_t n; msgpack::deserializeStringHeader(n, s); },
         "Expected MsgPack string type, received type 'E0'"},
        {"string header from binary", "\xc4\x00"s,
         [](Stream& s) { std::size_t n; msgpack::deserializeStringHeader(n, s); },
         "Expected MsgPack string type, received type 'C4'"},
        {"binary header from string", "\xa1" "a"s,
         [](Stream& s) { std::size_t n; msgpack::deserializeBinaryHeader(n, s); },
         "Expected MsgPack binary type, received type 'A1'"},
        {"unknown first byte", "\xc1"s, [](Stream& s) { std::string v; msgpack::deserializeToString(v, s); },
         "Could not detect proper MsgPack type with byte 'C1'"},
        {"array to text", "\x92\x01\x02"s, [](Stream& s) { std::string v; msgpack::deserializeToString(v, s); },
         "Unable to convert MsgPack Array type to a string"},
        {"count cut short", "\xdc\x00"s, [](Stream& s) { std::size_t n; msgpack::deserializeArrayHeader(n, s); },
         "Expected 2 MsgPack bytes, received 1 bytes"},
        {"empty array header", ""s, [](Stream& s) { std::size_t n; msgpack::deserializeArrayHeader(n, s); },
         "Expected MsgPack 1 byte array type, received 0 bytes"},
        {"empty nil", ""s, [](Stream& s) { msgpack::deserialize(nullptr, s); },
         "Expected MsgPack NUL type, received no data"},
        {"empty text", ""s, [](Stream& s) { std::string v; msgpack::deserializeToString(v, s); },
         "deserializeToString returned zero bytes remaining in Stream"},
        {"empty text list", ""s, [](Stream& s) { msgpack::StringVector v; msgpack::deserialize(v, s); },
         "deserializeToStringArray returned zero bytes remaining in Stream"},
        {"double from float", "\xca\x3f\x80\x00\x00"s, [](Stream& s) { double v; msgpack::deserialize(v, s); },
         "Expected MsgPack double type, received 'CA'"},
        {"body cut short", "\xa5" "ab"s, [](Stream& s) { std::string v; msgpack::deserialize(v, s, false); },
         "Expected MsgPack 5 byte binary or string, received 2 bytes"},
        {"buffer too small", "\xa5" "abcde"s,
         [](Stream& s) { char b[4]; std::size_t n = 4; msgpack::deserialize(b, n, s); },
         "Received MsgPack 5 byte binary or string but buffer is too small (4 bytes)"},
    };
    for (auto const& c : cases) {
        StringStream s(c.input);
        try {
            c.decode(s);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (SerializationError const& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
            EXPECT_EQ(e.module(), "MsgPack") << c.what;
            EXPECT_EQ(e.code(), 107) << c.what;
        }
    }
}

TEST(MsgPackCodec, AcceptedForms)
{
    StringStream s("\xd1\xff\xfe"s);
    std::int32_t v = 0;
    msgpack::deserialize(v, s);
    EXPECT_EQ(v, -2);

    struct Text {
        std::string input;
        char const* text;
    } const texts[] = {
        {"\xca\x3f\x80\x00\x00"s, "1."}, {"\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00"s, "1.5"},
        {"\xc0"s, ""},                   {"\xc3"s, "true"},
        {"\xd0\x80"s, "-128"},           {"\xcf\xff\xff\xff\xff\xff\xff\xff\xff"s, "18446744073709551615"},
        {"\xc4\x02zz"s, "zz"},
    };
    for (auto const& t : texts) {
        StringStream in(t.input);
        std::string out = "old";
        msgpack::deserializeToString(out, in);
        EXPECT_EQ(out, t.text);
        EXPECT_TRUE(in.eos());
    }

    msgpack::StringVector list;
    StringStream one("\xa3" "abc"s);
    msgpack::deserialize(list, one);
    EXPECT_EQ(list, (msgpack::StringVector{"abc"}));
    StringStream two("\x92\x01\xc3"s);
    msgpack::deserialize(list, two);
    EXPECT_EQ(list, (msgpack::StringVector{"1", "true"}));

    StringStream bad("\xc1"s);
    MsgPack::Type type;
    std::size_t length = 9;
    EXPECT_FALSE(msgpack::deserializeTypeAndLength(type, length, bad, true));
    EXPECT_EQ(bad.getPos(), 0u);
    StringStream str("\xd9\x20"s + std::string(32, 'x'));
    EXPECT_TRUE(msgpack::deserializeTypeAndLength(type, length, str, true));
    EXPECT_EQ(type, MsgPack::String);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(str.getPos(), 0u);
    StringStream empty;
    EXPECT_FALSE(msgpack::deserializeType(type, empty, true));
}

TEST(MsgPackArchive, OperatorsAndRawNumbers)
{
    StringStream out;
    MsgPackOutputArchive writer(out, 0);
    EXPECT_EQ(writer.getMode(), 1);
    std::int64_t seven = 7;
    std::string text = "hi";
    msgpack::StringVector names = {"a", "b"};
    double d = 0.5;
    writer & seven & text & names & d;
    std::uint16_t raw = 0x0102;
    writer.serializeEndian(&raw, sizeof(raw));
    EXPECT_EQ(hex(out.getBuffer()), "07 a2 68 69 92 a1 61 a1 62 cb 3f e0 00 00 00 00 00 00 01 02");

    out.setPos(0);
    MsgPackInputArchive reader(out, 0);
    EXPECT_EQ(reader.getMode(), 0);
    std::int64_t i = 0;
    std::string t;
    msgpack::StringVector n;
    double dd = 0;
    reader & i & t & n & dd;
    EXPECT_EQ(i, 7);
    EXPECT_EQ(t, "hi");
    EXPECT_EQ(n, names);
    EXPECT_EQ(dd, 0.5);
    std::uint16_t back = 0;
    reader.serializeEndian(&back, sizeof(back));
    EXPECT_EQ(back, 0x0102);

    // Any scalar reads as text through the archive.
    StringStream number("\x2a\xc2"s);
    MsgPackInputArchive numbers(number, 0);
    std::string a, b;
    numbers & a & b;
    EXPECT_EQ(a, "42");
    EXPECT_EQ(b, "false");

    StringStream three("\x00\x00\x01"s);
    MsgPackInputArchive shortReader(three, 0);
    std::uint32_t word = 0;
    try {
        shortReader.serializeEndian(&word, 4);
        FAIL();
    } catch (SerializationError const& e) {
        EXPECT_STREQ(e.what(), "Expected 4 MsgPack bytes, received 3 bytes");
    }

    auto shared = std::make_shared<StringStream>("\x00\x00\x01\x00"s);
    MsgPackArchive archive(shared, 0);
    std::uint32_t v = 0;
    archive.serializeEndian(&v, 4);
    EXPECT_EQ(v, 256u);
    archive.setMode(MsgPackArchive::Write);
    archive.serializeEndian(&v, 4);
    EXPECT_EQ(hex(shared->getBuffer()), "00 00 01 00 00 00 01 00");
}

TEST(MsgPackValue, KindsFromConstructors)
{
    struct Case {
        MsgPack value;
        MsgPack::Type type;
    } const cases[] = {
        {MsgPack(std::int32_t(5)), MsgPack::Int8},     {MsgPack(std::int32_t(200)), MsgPack::Int16},
        {MsgPack(std::uint32_t(200)), MsgPack::UInt8}, {MsgPack(std::int64_t(-1)), MsgPack::Int8},
        {MsgPack(std::uint64_t(1) << 40), MsgPack::UInt64}, {MsgPack("text"), MsgPack::String},
        {MsgPack(), MsgPack::Null},                     {MsgPack(true), MsgPack::Bool},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.value.type(), c.type);
    }
    EXPECT_EQ(MsgPack(), msgpack::static_null());
    EXPECT_EQ(&MsgPack(nullptr).node(), &msgpack::static_null().node());
}

TEST(MsgPackValue, ComparisonLookupAndGetters)
{
    MsgPack const signedFive(std::int32_t(5));
    MsgPack const unsignedFive(std::uint32_t(5));
    EXPECT_FALSE(signedFive == unsignedFive);
    EXPECT_TRUE(signedFive < unsignedFive);

    MsgPack const nan(std::nan(""));
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan < nan);

    MsgPack::object map;
    map[MsgPack("b")] = MsgPack(std::int32_t(2));
    map[MsgPack("a")] = MsgPack(std::vector<MsgPack>{MsgPack("x")});
    MsgPack const object(map);
    EXPECT_EQ(object.getObject().begin()->first.getString(), "a"); // ordered keys
    EXPECT_EQ(object["b"].getInt32(), 2);
    EXPECT_TRUE(object["missing"].isNull());
    EXPECT_TRUE(MsgPack(std::vector<MsgPack>{})["a"].isNull());

    MsgPack::object keys;
    keys[MsgPack(MsgPack::object{{MsgPack("k"), MsgPack(true)}})] = MsgPack(std::int32_t(1));
    keys[MsgPack(MsgPack::object{})] = MsgPack(std::int32_t(2));
    EXPECT_EQ(keys.size(), 2u); // distinct objects are distinct keys
    EXPECT_TRUE(keys.begin()->first.getObject().empty()); // a proper prefix first

    EXPECT_EQ(MsgPack(std::int32_t(7)).getString(), "");
    EXPECT_EQ(MsgPack("7").getInt32(), 0);
    EXPECT_FALSE(MsgPack(std::uint8_t(1)).getBool());
    EXPECT_EQ(MsgPack(std::int8_t(-1)).getUInt8(), 255);
    EXPECT_EQ(MsgPack(std::uint16_t(300)).getInt8(), 44);
    EXPECT_EQ(MsgPack(-2.9).getInt32(), -2);
    try {
        MsgPack const s("s");
        s.getArray();
        FAIL();
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "This is not a MsgPack array");
    }
    EXPECT_THROW(MsgPack(std::vector<MsgPack>{}).getObject(), std::runtime_error);
    EXPECT_TRUE(MsgPack("s").getBinary().empty());

    MsgPack a(std::vector<MsgPack>{});
    MsgPack const b = a;
    a.getArray().push_back(MsgPack(std::int32_t(1)));
    EXPECT_EQ(b.getArray().size(), 1u); // copies share the node
}

TEST(MsgPackValue, WritesItsStreamForm)
{
    MsgPack::object map;
    map[MsgPack("n")] = MsgPack(std::int32_t(-5));
    map[MsgPack("l")] = MsgPack(std::vector<MsgPack>{MsgPack(std::uint64_t(300)), MsgPack(), MsgPack(false)});
    StringStream s;
    MsgPack(map).serialize(s);
    EXPECT_EQ(hex(s.getBuffer()), "82 a1 6c 93 cd 01 2c c0 c2 a1 6e fb");
}

} // namespace
} // namespace zt
