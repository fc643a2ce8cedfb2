#include "ZtStream/MsgPack.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::hex;
using test::unhex;

// The byte form of a value, which shows its kind and contents exactly (NaN included).
std::string parserBytesOf(MsgPack const& value)
{
    std::string out;
    value.serialize(out);
    return out;
}

MsgPack parsed(std::string const& bytes, std::string& error)
{
    return MsgPack::deserialize(bytes, error);
}

MsgPack nested(int levels, MsgPack inner)
{
    for (int i = 0; i < levels; ++i) {
        inner = MsgPack(MsgPack::array{std::move(inner)});
    }
    return inner;
}

// Every form of the dispatch: what each input gives and the text a failure leaves.
TEST(MsgPackParser, FormsAndFailures)
{
    struct Case {
        char const* input;
        MsgPack expected;
        MsgPack::Type type;
        char const* error;
    } const cases[] = {
        {"", MsgPack(), MsgPack::Null, "end of buffer."},
        {"c1", MsgPack(), MsgPack::Null, "invalid first byte."},
        {"91 c1", MsgPack(MsgPack::array{MsgPack()}), MsgPack::Array, "invalid first byte."},
        {"c0", MsgPack(), MsgPack::Null, ""},
        {"c2", MsgPack(false), MsgPack::Bool, ""},
        {"c3", MsgPack(true), MsgPack::Bool, ""},
        // Integer kinds follow the value, signedness the form.
        {"05", MsgPack(std::uint8_t(5)), MsgPack::UInt8, ""},
        {"d0 05", MsgPack(std::int8_t(5)), MsgPack::Int8, ""},
        {"cc ff", MsgPack(std::uint8_t(255)), MsgPack::UInt8, ""},
        {"cd 01 00", MsgPack(std::uint16_t(256)), MsgPack::UInt16, ""},
        {"cd 00 05", MsgPack(std::uint8_t(5)), MsgPack::UInt8, ""},
        {"ff", MsgPack(std::int8_t(-1)), MsgPack::Int8, ""},
        {"e0", MsgPack(std::int8_t(-32)), MsgPack::Int8, ""},
        {"d1 ff 80", MsgPack(std::int8_t(-128)), MsgPack::Int8, ""},
        {"d1 ff 7f", MsgPack(std::int16_t(-129)), MsgPack::Int16, ""},
        {"d2 ff ff ff ff", MsgPack(std::int8_t(-1)), MsgPack::Int8, ""},
        {"cf 00 00 00 01 00 00 00 00", MsgPack(std::uint64_t(1) << 32), MsgPack::UInt64, ""},
        {"cf ff ff ff ff ff ff ff ff", MsgPack(~std::uint64_t(0)), MsgPack::UInt64, ""},
        {"d3 80 00 00 00 00 00 00 00", MsgPack(INT64_MIN), MsgPack::Int64, ""},
        {"ca 3f 80 00 00", MsgPack(1.0f), MsgPack::Float32, ""},
        {"cb 3f f0 00 00 00 00 00 00", MsgPack(1.0), MsgPack::Float64, ""},
        {"a3 61 62 63", MsgPack("abc"), MsgPack::String, ""},
        {"a0", MsgPack(""), MsgPack::String, ""},
        {"d9 00", MsgPack(""), MsgPack::String, ""},
        {"da 00 01 7a", MsgPack("z"), MsgPack::String, ""},
        {"db 00 00 00 02 ff fe", MsgPack("\xff\xfe"), MsgPack::String, ""},
        {"c4 00", MsgPack(MsgPack::binary{}), MsgPack::Binary, ""},
        {"c5 00 02 01 02", MsgPack(MsgPack::binary{1, 2}), MsgPack::Binary, ""},
        {"c6 00 00 00 01 09", MsgPack(MsgPack::binary{9}), MsgPack::Binary, ""},
        // A repeated key keeps its first value.
        {"82 a1 61 01 a1 61 02", MsgPack(MsgPack::object{{MsgPack("a"), MsgPack(std::uint8_t(1))}}), MsgPack::Object,
         ""},
        {"de 00 00", MsgPack(MsgPack::object{}), MsgPack::Object, ""},
        {"df 00 00 00 01 c0 c3", MsgPack(MsgPack::object{{MsgPack(), MsgPack(true)}}), MsgPack::Object, ""},
        {"dc 00 01 90", MsgPack(MsgPack::array{MsgPack(MsgPack::array{})}), MsgPack::Array, ""},
        {"dd 00 00 00 00", MsgPack(MsgPack::array{}), MsgPack::Array, ""},
        {"d4 05 07", MsgPack(MsgPack::extension{5, {7}}), MsgPack::Extension, ""},
        {"d5 ff 01 02", MsgPack(MsgPack::extension{-1, {1, 2}}), MsgPack::Extension, ""},
        {"d8 80 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
         MsgPack(MsgPack::extension{-128, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}),
         MsgPack::Extension, ""},
        {"c7 00 09", MsgPack(MsgPack::extension{9, {}}), MsgPack::Extension, ""},
        {"c8 00 01 7f aa", MsgPack(MsgPack::extension{127, {0xaa}}), MsgPack::Extension, ""},
        {"c9 00 00 00 03 01 aa bb cc", MsgPack(MsgPack::extension{1, {0xaa, 0xbb, 0xcc}}), MsgPack::Extension, ""},
        // Bytes after the value are ignored.
        {"01 02", MsgPack(std::uint8_t(1)), MsgPack::UInt8, ""},
        // Values cut short are never completed: a null value in their place.
        {"cd 01", MsgPack(), MsgPack::Null, "end of buffer."},
        {"cb 3f f0", MsgPack(), MsgPack::Null, "end of buffer."},
        {"a3 61 62", MsgPack(), MsgPack::Null, "end of buffer."},
        {"d9", MsgPack(), MsgPack::Null, "end of buffer."},
        {"c5 00", MsgPack(), MsgPack::Null, "end of buffer."},
        {"d6 01 aa", MsgPack(), MsgPack::Null, "end of buffer."},
        {"d4", MsgPack(), MsgPack::Null, "end of buffer."},
        {"93 01 02", MsgPack(MsgPack::array{MsgPack(std::uint8_t(1)), MsgPack(std::uint8_t(2)), MsgPack()}),
         MsgPack::Array, "end of buffer."},
        {"82 a1 61 01 a1 62", MsgPack(MsgPack::object{{MsgPack("a"), MsgPack(std::uint8_t(1))}, {MsgPack("b"), MsgPack()}}),
         MsgPack::Object, "end of buffer."},
        // The first failure's text stays; nothing after it is read.
        {"92 c1 c1", MsgPack(MsgPack::array{MsgPack()}), MsgPack::Array, "invalid first byte."},
        {"92 c1", MsgPack(MsgPack::array{MsgPack()}), MsgPack::Array, "invalid first byte."},
    };
    for (auto const& c : cases) {
        std::string const bytes = unhex(c.input);
        std::string error;
        MsgPack const value = parsed(bytes, error);
        EXPECT_EQ(value.type(), c.type) << c.input;
        EXPECT_EQ(hex(parserBytesOf(value)), hex(parserBytesOf(c.expected))) << c.input;
        EXPECT_EQ(error, c.error) << c.input;

        // The stream parser agrees.
        StringStream stream(bytes);
        std::string streamError;
        EXPECT_EQ(hex(parserBytesOf(MsgPack::deserialize(stream, streamError))), hex(parserBytesOf(c.expected))) << c.input;
        EXPECT_EQ(streamError, c.error) << c.input;

        std::string rawError;
        MsgPack const raw = MsgPack::deserialize(bytes.data(), bytes.size(), rawError);
        EXPECT_EQ(hex(parserBytesOf(raw)), hex(parserBytesOf(c.expected))) << c.input;
        EXPECT_EQ(rawError, c.error) << c.input;
    }

    std::string error = "kept";
    MsgPack::deserialize(unhex("05"), error);
    EXPECT_EQ(error, "kept"); // written only on failure
    std::string nullError;
    EXPECT_TRUE(MsgPack::deserialize(nullptr, 4, nullError).isNull());
    EXPECT_EQ(nullError, "null input");
}

TEST(MsgPackParser, StreamStandsAfterTheValue)
{
    StringStream two(unhex("01 02"));
    std::string error;
    EXPECT_EQ(MsgPack::deserialize(two, error).getUInt8(), 1);
    EXPECT_EQ(two.getPos(), 1u);
    EXPECT_EQ(MsgPack::deserialize(two, error).getUInt8(), 2);
    EXPECT_TRUE(error.empty());

    // After a failure nothing more is consumed: the next message is still there.
    StringStream damaged(unhex("93 01 c1 05 a1 78"));
    MsgPack::deserialize(damaged, error);
    EXPECT_EQ(error, "invalid first byte.");
    EXPECT_EQ(damaged.getPos(), 3u);
}

// Nesting is bounded: 200 levels below the top value are read, the next one is refused without
// consuming its byte.
TEST(MsgPackParser, NestingDepthLimit)
{
    std::string const deepest = std::string(200, '\x91') + "\x90";
    std::string error;
    EXPECT_EQ(hex(parserBytesOf(parsed(deepest, error))), hex(parserBytesOf(nested(200, MsgPack(MsgPack::array{})))));
    EXPECT_TRUE(error.empty());

    std::string const tooDeep = std::string(201, '\x91') + "\x90";
    EXPECT_EQ(hex(parserBytesOf(parsed(tooDeep, error))), hex(parserBytesOf(nested(201, MsgPack()))));
    EXPECT_EQ(error, "exceeded maximum nesting depth");

    StringStream stream(tooDeep);
    std::string streamError;
    MsgPack::deserialize(stream, streamError);
    EXPECT_EQ(streamError, "exceeded maximum nesting depth");
    EXPECT_EQ(stream.getPos(), 201u); // the 90 is not consumed

    // Maps nest the same way, through keys as well as values.
    std::string const deepMap = std::string(300, '\x81') + "\xc0\xc0";
    std::string mapError;
    parsed(deepMap, mapError);
    EXPECT_EQ(mapError, "exceeded maximum nesting depth");

    // A huge count at the limit: its elements would all be refused without consuming anything.
    std::string const wideAtLimit = std::string(200, '\x91') + "\xdd\xff\xff\xff\xff" + "\x01";
    std::string wideError;
    MsgPack const value = parsed(wideAtLimit, wideError);
    EXPECT_EQ(wideError, "exceeded maximum nesting depth");
    MsgPack const* inner = &value;
    for (int i = 0; i < 200; ++i) {
        inner = &inner->getArray().front();
    }
    EXPECT_EQ(inner->getArray().size(), 1u);
}

// Map keys of every kind stay distinct: objects used to be all equivalent, and a NaN equivalent to
// every number, so pairs of a well-formed map were dropped or the key order was broken.
TEST(MsgPackParser, DistinctKeysAreAllKept)
{
    std::string const nan = "cb 7f f8 00 00 00 00 00 00";
    std::string const otherNan = "cb 7f f8 00 00 00 00 00 01";
    std::string const input = "88"
                              " 81 a1 61 01 c0"             // {"a": 1}
                              " 81 a1 62 01 c0"             // {"b": 1}
                              " 81 a1 61 02 c0"             // {"a": 2}
                              " cb 3f f0 00 00 00 00 00 00 c0" // 1.0
                              " " + nan + " c0"
                              " cb 40 00 00 00 00 00 00 00 c0" // 2.0
                              " " + otherNan + " c0"
                              " 91 " + nan + " c0";         // [NaN]
    std::string error;
    MsgPack const value = MsgPack::deserialize(unhex(input), error);
    EXPECT_EQ(error, "");
    auto const& map = value.getObject();
    EXPECT_EQ(map.size(), 8u);
    // The order is strict and total: each key below the next, never the other way round.
    for (auto it = map.begin(); std::next(it) != map.end(); ++it) {
        EXPECT_TRUE(it->first < std::next(it)->first);
        EXPECT_FALSE(std::next(it)->first < it->first);
    }
    std::string const again = parserBytesOf(value);
    std::string againError;
    EXPECT_EQ(MsgPack::deserialize(again, againError).getObject().size(), 8u);

    // A repeated object key is still one key.
    std::string repeatedError;
    EXPECT_EQ(MsgPack::deserialize(unhex("82 81 a1 61 01 c0 81 a1 61 01 c3"), repeatedError).getObject().size(), 1u);
}

// Lengths and counts announce up to 2^32-1 items in a few bytes: nothing is allocated or looped
// for items that are not there.
TEST(MsgPackParser, AnnouncedSizesBeyondTheInput)
{
    char const* const inputs[] = {
        "db ff ff ff ff 61", "c6 ff ff ff ff 01", "c9 ff ff ff ff 05 01", "dd ff ff ff ff 01",
        "df ff ff ff ff 01 02", "dd ff ff ff ff dd ff ff ff ff", "df ff ff ff ff a1 61 df ff ff ff ff",
    };
    for (char const* input : inputs) {
        std::string const bytes = unhex(input);
        std::string error;
        parsed(bytes, error);
        EXPECT_EQ(error, "end of buffer.") << input;

        StringStream stream(bytes);
        std::string streamError;
        MsgPack::deserialize(stream, streamError);
        EXPECT_EQ(streamError, "end of buffer.") << input;
        EXPECT_EQ(stream.getPos(), bytes.size()) << input;
    }
}

// Every cut of a message and random damage: an error text and a value, never an exception.
TEST(MsgPackParser, DamagedInputNeverThrows)
{
    MsgPack::object map{{MsgPack("list"), MsgPack(MsgPack::array{MsgPack(1.5), MsgPack("x"), MsgPack(std::int64_t(-70000))})},
                        {MsgPack("bin"), MsgPack(MsgPack::binary(300, 7))},
                        {MsgPack("ext"), MsgPack(MsgPack::extension{3, {1, 2, 3}})},
                        {MsgPack("big"), MsgPack(std::uint64_t(1) << 60)}};
    std::string const whole = parserBytesOf(MsgPack(map));
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        std::string error;
        EXPECT_NO_THROW(parsed(whole.substr(0, cut), error));
        EXPECT_FALSE(error.empty()) << cut;
        StringStream stream(whole.substr(0, cut));
        std::string streamError;
        EXPECT_NO_THROW(MsgPack::deserialize(stream, streamError));
        EXPECT_EQ(streamError, error) << cut;
    }

    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = whole;
        for (int flips = 0; flips < 4; ++flips) {
            bytes[random() % bytes.size()] = static_cast<char>(random());
        }
        std::string error;
        EXPECT_NO_THROW(parsed(bytes, error));
        StringStream stream(bytes);
        EXPECT_NO_THROW(MsgPack::deserialize(stream, error));
    }
}

// The codec's whole-value decoder, and through it the input archive, turn a failure into an error.
TEST(MsgPackParser, WholeValueDecoderThrows)
{
    StringStream good(unhex("92 a1 61 c3"));
    MsgPackInputArchive reader(good, 0);
    MsgPack value;
    reader & value;
    EXPECT_EQ(hex(parserBytesOf(value)), "92 a1 61 c3");

    StringStream bad(unhex("92 a1 61"));
    try {
        msgpack::deserialize(value, bad);
        FAIL();
    } catch (SerializationError const& e) {
        EXPECT_STREQ(e.what(), "end of buffer.");
        EXPECT_EQ(e.module(), "Serialization");
        EXPECT_EQ(e.code(), 107);
    }

    StringStream out;
    MsgPackOutputArchive writer(out, 0);
    MsgPack const constant(MsgPack::array{MsgPack(std::int32_t(-200))});
    writer & constant;
    EXPECT_EQ(hex(out.getBuffer()), "91 d1 ff 38");
}

} // namespace
} // namespace zt
