#include "ZtUtils/Values/Field.h"

#include "support/TestSupport.h"
#include "ZtCore/Exception.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zt::Field;
using zt::Variant;

namespace {

Variant textVariant(std::string const& t)
{
    Variant v;
    v.setText(t);
    return v;
}

std::string packedField(Field const& field)
{
    zt::StringStream stream;
    zt::MsgPackOutputArchive archive(stream, 0);
    Field copy(field);
    copy.toMsgPack(archive, 0);
    return stream.getBuffer();
}

void unpack(std::string const& bytes, Field& field)
{
    zt::StringStream stream(bytes);
    zt::MsgPackInputArchive archive(stream, 0);
    field.toMsgPack(archive, 0);
}

void expectIdentical(Field const& a, Field const& b)
{
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.getType(), b.getType());
    EXPECT_EQ(a.getGroup(), b.getGroup());
    EXPECT_EQ(a.getId1(), b.getId1());
    EXPECT_EQ(a.getId2(), b.getId2());
    EXPECT_EQ(a.getCount(), b.getCount());
    EXPECT_EQ(a.getFlags(), b.getFlags());
    EXPECT_EQ(a.getValue().format(), b.getValue().format());
    EXPECT_EQ(a.getValue().size(), b.getValue().size());
}

std::vector<Field> sampleFields()
{
    Variant rtp;
    rtp.setRtp(ztrtp_{ztNow, 90});
    Variant block;
    block.setIPv4Cidr(ztipv4cidr_{0x0A000000, 8});
    Variant lower;
    lower.setFormat(ztLowerBound);
    return {
        Field(1, "ip.src", Variant(zt::uint32(0xC0A80001), ztIPv4), 10, 20, 3, 0),
        Field(2, "sixteen.chars.ok", textVariant("caf\xC3\xA9"), 1, 1, 1, 0x8000),
        Field(3, "body", textVariant(std::string(400, 'b')), 5, 6, 7, 8),
        Field(4, "size", Variant(zt::uint64(1) << 40), 0, 0, 0, 0),
        Field(5, "ipv6", Variant(zt::uint128(1, 0xFE80000000000000ull), ztIPv6), 0, 0, 0, 0),
        Field(6, "when", rtp, 0, 0, 0, 0),
        Field(7, "net", block, 0, 0, 0, 0),
        Field(8, "lo", lower, 0, 0, 0, 0),
        Field(9, "nothing", Variant(), 0, 0, 0, 0),
    };
}

} // namespace

TEST(Field, DefaultIsEmpty)
{
    Field const f;
    EXPECT_EQ(f.getType(), "");
    EXPECT_EQ(f.getGroup(), 0u);
    EXPECT_EQ(f.getId1() + f.getId2() + f.getCount() + f.getFlags(), 0u);
    EXPECT_TRUE(f.getValue().isUndefined());
}

TEST(Field, NamePacking)
{
    Field f;
    f.setType(std::string_view("ip.src"));
    EXPECT_EQ(f.getType(), "ip.src");
    EXPECT_EQ(f.getIntType().low, 0x00006372732E7069ull); // 'i' in the least significant byte
    EXPECT_EQ(f.getIntType().high, 0u);
    f.setType(std::string_view("abcdefghijklmnop"));
    EXPECT_EQ(f.getType(), "abcdefghijklmnop");
    f.setType(std::string_view("abcdefghijklmnopqrst"));
    EXPECT_EQ(f.getType(), "abcdefghijklmnop");
}

TEST(Field, OrderAndEquality)
{
    Variant const one(zt::uint32(1));
    Field const ab(0, "ab", one, 0, 0, 0, 0);
    Field const ba(0, "ba", one, 0, 0, 0, 0);
    EXPECT_TRUE(ba < ab); // the second character is the more significant byte
    EXPECT_FALSE(ab < ba);
    Field const other(9, "ab", one, 1, 2, 3, 4);
    EXPECT_EQ(ab, other);
    Field const bigger(0, "ab", Variant(zt::uint32(2)), 0, 0, 0, 0);
    EXPECT_TRUE(ab < bigger);
    EXPECT_NE(ab, bigger);
}

TEST(Field, CopiesOwnTheirLongValues)
{
    Field a(0, "t", textVariant(std::string(300, 'x')), 0, 0, 0, 0);
    Field b(a);
    a.setValue(textVariant("short"));
    EXPECT_EQ(zt::as<std::string>(b.getValue()), std::string(300, 'x'));
    a = b;
    b.setValue(zt::uint64(5), ztUInt64);
    EXPECT_EQ(zt::as<std::string>(a.getValue()), std::string(300, 'x'));
    Field moved(std::move(a));
    EXPECT_EQ(zt::as<std::string>(moved.getValue()), std::string(300, 'x'));
}

TEST(Field, SetValueFromText)
{
    Field f;
    f.setValue("10.0.0.1", 8, ztIPv4);
    EXPECT_EQ(f.getValue().format(), ztIPv4);
    f.setValue("42", 2, ztUndefined);
    EXPECT_EQ(f.getValue().format(), ztUInt64);
    std::string const longText(300, 'q');
    f.setValue(longText.data(), static_cast<uint16_t>(longText.size()), ztUndefined); // guessed Text
    EXPECT_EQ(f.getValue().format(), ztText);
    EXPECT_THROW(f.setValue(longText.data(), static_cast<uint16_t>(longText.size()), ztUInt32), zt::Exception);
    EXPECT_EQ(zt::as<std::string>(f.getValue()), longText);
}

TEST(Field, ValidateSessionRange)
{
    struct Row
    {
        uint64_t id1, id2;
        bool valid;
    };
    // clang-format off
    Row const rows[] = {
        {10, 10, true},   // both at the lower end
        {10, 20, true},   // the whole range
        {12, 11, false},  // reversed
        {9, 15, false},   // first id below
        {15, 21, false},  // second id above
    };
    // clang-format on
    for (Row const& row : rows) {
        Field const f(0, "x", Variant(zt::uint32(5)), row.id1, row.id2, 0, 0);
        if (row.valid) {
            EXPECT_NO_THROW(f.validate(10, 20));
        } else {
            EXPECT_THROW(f.validate(10, 20), zt::LogicError);
        }
    }
    try {
        Field(0, "x", Variant(zt::uint32(5)), 12, 11, 0, 0).validate(10, 20);
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(e.message(), "Field 5 has an invalid session range: [12-11] is not within [10-20]");
    }
}

TEST(Field, Utf8Repair)
{
    Field valid(0, "t", textVariant("caf\xC3\xA9"), 0, 0, 0, 3);
    zt::MakeUTF8Safe(valid);
    EXPECT_EQ(valid.getFlags(), 3u);
    Field number(0, "n", Variant(zt::uint32(0xFF)), 0, 0, 0, 0);
    zt::MakeUTF8Safe(number);
    EXPECT_EQ(number.getFlags(), 0u);
    Field broken(0, "t", textVariant("caf\xE9"), 0, 0, 0, 3);
    zt::MakeUTF8Safe(broken);
    EXPECT_EQ(zt::as<std::string>(broken.getValue()), "caf\xC3\xA9"); // read as Windows-1252
    EXPECT_EQ(broken.getFlags(), 3u | 0x8000u);
}

TEST(Field, ArchiveRoundTrip)
{
    for (Field const& field : sampleFields()) {
        SCOPED_TRACE(field.getType());
        if (field.getValue().format() == ztLowerBound)
            continue; // bound markers are never stored
        zt::StringStream stream;
        zt::OutputArchive out(stream, 0);
        Field copy(field);
        copy.serialize(out, 0);
        EXPECT_EQ(stream.getBuffer().size(), 8u + 16 + 4 + field.getValue().size() + 24 + 4);
        zt::StringStream in(stream.getBuffer());
        zt::InputArchive archive(in, 0);
        Field back;
        back.serialize(archive, 0);
        expectIdentical(back, field);
    }
}

TEST(Field, MsgPackRoundTrip)
{
    for (Field const& field : sampleFields()) {
        SCOPED_TRACE(field.getType());
        Field back;
        unpack(packedField(field), back);
        expectIdentical(back, field);
    }
}

TEST(Field, MsgPackMapsArePythonReadable)
{
    std::string input;
    for (Field const& field : sampleFields()) {
        std::string const bytes = packedField(field);
        input += std::to_string(bytes.size()) + "\n" + bytes;
    }
    std::string const script = R"(
import io, msgpack, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos < len(data):
    end = data.index(b'\n', pos)
    n = int(data[pos:end]); pos = end + 1
    item = data[pos:pos + n]; pos += n
    m = msgpack.unpackb(item, raw=False, strict_map_key=False)
    assert list(m.keys()) == ['group', 'type', 'id1', 'id2', 'count', 'flags', 'format', 'value'], m.keys()
    v = m['value']
    if isinstance(v, str) and len(v) > 20:
        v = 'str%d' % len(v)
    print(m['group'], m['type'], m['id1'], m['id2'], m['count'], m['flags'], m['format'], v)
)";
    std::string const expected = "1 ip.src 10 20 3 0 128 3232235521\n"
                                 "2 sixteen.chars.ok 1 1 1 32768 65 caf\xC3\xA9\n"
                                 "3 body 5 6 7 8 65 str400\n"
                                 "4 size 0 0 0 0 8 1099511627776\n"
                                 "5 ipv6 0 0 0 0 129 [18338657682652659712, 1]\n"
                                 "6 when 0 0 0 0 140 [2, 90]\n"
                                 "7 net 0 0 0 0 131 [167772160, 8]\n"
                                 "8 lo 0 0 0 0 500 None\n"
                                 "9 nothing 0 0 0 0 0 None\n";
    EXPECT_EQ(zt::test::runPython(script, input), expected);
}

TEST(Field, PythonBuiltMapsReadBack)
{
    // Keys in another order, integers in their shortest encodings, a name longer than 16 characters.
    std::string const script = R"(
import msgpack, sys
maps = [
    {'value': None, 'format': 0, 'type': 'a', 'group': 1, 'id1': 2, 'id2': 3, 'count': 4, 'flags': 5},
    {'flags': 0, 'count': 9, 'id2': 8, 'id1': 7, 'group': 6, 'type': 'a.name.longer.than.16', 'format': 65, 'value': 'x' * 300},
    {'group': 0, 'type': 'ip', 'id1': 0, 'id2': 0, 'count': 0, 'flags': 0, 'format': 129, 'value': [0x20010DB800000000, 1]},
    {'group': 0, 'type': 'bin', 'id1': 0, 'id2': 0, 'count': 0, 'flags': 0, 'format': 64, 'value': b'\x00\x01'},
    {'group': 0, 'type': 'f', 'id1': 0, 'id2': 0, 'count': 0, 'flags': 0, 'format': 11, 'value': -2.5},
]
out = b''
for m in maps:
    b = msgpack.packb(m, use_bin_type=True)
    out += b'%d\n' % len(b) + b
sys.stdout.buffer.write(out)
)";
    std::string const data = zt::test::runPython(script, "");
    std::vector<Field> fields;
    for (std::size_t pos = 0; pos < data.size();) {
        std::size_t const end = data.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::size_t const n = std::stoul(data.substr(pos, end - pos));
        fields.emplace_back();
        unpack(data.substr(end + 1, n), fields.back());
        pos = end + 1 + n;
    }
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].getType(), "a");
    EXPECT_EQ(fields[0].getCount(), 4u);
    EXPECT_EQ(fields[0].getFlags(), 5u);
    EXPECT_TRUE(fields[0].getValue().isUndefined());
    EXPECT_EQ(fields[1].getType(), "a.name.longer.th");
    EXPECT_EQ(fields[1].getGroup(), 6u);
    EXPECT_EQ(zt::as<std::string>(fields[1].getValue()), std::string(300, 'x'));
    EXPECT_EQ(zt::as<std::string>(fields[2].getValue()), "2001:DB8::1");
    EXPECT_EQ(zt::as<std::string>(fields[3].getValue()), "hex:0001");
    EXPECT_EQ(fields[4].getValue().getFloat64(), -2.5);
}

TEST(Field, MalformedMapsLeaveTheFieldAsItWas)
{
    Field const original(1, "keep", textVariant(std::string(300, 'k')), 1, 2, 3, 4);
    std::string const full = packedField(original);
    struct Row
    {
        std::string bytes;
        char const* why;
    };
    std::string sevenEntries = full;
    sevenEntries[0] = static_cast<char>(0x87);
    std::string unknownKey = full;
    unknownKey.replace(unknownKey.find("group"), 5, "grpup");
    Row const rows[] = {
        {sevenEntries, "a map of 7 entries"},
        {unknownKey, "an unknown key"},
        {full.substr(0, full.size() - 10), "cut short"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.why);
        Field f(original);
        EXPECT_THROW(unpack(row.bytes, f), zt::Exception);
        expectIdentical(f, original);
    }
    Field f;
    try {
        unpack(sevenEntries, f);
    } catch (zt::SerializationError const& e) {
        EXPECT_EQ(e.message(), "Invalid Field object size 7, expected 8");
        EXPECT_EQ(e.code(), 126);
    }
}
