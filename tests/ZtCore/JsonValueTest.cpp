#include "ZtCore/JsonValue.h"

#include "ZtCore/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zt {

void PrintTo(JsonValue const& value, std::ostream* out)
{
    *out << value.write();
}

namespace {

JsonValue sample()
{
    return JsonValue(JsonValue::Object{
        {"a", JsonValue(1)},
        {"s", JsonValue("x")},
        {"a", JsonValue(std::uint64_t(18446744073709551615ull))},
        {"arr", JsonValue(JsonValue::Array{JsonValue(true), JsonValue(), JsonValue(-2)})},
        {"empty", JsonValue(JsonValue::Object{})},
    });
}

TEST(JsonValueTest, CompactFormHasNoBlanks)
{
    EXPECT_EQ(sample().write(false),
              R"({"a":1,"s":"x","a":18446744073709551615,"arr":[true,null,-2],"empty":{}})");
}

TEST(JsonValueTest, FormattedFormIndentsFourBlanksPerLevel)
{
    EXPECT_EQ(sample().write(true), "{\n"
                                    "    \"a\" : 1,\n"
                                    "    \"s\" : \"x\",\n"
                                    "    \"a\" : 18446744073709551615,\n"
                                    "    \"arr\" : [\n"
                                    "        true,\n"
                                    "        null,\n"
                                    "        -2\n"
                                    "    ],\n"
                                    "    \"empty\" : {\n"
                                    "    }\n"
                                    "}");
}

TEST(JsonValueTest, ReadKeepsMemberOrderAndRepeatedNames)
{
    JsonValue const value = JsonValue::read(R"( {"b": 1, "a": "x", "b": [1.5, false, null, {"k": -7}]} )");
    ASSERT_EQ(value.type(), JsonValue::Type::Object);
    auto const& members = value.getObject();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[0].second.getInt(), 1); // signed unless only unsigned fits
    EXPECT_EQ(members[1].first, "a");
    EXPECT_EQ(members[2].first, "b");
    auto const& array = members[2].second.getArray();
    ASSERT_EQ(array.size(), 4u);
    EXPECT_EQ(array[0].getReal(), 1.5);
    EXPECT_FALSE(array[1].getBool());
    EXPECT_TRUE(array[2].isNull());
    EXPECT_EQ(array[3].getObject()[0].second.getInt(), -7);
}

TEST(JsonValueTest, WrittenTextReadsBackEqual)
{
    JsonValue const value = sample();
    EXPECT_EQ(JsonValue::read(value.write(false)), value);
    EXPECT_EQ(JsonValue::read(value.write(true)), value);
    std::istringstream stream(value.write(true));
    EXPECT_EQ(JsonValue::read(stream), value);
}

TEST(JsonValueTest, StringEscapes)
{
    struct Case {
        std::string text;
        std::string json;
    } const cases[] = {
        {"q\"b\\", R"("q\"b\\")"},                 // quote and backslash
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},          // the short escapes
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001F\u007F")"}, // other control bytes
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""}, // valid UTF-8 stays raw
        {"a\xE9z", R"("a\u00E9z")"},                // a stray byte is written as its code point
        {"\xC3", R"("\u00C3")"},                    // a cut sequence likewise
        {"\xED\xA0\x80", R"("\u00ED\u00A0\u0080")"}, // an encoded surrogate is not valid UTF-8
    };
    for (auto const& c : cases)
        EXPECT_EQ(JsonValue(c.text).write(), c.json) << c.json;
}

TEST(JsonValueTest, MalformedTextThrowsLogicError)
{
    char const* const texts[] = {
        "",            // nothing
        "{",           // unterminated
        "{\"a\":1,}",  // trailing comma
        "[1] 2",       // trailing content
        "{'a':1}",     // single quotes
        "nan",         // not a JSON literal
    };
    for (char const* text : texts) {
        try {
            JsonValue::read(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (LogicError const& error) {
            EXPECT_EQ(error.module(), "JSON") << text;
        }
    }
}

TEST(JsonValueTest, DeepNestingIsRefusedNotFatal)
{
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(JsonValue::read(deep), LogicError);
    std::string const allowed =
        std::string(JsonValue::MAX_DEPTH, '[') + std::string(JsonValue::MAX_DEPTH, ']');
    EXPECT_NO_THROW(JsonValue::read(allowed));
}

// Deep levels are indented as the deepest indented one: a nested payload's formatted text grows by
// a bounded factor, not by the square of its depth, and still reads back equal.
TEST(JsonValueTest, FormattedIndentStopsGrowingAtItsDepthLimit)
{
    std::string const compact = std::string(JsonValue::MAX_DEPTH, '[') + std::string(JsonValue::MAX_DEPTH, ']');
    JsonValue const deep = JsonValue::read(compact);
    std::string const formatted = deep.write(true);
    EXPECT_EQ(JsonValue::read(formatted), deep);
    std::size_t widest = 0;
    std::istringstream lines(formatted);
    for (std::string line; std::getline(lines, line);)
        widest = std::max(widest, line.find_first_not_of(' '));
    EXPECT_EQ(widest, 4 * JsonValue::MAX_INDENT_DEPTH);
    EXPECT_LE(formatted.size(), compact.size() * (4 * JsonValue::MAX_INDENT_DEPTH + 2));
}

TEST(JsonValueTest, PythonReadsBothForms)
{
    JsonValue const value(JsonValue::Object{
        {"n", JsonValue(-9223372036854775807LL - 1)},
        {"t", JsonValue("tab\there \"q\" caf\xC3\xA9 \x01")},
        {"bad", JsonValue("\xFF")},
        {"list", JsonValue(JsonValue::Array{JsonValue(0.1), JsonValue(false)})},
    });
    char const* const script = R"(
import json, sys
for text in open(sys.argv[1], encoding='utf-8').read().split('\x1e'):
    print(json.dumps(json.loads(text, object_pairs_hook=list), sort_keys=False, ensure_ascii=True))
)";
    std::string const output = test::runPython(script, value.write(false) + "\x1e" + value.write(true));
    std::string const expected =
        R"([["n", -9223372036854775808], ["t", "tab\there \"q\" caf\u00e9 \u0001"], ["bad", "\u00ff"], ["list", [0.1, false]]])";
    EXPECT_EQ(output, expected + "\n" + expected + "\n");
}

} // namespace
} // namespace zt
