// The MessagePack value's other forms: its byte form, plain text, JSON errors, parameter lists and
// the conversion from typed values.

#include "ZtStream/MsgPack.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtUtils/Values/Variant.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::hex;

std::string byteForm(MsgPack const& value)
{
    std::string out;
    value.serialize(out);
    return hex(out);
}

std::string streamForm(MsgPack const& value)
{
    StringStream stream;
    value.serialize(stream);
    return hex(stream.getBuffer());
}

MsgPack object(std::vector<std::pair<MsgPack, MsgPack>> members)
{
    MsgPack::object values;
    for (auto& [key, value] : members) {
        values.emplace(std::move(key), std::move(value));
    }
    return MsgPack(std::move(values));
}

// The byte form gives 16-, 32- and 64-bit integers their fixed width; values hold the smallest kind,
// so their byte form and stream form agree.
TEST(MsgPackForms, ByteForm)
{
    auto appended = [](auto value) {
        std::string out;
        msgpack::serialize(value, out);
        return hex(out);
    };
    EXPECT_EQ(appended(std::int32_t(5)), "d2 00 00 00 05");
    EXPECT_EQ(appended(std::uint16_t(5)), "cd 00 05");
    EXPECT_EQ(appended(std::int8_t(5)), "05");
    EXPECT_EQ(appended(std::int8_t(-33)), "d0 df");
    EXPECT_EQ(appended(std::uint8_t(200)), "cc c8");
    EXPECT_EQ(appended(std::uint64_t(1)), "cf 00 00 00 00 00 00 00 01");

    MsgPack const tree = object({
        {MsgPack("i"), MsgPack(MsgPack::array{MsgPack(std::int64_t(-70000)), MsgPack(std::int32_t(200)),
                                              MsgPack(std::uint32_t(70000)), MsgPack(std::uint64_t(1) << 40)})},
        {MsgPack("f"), MsgPack(MsgPack::array{MsgPack(1.5f), MsgPack(0.25)})},
        {MsgPack("s"), MsgPack(std::string(40, 's'))},
        {MsgPack("b"), MsgPack(MsgPack::binary(300, 1))},
        {MsgPack("e"), MsgPack(MsgPack::extension{-3, {1, 2, 3}})},
        {MsgPack(), MsgPack(true)},
        {MsgPack("a"), MsgPack(MsgPack::array(16, MsgPack(false)))},
    });
    EXPECT_EQ(byteForm(tree), streamForm(tree));
    EXPECT_EQ(byteForm(MsgPack(MsgPack::extension{7, {}})), "c7 00 07");
    EXPECT_EQ(byteForm(MsgPack(MsgPack::binary{})), "c4 00");
}

TEST(MsgPackForms, PlainText)
{
    struct Case {
        char const* what;
        MsgPack value;
        std::string text;
    } const cases[] = {
        {"null", MsgPack(), ""},
        {"true", MsgPack(true), "1"},
        {"false", MsgPack(false), "0"},
        {"float32", MsgPack(1.5f), "1.500000"},
        {"float64", MsgPack(-0.25), "-0.250000"},
        {"int8", MsgPack(std::int8_t(-5)), "-5"},
        {"int64", MsgPack(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"uint64", MsgPack(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"string", MsgPack("a b"), "a b"},
        {"binary", MsgPack(MsgPack::binary{'h', 'i', 0xff}), "hi\xff"},
        {"empty array", MsgPack(MsgPack::array{}), ""},
        // Elements are written as JSON, so strings keep their quotes.
        {"array", MsgPack(MsgPack::array{MsgPack("a"), MsgPack(std::int8_t(5))}), "\"a\",5"},
        {"array of arrays", MsgPack(MsgPack::array{MsgPack(MsgPack::array{})}), "[\n]"},
        {"object", object({{MsgPack("a"), MsgPack(std::int8_t(1))}, {MsgPack("b"), MsgPack("x y")}}), "a=1 b=\"x y\""},
        {"empty member", object({{MsgPack("a"), MsgPack("")}}), "a"},
        {"escapes", object({{MsgPack("k=v"), MsgPack("q\"\t\x80")}}), "k\\=v=q\\\"\\t\\x80"},
        {"object in object",
         object({{MsgPack("o"), object({{MsgPack("a"), MsgPack(true)}, {MsgPack("b"), MsgPack(false)}})}}),
         "o=\"a=1 b=0\""},
        {"integer key", object({{MsgPack(std::int8_t(1)), MsgPack("x")}}), "1=x"},
        {"extension", MsgPack(MsgPack::extension{5, {'a', 'b'}}), "5=ab"},
        {"empty extension", MsgPack(MsgPack::extension{-5, {}}), "-5"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.value.toValueString(), c.text) << c.what;
    }
    MsgPack const array(MsgPack::array{MsgPack("a"), MsgPack(std::int8_t(5))});
    EXPECT_EQ(array.toString(), "[\n    \"a\",\n    5\n]");
    EXPECT_EQ(array.toJson(true), "[\"a\",5]");
}

// Each level of objects inside objects escapes the level below again, doubling its backslashes:
// a few hundred bytes of nested maps would ask for 2^200 bytes of text. Such values are refused.
TEST(MsgPackForms, PlainTextOfDeeplyNestedObjects)
{
    auto chain = [](int objects) {
        MsgPack value = object({{MsgPack("a"), MsgPack("x \"y\"")}, {MsgPack("b"), MsgPack(true)}});
        for (int i = 1; i < objects; ++i) {
            value = object({{MsgPack("n"), value}, {MsgPack("m"), MsgPack("z")}});
        }
        return value;
    };
    std::string const text = chain(MsgPack::MAX_TEXT_NESTING).toValueString();
    EXPECT_NE(text.find("\\\\\\\\\\\\\\\"y"), std::string::npos); // 7 levels of escapes below the top
    try {
        chain(MsgPack::MAX_TEXT_NESTING + 1).toValueString();
        FAIL();
    } catch (SerializationError const& e) {
        EXPECT_STREQ(e.what(), "MsgPack objects nested more than 8 deep have no plain text");
        EXPECT_EQ(e.module(), "MsgPack");
        EXPECT_EQ(e.code(), 107);
    }

    // From outside bytes: 200 maps, each holding the next and a key with a blank.
    std::string bytes;
    for (int i = 0; i < 200; ++i) {
        bytes += "\x82\xa3" "a b\xa1" "c\xa1" "d";
    }
    bytes += "\xc0";
    std::string error;
    MsgPack const hostile = MsgPack::deserialize(bytes, error);
    EXPECT_EQ(error, "");
    EXPECT_THROW(hostile.toValueString(), SerializationError);
    EXPECT_THROW(hostile.toStringParams({}), SerializationError);
    // Arrays reset the count: their elements are written as JSON, which does not compound.
    MsgPack const throughArrays = MsgPack(MsgPack::array{chain(MsgPack::MAX_TEXT_NESTING)});
    EXPECT_NO_THROW(object({{MsgPack("x"), throughArrays}}).toValueString());
}

TEST(MsgPackForms, JsonRefusesKeysThatAreNotStrings)
{
    MsgPack const keyed = object({{MsgPack(std::int8_t(1)), MsgPack("x")}});
    MsgPack const value(MsgPack::array{keyed});
    try {
        value.toJson(true);
        FAIL();
    } catch (SerializationError const& e) {
        EXPECT_STREQ(e.what(), "toJsonSpirit:: Unable to convert MsgPack object name from type 4");
        EXPECT_EQ(e.module(), "MsgPack");
        EXPECT_EQ(e.code(), 107);
    }
    EXPECT_THROW(keyed.toString(), SerializationError);
    // The plain text has no such restriction on the object itself.
    EXPECT_EQ(keyed.toValueString(), "1=x");
}

TEST(MsgPackForms, ParameterLists)
{
    MsgPack const first = object({{MsgPack("a"), MsgPack(std::int8_t(1))}, {MsgPack("b"), MsgPack("x y")}});
    MsgPack const second = object({{MsgPack("c"), MsgPack(true)}});

    auto const single = first.toStringParams({});
    ASSERT_TRUE(single.first.has_value());
    EXPECT_FALSE(single.second.has_value());
    EXPECT_EQ(single.first->encode(), "a=1 b=\"x y\"");

    // An array gives the lists of its objects up to the first element that is not one.
    auto const listed = MsgPack(MsgPack::array{first, MsgPack(std::int8_t(7)), second}).toStringParams({});
    EXPECT_FALSE(listed.first.has_value());
    ASSERT_TRUE(listed.second.has_value());
    ASSERT_EQ(listed.second->size(), 1u);
    EXPECT_EQ(listed.second->front(), *single.first);

    auto const none = MsgPack("s").toStringParams({});
    EXPECT_FALSE(none.first.has_value());
    EXPECT_FALSE(none.second.has_value());

    auto const empty = MsgPack(MsgPack::object{}).toStringParams({});
    ASSERT_TRUE(empty.first.has_value());
    EXPECT_TRUE(empty.first->empty());

    // Repeated names from keys of different kinds are all kept, in key order.
    auto const repeated = object({{MsgPack(std::int8_t(5)), MsgPack("i")}, {MsgPack("5"), MsgPack("s")}})
                              .toStringParams({});
    EXPECT_EQ(repeated.first->encode(), "5=i 5=s");

    std::vector<std::string> seen;
    auto const called = first.toStringParams([&seen](std::string const& name, MsgPack value) {
        seen.push_back(name + ":" + value.toJson(true));
        return "<" + name + ">";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1", "b:\"x y\""}));
    EXPECT_EQ(called.first->encode(), "a=<a> b=<b>");
}

TEST(MsgPackForms, FromTypedValues)
{
    Variant undefined;
    EXPECT_TRUE(as<MsgPack>(undefined).isNull());

    Variant time;
    time.setTime(1);
    MsgPack const milliseconds = as<MsgPack>(time);
    EXPECT_TRUE(milliseconds.isUInt16());
    EXPECT_EQ(milliseconds.getUInt64(), 1000u);

    // Before 1970 the milliseconds stay negative instead of failing the unsigned conversion.
    time.setTime(-5);
    MsgPack const before = as<MsgPack>(time);
    EXPECT_TRUE(before.isInt16());
    EXPECT_EQ(before.getInt64(), -5000);
    // A product beyond 64 bits is refused, not wrapped.
    time.setTime(std::numeric_limits<std::int64_t>::max() / 100);
    EXPECT_THROW(as<MsgPack>(time), Exception);

    Variant day;
    day.setDayOfWeek(ztSaturday);
    EXPECT_TRUE(as<MsgPack>(day).isUInt8());
    EXPECT_EQ(as<MsgPack>(day).getUInt8(), 6);
    Variant hour;
    hour.setHourOfDay(23);
    EXPECT_EQ(as<MsgPack>(hour).getUInt8(), 23);

    Variant address;
    address.setIPv4(0x0a000001);
    MsgPack const text = as<MsgPack>(address);
    EXPECT_TRUE(text.isString());
    EXPECT_EQ(text.getString(), as<std::string>(address));

    struct Case {
        Variant value;
        MsgPack::Type type;
        char const* json;
    } const numbers[] = {
        {Variant(std::int8_t(-3), ztInt8), MsgPack::Int8, "-3"},
        {Variant(std::uint8_t(200), ztUInt8), MsgPack::UInt8, "200"},
        {Variant(std::int16_t(-300), ztInt16), MsgPack::Int16, "-300"},
        {Variant(std::int32_t(5), ztInt32), MsgPack::Int8, "5"},
        {Variant(std::uint32_t(70000), ztUInt32), MsgPack::UInt32, "70000"},
        {Variant(std::int64_t(-1) << 40, ztInt64), MsgPack::Int64, "-1099511627776"},
        {Variant(std::uint64_t(7), ztUInt64), MsgPack::UInt8, "7"},
        {Variant(1.5f, ztFloat32), MsgPack::Float32, "1.5"},
        {Variant(0.25, ztFloat64), MsgPack::Float64, "0.25"},
        {Variant(std::string("some text"), ztText), MsgPack::String, "\"some text\""},
    };
    for (auto const& c : numbers) {
        MsgPack const value = as<MsgPack>(c.value);
        EXPECT_EQ(value.type(), c.type) << c.json;
        EXPECT_EQ(value.toJson(true), c.json);
    }
}

} // namespace
} // namespace zt
