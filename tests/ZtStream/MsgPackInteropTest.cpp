// Our MessagePack and JSON texts checked by independent readers: Python's msgpack and json modules.

#include "ZtStream/MsgPack.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zt {
namespace {

using namespace std::string_literals;

std::string interopBytesOf(MsgPack const& value)
{
    std::string out;
    value.serialize(out);
    return out;
}

MsgPack::array uint8s(int count)
{
    MsgPack::array values;
    for (int i = 0; i < count; ++i) {
        values.emplace_back(static_cast<std::uint8_t>(i % 100));
    }
    return values;
}

MsgPack::object keyed(int count)
{
    MsgPack::object values;
    for (int i = 0; i < count; ++i) {
        values.emplace(MsgPack("k" + std::to_string(i)), MsgPack(static_cast<std::uint8_t>(i)));
    }
    return values;
}

// Python's reader refuses negative extension codes (reserved for the format itself), so the rows
// below use codes 0 to 127; negative codes are covered by the parser's own tests.
// Python's helpers: a type-strict deep comparison where NaN equals NaN and float32 values are
// marked for packing in single precision.
char const* const PythonPrelude = R"(import json, math, sys
import msgpack
class F32(float): pass
def same(a, b):
    if isinstance(b, float):
        return isinstance(a, float) and (a == b or (math.isnan(a) and math.isnan(b))) \
            and math.copysign(1, a) == math.copysign(1, b)
    if type(a) is not type(b):
        return False
    if isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in b)
    return a == b
)";

struct Row {
    char const* what;
    MsgPack value;
    std::string python; // the value as Python's msgpack reads it
    bool sameKind;      // packed again by Python, it reads back as the same kind
};

std::vector<Row> rows()
{
    return {
        {"nil", MsgPack(), "None", true},
        {"true", MsgPack(true), "True", true},
        {"false", MsgPack(false), "False", true},
        {"fixint", MsgPack(std::uint8_t(5)), "5", true},
        {"uint8", MsgPack(std::uint8_t(200)), "200", true},
        {"uint16", MsgPack(std::uint16_t(60000)), "60000", true},
        {"uint32", MsgPack(std::uint32_t(70000)), "70000", true},
        {"uint64 max", MsgPack(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", true},
        {"negative fixint", MsgPack(std::int8_t(-1)), "-1", true},
        {"int8", MsgPack(std::int8_t(-33)), "-33", true},
        {"int16", MsgPack(std::int16_t(-129)), "-129", true},
        {"int32", MsgPack(std::int32_t(-70000)), "-70000", true},
        {"int64 min", MsgPack(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", true},
        {"float32", MsgPack(1.5f), "F32(1.5)", true},
        {"float32 inf", MsgPack(-std::numeric_limits<float>::infinity()), "F32('-inf')", true},
        {"float32 nan", MsgPack(std::numeric_limits<float>::quiet_NaN()), "F32('nan')", true},
        {"float64", MsgPack(0.1), "0.1", true},
        {"float64 -0", MsgPack(-0.0), "-0.0", true},
        {"float64 max", MsgPack(1.7976931348623157e308), "1.7976931348623157e308", true},
        {"float64 inf", MsgPack(std::numeric_limits<double>::infinity()), "float('inf')", true},
        {"float64 nan", MsgPack(std::numeric_limits<double>::quiet_NaN()), "float('nan')", true},
        {"empty string", MsgPack(""), "''", true},
        {"fixstr 31", MsgPack(std::string(31, 'a')), "'a'*31", true},
        {"str8", MsgPack(std::string(32, 'b')), "'b'*32", true},
        {"str16", MsgPack(std::string(256, 'c')), "'c'*256", true},
        {"str32", MsgPack(std::string(70000, 'd')), "'d'*70000", true},
        {"utf-8", MsgPack("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"), "'h\\u00e9llo \\u20ac \\U0001F600'", true},
        {"invalid utf-8", MsgPack("\xff\xfe ok \xc3"), "b'\\xff\\xfe ok \\xc3'.decode('utf-8', 'surrogateescape')",
         true},
        {"control bytes", MsgPack("q\"b\\s\n\t\0end"s), "'q\"b\\\\s\\n\\t\\x00end'", true},
        {"empty binary", MsgPack(MsgPack::binary{}), "b''", true},
        {"bin8", MsgPack(MsgPack::binary{0, 1, 255}), "b'\\x00\\x01\\xff'", true},
        {"bin16", MsgPack(MsgPack::binary(300, 7)), "b'\\x07'*300", true},
        {"bin32", MsgPack(MsgPack::binary(70000, 9)), "b'\\x09'*70000", true},
        {"fixext 1", MsgPack(MsgPack::extension{5, {1}}), "msgpack.ExtType(5, b'\\x01')", true},
        {"fixext 2", MsgPack(MsgPack::extension{127, {1, 2}}), "msgpack.ExtType(127, b'\\x01\\x02')", true},
        {"fixext 4", MsgPack(MsgPack::extension{0, {1, 2, 3, 4}}), "msgpack.ExtType(0, b'\\x01\\x02\\x03\\x04')", true},
        {"fixext 8", MsgPack(MsgPack::extension{8, MsgPack::binary(8, 8)}), "msgpack.ExtType(8, b'\\x08'*8)", true},
        {"fixext 16", MsgPack(MsgPack::extension{16, MsgPack::binary(16, 6)}), "msgpack.ExtType(16, b'\\x06'*16)",
         true},
        {"ext8 empty", MsgPack(MsgPack::extension{9, {}}), "msgpack.ExtType(9, b'')", true},
        {"ext8", MsgPack(MsgPack::extension{3, {1, 2, 3}}), "msgpack.ExtType(3, b'\\x01\\x02\\x03')", true},
        {"ext16", MsgPack(MsgPack::extension{4, MsgPack::binary(300, 1)}), "msgpack.ExtType(4, b'\\x01'*300)", true},
        {"ext32", MsgPack(MsgPack::extension{50, MsgPack::binary(70000, 2)}), "msgpack.ExtType(50, b'\\x02'*70000)",
         true},
        {"empty array", MsgPack(MsgPack::array{}), "[]", true},
        {"array16", MsgPack(uint8s(16)), "[i % 100 for i in range(16)]", true},
        {"array32", MsgPack(uint8s(70000)), "[i % 100 for i in range(70000)]", true},
        {"nested array",
         MsgPack(MsgPack::array{MsgPack(MsgPack::array{MsgPack(std::uint8_t(1)), MsgPack(MsgPack::array{})}),
                                MsgPack(MsgPack::object{}), MsgPack("x")}),
         "[[1, []], {}, 'x']", true},
        {"empty map", MsgPack(MsgPack::object{}), "{}", true},
        {"map", MsgPack(MsgPack::object{{MsgPack("a"), MsgPack(std::uint8_t(1))},
                                        {MsgPack("b"), MsgPack(MsgPack::array{MsgPack(true), MsgPack()})}}),
         "{'a': 1, 'b': [True, None]}", true},
        {"map16", MsgPack(keyed(16)), "{'k%d' % i: i % 256 for i in range(16)}", true},
        {"map32", MsgPack(keyed(70000)), "{'k%d' % i: i % 256 for i in range(70000)}", true},
        {"integer keys", MsgPack(MsgPack::object{{MsgPack(std::uint8_t(1)), MsgPack("x")},
                                                 {MsgPack(std::int8_t(-1)), MsgPack("y")}}),
         "{1: 'x', -1: 'y'}", true},
        {"nested map", MsgPack(MsgPack::object{{MsgPack("o"), MsgPack(keyed(2))}}), "{'o': {'k0': 0, 'k1': 1}}", true},
        // Values whose kind Python does not keep: it packs non-negative integers unsigned.
        {"int16 200", MsgPack(std::int32_t(200)), "200", false},
        {"int8 5", MsgPack(std::int8_t(5)), "5", false},
        {"int64 2^40", MsgPack(std::int64_t(1) << 40), "1 << 40", false},
    };
}

std::string pythonList(std::vector<Row> const& table)
{
    std::string list = "[\n";
    for (auto const& row : table) {
        list += "    " + row.python + ",\n";
    }
    return list + "]\n";
}

// Both output forms decode in Python to the values we meant; Python's own packing of those values
// parses here to the same values.
TEST(MsgPackInterop, PythonMsgpackReadsAndWritesTheSameValues)
{
    auto const table = rows();
    std::string streamForm, byteForm;
    StringStream stream;
    std::string sameKind = "[";
    for (auto const& row : table) {
        row.value.serialize(stream);
        row.value.serialize(byteForm);
        sameKind += row.sameKind ? "True," : "False,";
    }
    streamForm = stream.getBuffer();
    EXPECT_EQ(streamForm, byteForm);

    test::TempDir dir;
    std::string const theirs = dir.file("theirs.bin");
    std::string const program = std::string(PythonPrelude) + "expected = " + pythonList(table)
                                + "same_kind = " + sameKind + "]\n" + R"(
options = dict(raw=False, unicode_errors='surrogateescape', strict_map_key=False, max_buffer_size=0)
unpacker = msgpack.Unpacker(**options)
unpacker.feed(open(sys.argv[1], 'rb').read())
got = list(unpacker)
print(len(got), len(expected))
for i, (a, b) in enumerate(zip(got, expected)):
    if not same(a, b):
        print('mismatch', i, repr(a)[:80], repr(b)[:80])
out = b''
for value, keep in zip(expected, same_kind):
    if keep:
        packer = msgpack.Packer(use_bin_type=True, unicode_errors='surrogateescape',
                                use_single_float=isinstance(value, F32))
        out += packer.pack(value)
open(')" + theirs + R"(', 'wb').write(out)
)";
    std::string const printed = test::runPython(program, streamForm);
    EXPECT_EQ(printed, std::to_string(table.size()) + " " + std::to_string(table.size()) + "\n");

    StringStream back(test::readFile(theirs));
    for (auto const& row : table) {
        if (!row.sameKind) {
            continue;
        }
        std::string error;
        MsgPack const value = MsgPack::deserialize(back, error);
        EXPECT_EQ(error, "") << row.what;
        EXPECT_TRUE(interopBytesOf(value) == interopBytesOf(row.value)) << row.what;
    }
    EXPECT_TRUE(back.eos());
}

struct JsonRow {
    char const* what;
    MsgPack value;
    std::string python; // the value as Python's json module reads our text
};

// The JSON texts, compact and formatted, are valid for a strict reader (valid UTF-8, no NaN or
// Infinity tokens) and carry the values the conversion promises.
TEST(MsgPackInterop, PythonJsonReadsTheJsonForms)
{
    std::vector<JsonRow> const table = {
        {"nil", MsgPack(), "None"},
        {"bool", MsgPack(true), "True"},
        {"float32 widened", MsgPack(0.1f), "0.10000000149011612"},
        {"float64", MsgPack(-2.5e-300), "-2.5e-300"},
        {"nan", MsgPack(std::numeric_limits<double>::quiet_NaN()), "None"},
        {"inf", MsgPack(std::numeric_limits<float>::infinity()), "None"},
        {"-inf", MsgPack(-std::numeric_limits<double>::infinity()), "None"},
        {"int8", MsgPack(std::int8_t(-5)), "-5"},
        {"int64 min", MsgPack(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"uint64 max", MsgPack(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"string", MsgPack("abc"), "'abc'"},
        {"utf-8", MsgPack("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"), "'h\\u00e9llo \\u20ac \\U0001F600'"},
        // Bytes that are not UTF-8 stand for themselves as U+0000 to U+00FF.
        {"invalid utf-8", MsgPack("\xff\xc3(\xed\xa0\x80"), "'\\u00ff\\u00c3(\\u00ed\\u00a0\\u0080'"},
        {"escapes", MsgPack("q\"b\\s/\n\r\t\b\f\x01\x7f\0z"s), "'q\"b\\\\s/\\n\\r\\t\\b\\f\\x01\\x7f\\x00z'"},
        {"empty binary", MsgPack(MsgPack::binary{}), "''"},
        {"binary", MsgPack(MsgPack::binary{1, 2, 3}), "'AQID'"},
        {"binary of 76 characters", MsgPack(MsgPack::binary(57, 0)), "'A' * 76 + '\\r\\n'"},
        {"extension", MsgPack(MsgPack::extension{5, {1}}), "None"},
        {"empty array", MsgPack(MsgPack::array{}), "[]"},
        {"empty object", MsgPack(MsgPack::object{}), "{}"},
        {"nested",
         MsgPack(MsgPack::object{{MsgPack("list"), MsgPack(MsgPack::array{MsgPack(std::uint16_t(300)), MsgPack(),
                                                                         MsgPack(MsgPack::object{})})},
                                 {MsgPack("a \"key\""), MsgPack(MsgPack::object{{MsgPack("x"), MsgPack(1.5)}})}}),
         "{'a \"key\"': {'x': 1.5}, 'list': [300, None, {}]}"},
    };
    std::string compact, formatted, expected = "[\n";
    for (auto const& row : table) {
        compact += row.value.toJson(true) + "\x1e";
        formatted += row.value.toJson(false) + "\x1e";
        EXPECT_EQ(row.value.toString(), row.value.toJson(false)) << row.what;
        expected += "    " + row.python + ",\n";
    }
    std::string const program = std::string(PythonPrelude) + "expected = " + expected + "]\n" + R"(
def refuse(token):
    raise ValueError('not JSON: ' + token)
def equal(a, b):
    # JSON has one number type: compare numbers by value, everything else strictly.
    if isinstance(b, (int, float)) and not isinstance(b, bool) and not isinstance(a, bool):
        return isinstance(a, (int, float)) and a == b
    if type(a) is not type(b):
        return False
    if isinstance(b, list):
        return len(a) == len(b) and all(equal(x, y) for x, y in zip(a, b))
    if isinstance(b, dict):
        return a.keys() == b.keys() and all(equal(a[k], b[k]) for k in b)
    return a == b
compact, formatted = open(sys.argv[1], 'rb').read().decode('utf-8').split('\x1f')
for name, text in (('compact', compact), ('formatted', formatted)):
    docs = text.split('\x1e')[:-1]
    assert len(docs) == len(expected), (len(docs), len(expected))
    for i, (doc, want) in enumerate(zip(docs, expected)):
        got = json.loads(doc, parse_constant=refuse)
        if not equal(got, want):
            print(name, i, repr(doc)[:80], repr(want)[:80])
    print(name, 'read', len(docs))
)";
    EXPECT_EQ(test::runPython(program, compact + "\x1f" + formatted),
              "compact read " + std::to_string(table.size()) + "\nformatted read " + std::to_string(table.size())
                  + "\n");
}

} // namespace
} // namespace zt
