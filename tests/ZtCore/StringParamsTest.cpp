#include "ZtCore/StringParams.h"

#include "ZtCore/Exception.h"
#include "ZtCore/JsonValue.h"
#include "support/TestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace zt {

void PrintTo(StringParams const& params, std::ostream* out)
{
    *out << "{";
    for (auto const& [name, value] : params)
        *out << " (" << testing::PrintToString(name) << ", " << testing::PrintToString(value) << ")";
    *out << " }";
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

StringParams makeParams(Pairs const& pairs)
{
    StringParams params;
    for (auto const& [name, value] : pairs)
        params.add(name, value);
    return params;
}

Pairs pairsOf(StringParams const& params)
{
    return Pairs(params.begin(), params.end());
}

// ---- text form reader

struct ParseCase {
    char const* text;
    Pairs pairs;
};

class StringParamsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(StringParamsParse, Reads)
{
    EXPECT_EQ(pairsOf(StringParams(GetParam().text)), GetParam().pairs) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, StringParamsParse, testing::Values(
    ParseCase{"a=1 b=\"two words\" c", {{"a", "1"}, {"b", "two words"}, {"c", ""}}}, // quoted value, bare name
    ParseCase{"a= b", {{"a", ""}, {"b", ""}}},                      // blank right after '=' ends the item
    ParseCase{"=5 x=1", {{"x", "1"}}},                               // an item without a name is dropped
    ParseCase{"k=a\\x41\\n", {{"k", "aA\n"}}},                       // hex and control escapes
    ParseCase{"k=\\t\\r\\0z", {{"k", std::string("\t\r\0z", 4)}}},   // TAB, CR, NUL escapes
    ParseCase{"a=b\"c d\"e", {{"a", "bc de"}}},                      // quotes anywhere in a value
    ParseCase{"a=x=y", {{"a", "x=y"}}},                              // '=' inside a value is ordinary
    ParseCase{"\"n m\"=v", {{"n m", "v"}}},                          // quoted name
    ParseCase{"  a=1 \t\r\n b=2  ", {{"a", "1"}, {"b", "2"}}},      // any whitespace separates
    ParseCase{"a=\\\"q\\\\", {{"a", "\"q\\"}}},                      // escaped quote and backslash
    ParseCase{"a=1 a=2", {{"a", "1"}, {"a", "2"}}},                  // duplicates kept in order
    ParseCase{"", {}}                                                // nothing
));

TEST(StringParamsTest, BadHexEscapeThrowsAndKeepsEarlierPairs)
{
    StringParams params;
    try {
        params.parse("a=1 k=\\xZZ");
        FAIL() << "no error";
    } catch (LogicError const& error) {
        EXPECT_NE(std::string(error.what()).find("Invalid hexadecimal character 'Z'"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(pairsOf(params), (Pairs{{"a", "1"}}));
}

TEST(StringParamsTest, OlderTextForm)
{
    StringParams params;
    params.oldDecode("a:1;b:x\\;y:z;;:lost;c");
    EXPECT_EQ(pairsOf(params), (Pairs{{"a", "1"}, {"b", "x;y:z"}, {"c", ""}}));
}

// ---- text form writers

struct EncodeCase {
    Pairs pairs;
    std::string plain;   // encode
    std::string escaped; // encodeEscNonAscii
};

class StringParamsEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(StringParamsEncode, Writes)
{
    StringParams const params = makeParams(GetParam().pairs);
    EXPECT_EQ(params.encode(), GetParam().plain);
    EXPECT_EQ(params.encodeEscNonAscii(), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringParamsEncode, testing::Values(
    EncodeCase{{}, "", ""},                                                   // empty list
    EncodeCase{{{"a", "1"}, {"b", ""}}, "a=1 b", "a=1 b"},                     // empty value: bare name
    EncodeCase{{{"v", "two words"}}, "v=\"two words\"", "v=\"two words\""},    // blank: quoted
    EncodeCase{{{"n=m", "x"}}, "\"n=m\"=x", "n\\=m=x"},                        // '=' quotes only the plain form
    EncodeCase{{{"q", "a\"b\\c"}}, "q=a\\\"b\\\\c", "q=a\\\"b\\\\c"},          // quote and backslash
    EncodeCase{{{"t", "x\ty"}}, "t=\"x\ty\"", "t=x\\ty"},                      // TAB: quoted, or escaped
    EncodeCase{{{"r", "x\ry"}}, "r=\"x\ry\"", "r=x\\ry"},                      // CR likewise
    EncodeCase{{{"l", "x\ny"}}, "l=\"x\ny\"", "l=\"x\\ny\""},                  // LF quotes both forms
    EncodeCase{{{"u", "\xC3\xA9"}}, "u=\xC3\xA9", "u=\\xC3\\xA9"},             // non-ASCII
    EncodeCase{{{"c", std::string("\x01\x7F\0", 3)}}, std::string("c=\x01\x7F\0", 5), "c=\\x01\\x7F\\0"}
));

TEST(StringParamsTest, EncodeDividers)
{
    StringParams const params = makeParams({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(params.encode('\n'), "a=1\nb=2");
    EXPECT_EQ(params.encodeEscNonAscii('\t'), "a=1\tb=2");
}

// A value that carries a separator must not come back as a further parameter.
TEST(StringParamsTest, NoParameterSmuggling)
{
    for (char const separator : {' ', '\t', '\r', '\n'}) {
        StringParams const params = makeParams({{"user", std::string("x") + separator + "role=admin"}});
        EXPECT_EQ(StringParams(params.encode()), params) << int(separator);
        EXPECT_EQ(StringParams(params.encodeEscNonAscii()), params) << int(separator);
    }
}

TEST(StringParamsTest, BothTextFormsRoundTripRandomLists)
{
    std::mt19937 random(12345);
    std::string const alphabet = std::string("ab =\"\\\t\r\n\x01\x7F\xC3\xA9\xFFxyz0", 19) + std::string(1, '\0');
    auto text = [&](std::size_t minLength) {
        std::string s;
        std::size_t const length = minLength + random() % 8;
        for (std::size_t i = 0; i < length; ++i)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 500; ++round) {
        StringParams params;
        for (int i = 0, n = int(random() % 5); i < n; ++i)
            params.add(text(1), text(0));
        EXPECT_EQ(StringParams(params.encodeEscNonAscii()), params) << params.encodeEscNonAscii();
        EXPECT_EQ(StringParams(params.encode()), params) << params.encode();
    }
}

// ---- lookups and changes

TEST(StringParamsTest, LookupsUseTheFirstMatch)
{
    StringParams params = makeParams({{"a", "1"}, {"b", "2"}, {"a", "3"}});
    EXPECT_EQ(params["a"], "1");
    EXPECT_EQ(params.count("a"), 2u);
    EXPECT_TRUE(params.set("a", 9));
    EXPECT_EQ(pairsOf(params), (Pairs{{"a", "9"}, {"b", "2"}, {"a", "3"}}));
    EXPECT_FALSE(params.set("zz", "x"));
    params.setOrAdd("zz", true);
    EXPECT_EQ(params["zz"], "1");
    EXPECT_EQ(params.erase("a"), 2u);
    EXPECT_EQ(pairsOf(params), (Pairs{{"b", "2"}, {"zz", "1"}}));
    std::string big = "new";
    EXPECT_TRUE(params.swapValue("b", big));
    EXPECT_EQ(big, "2");
    EXPECT_EQ(params["b"], "new");
}

TEST(StringParamsTest, AtAppendsButIndexDoesNot)
{
    StringParams params;
    EXPECT_EQ(&params["x"], &StringParams::getEmptyString());
    EXPECT_TRUE(params.empty());
    params.at("x") = "v";
    EXPECT_EQ(pairsOf(params), (Pairs{{"x", "v"}}));
}

TEST(StringParamsTest, ValueTexts)
{
    enum Colour { Red = 3 };
    StringParams params;
    params.add("s", std::string("t"));
    params.add("null", static_cast<char const*>(nullptr));
    params.add("yes", true);
    params.add("neg", -5);
    params.add("u64", 18446744073709551615ull);
    params.add("enum", Red);
    params.add("time", boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::seconds(3)));
    EXPECT_EQ(pairsOf(params), (Pairs{{"s", "t"}, {"null", ""}, {"yes", "1"}, {"neg", "-5"},
                                      {"u64", "18446744073709551615"}, {"enum", "3"},
                                      {"time", "2024-Mar-05 00:00:03"}}));
}

TEST(StringParamsTest, CopyFromSelectsNames)
{
    StringParams const other = makeParams({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"a", "4"}});
    StringParams params = makeParams({{"keep", "0"}});
    params.copyFrom(other, "a, b");
    EXPECT_EQ(pairsOf(params), (Pairs{{"keep", "0"}, {"a", "1"}, {"b", "2"}, {"a", "4"}}));
}

TEST(StringParamsTest, ValidateNamesTheFirstUnknownName)
{
    StringParams const params = makeParams({{"a", "1"}, {"c", "2"}, {"d", "3"}});
    EXPECT_EQ(params.validate({"b", "a", ""}, std::nothrow),
              "The parameter name 'c' is not recognized. The following names are accepted: a, b");
    EXPECT_EQ(params.validate({"a", "c", "d"}, std::nothrow), "");
}

TEST(StringParamsTest, NestedListGetter)
{
    StringParams const params = makeParams({{"inner", "x=1 y=\"a b\""}});
    StringParams inner = makeParams({{"old", "1"}});
    EXPECT_TRUE(params.get("inner", inner));
    EXPECT_EQ(pairsOf(inner), (Pairs{{"x", "1"}, {"y", "a b"}}));
    EXPECT_FALSE(params.get("missing", inner));
    // A nested list that does not read leaves the caller's list as it was.
    EXPECT_THROW(makeParams({{"inner", "a=1 b=\\xZZ"}}).get("inner", inner), LogicError);
    EXPECT_EQ(pairsOf(inner), (Pairs{{"x", "1"}, {"y", "a b"}}));
}

// ---- typed getters

template <class T>
T afterFailedGet(StringParams const& params, std::string const& name)
{
    T value = 7;
    EXPECT_THROW(params.get(name, value), ArgumentError) << name;
    return value;
}

TEST(StringParamsTest, IntegerGetters)
{
    StringParams const params = makeParams({{"n", "-12"}, {"big", "4294967296"}, {"bad", "12x"}, {"Timeout", "30"}});
    std::int32_t i32 = 7;
    EXPECT_TRUE(params.get("n", i32));
    EXPECT_EQ(i32, -12);
    EXPECT_FALSE(params.get("missing", i32));
    EXPECT_EQ(i32, -12);
    long i64 = 0;
    EXPECT_TRUE(params.get("big", i64));
    EXPECT_EQ(i64, 4294967296L);

    struct Refusal {
        std::function<void()> call;
        char const* message;
    } const refusals[] = {
        {[&] { std::int32_t v; params.get("bad", v); }, "Unable to convert the parameter 'bad' with value '12x' to int32"},
        {[&] { std::uint32_t v; params.get("big", v); }, "Unable to convert the parameter 'big' with value '4294967296' to uint32"},
        {[&] { std::int16_t v; params.get("big", v); }, "Unable to convert the parameter 'big' with value '4294967296' to int16"},
        {[&] { std::uint16_t v; params.get("n", v); }, "Unable to convert the parameter 'n' with value '-12' to uint16"}, // no wrap-around
        {[&] { long v; params.get("bad", v); }, "Unable to convert the parameter 'bad' with value '12x' to long"},
        {[&] { unsigned long v; params.get("bad", v); }, "Unable to convert the parameter 'bad' with value '12x' to unsigned long"},
    };
    for (auto const& refusal : refusals) {
        try {
            refusal.call();
            ADD_FAILURE() << "no error for: " << refusal.message;
        } catch (ArgumentError const& error) {
            EXPECT_STREQ(error.what(), refusal.message);
            EXPECT_EQ(error.module(), "StringParams");
            EXPECT_EQ(error.code(), 111);
        }
    }

    // A failed conversion leaves the caller's value as it was.
    EXPECT_EQ(afterFailedGet<std::int32_t>(params, "bad"), 7);
    EXPECT_EQ(afterFailedGet<std::uint32_t>(params, "big"), 7u);
    EXPECT_EQ(afterFailedGet<std::int16_t>(params, "big"), 7);
    EXPECT_EQ(afterFailedGet<std::uint16_t>(params, "n"), 7u);
    EXPECT_EQ(afterFailedGet<long>(params, "bad"), 7);
    EXPECT_EQ(afterFailedGet<unsigned long long>(params, "bad"), 7u);
    std::uint32_t unchanged = 7;
    EXPECT_THROW(params.iget("BAD", unchanged), ArgumentError);
    EXPECT_EQ(unchanged, 7u);

    std::uint32_t timeout = 0;
    EXPECT_TRUE(params.iget("timeout", timeout));
    EXPECT_EQ(timeout, 30u);
    EXPECT_FALSE(params.get("timeout", timeout));
    EXPECT_EQ(params.iget<std::uint64_t>("TIMEOUT"), 30u);
    EXPECT_EQ(params.iget<std::uint64_t>("none"), 0u);
}

TEST(StringParamsTest, BoolGetter)
{
    StringParams const params = makeParams({{"on", "Yes"}, {"off", "off"}, {"num", "2"}, {"empty", ""}});
    bool value = true;
    EXPECT_TRUE(params.get("off", value));
    EXPECT_FALSE(value);
    value = true;
    EXPECT_FALSE(params.get("empty", value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(params.getBool("on"));
    EXPECT_TRUE(params.getBool("num"));
    EXPECT_FALSE(params.getBool("missing"));
}

TEST(StringParamsTest, DurationGetter)
{
    using boost::posix_time::time_duration;
    struct Case {
        char const* text;
        time_duration expected;
    } const cases[] = {
        {"30s", boost::posix_time::seconds(30)},
        {"5M", boost::posix_time::minutes(5)},
        {"2h", boost::posix_time::hours(2)},
        {"2d", boost::posix_time::hours(48)},
        {"1:30:00", boost::posix_time::minutes(90)},
        {"00:00:90", boost::posix_time::seconds(90)}, // fields may exceed their unit
        {"3", boost::posix_time::hours(3)},           // a bare number is hours
        {"-2h", -boost::posix_time::hours(2)},
        {"90s", boost::posix_time::seconds(90)},
        // A fraction of the unit is exact, not a second field ("1.5h" is not 01:05:00).
        {"1.5h", boost::posix_time::minutes(90)},
        {"1.5d", boost::posix_time::hours(36)},
        {"0.5m", boost::posix_time::seconds(30)},
        {"1.25s", boost::posix_time::milliseconds(1250)},
        {".5h", boost::posix_time::minutes(30)},
        {"1.500000000000000000000h", boost::posix_time::minutes(90)}, // trailing zeros change nothing
        {"0.000001s", boost::posix_time::microseconds(1)},
    };
    for (auto const& c : cases) {
        StringParams const params = makeParams({{"d", c.text}});
        time_duration value;
        EXPECT_TRUE(params.get("d", value));
        EXPECT_EQ(value, c.expected) << c.text;
    }
    time_duration value = boost::posix_time::seconds(1);
    EXPECT_TRUE(makeParams({{"d", ""}}).get("d", value));
    EXPECT_TRUE(value.is_not_a_date_time());
    EXPECT_FALSE(makeParams({}).get("d", value));
}

// A value that is no time or duration gives the getter's own error, leaves the caller's value as it
// was, and lets no exception of the conversion libraries out.
TEST(StringParamsTest, TimeAndDurationRefusals)
{
    // clang-format off
    char const* const times[] = {
        "x",
        "99999999999999999999",  // digits beyond 64 bits
        "9200000000000",         // seconds whose microseconds overflow
        "8796093022208",         // 2^43 seconds, past the year 9999
        "253402300800",          // 10000-01-01
        "12345-01-01",           // five-digit year
        "2020-03-04 00:00:99999",
    };
    char const* const durations[] = {
        "x",
        "5x",                    // unknown unit letter
        "h",                     // unit without a number
        "1.5.5h",
        "1,5h",
        "0.0000001s",            // no whole number of microseconds
        "0.12345678m",           // nor this
        "99999999999999999999d", // beyond the largest duration
        "3000000000h",
        "0.\xb3\xb3\xb3\xb3\xb3\xb3\xb3\xb3", // bytes the time library would overflow on
        "1:0000+00500",                     // a sign inside a field overflows it too
        "1:2:99999",             // a field past its 16 bits
    };
    // clang-format on
    boost::posix_time::ptime const timeBefore(boost::gregorian::date(2001, 2, 3));
    for (char const* text : times) {
        SCOPED_TRACE(text);
        boost::posix_time::ptime value = timeBefore;
        try {
            makeParams({{"t", text}}).get("t", value);
            ADD_FAILURE() << "accepted";
        } catch (ArgumentError const& error) {
            EXPECT_EQ(std::string("Unable to convert the parameter 't' with value '") + text + "' to time", error.what());
            EXPECT_EQ(error.module(), "StringParams");
            EXPECT_EQ(error.code(), 111);
        }
        EXPECT_EQ(value, timeBefore);
    }
    for (char const* text : durations) {
        SCOPED_TRACE(text);
        boost::posix_time::time_duration value = boost::posix_time::seconds(7);
        try {
            makeParams({{"d", text}}).get("d", value);
            ADD_FAILURE() << "accepted";
        } catch (ArgumentError const& error) {
            EXPECT_EQ(std::string("Unable to convert the parameter 'd' with value '") + text + "' to duration",
                      error.what());
            EXPECT_EQ(error.code(), 111);
        }
        EXPECT_EQ(value, boost::posix_time::seconds(7));
    }
}

TEST(StringParamsTest, TimeGetter)
{
    using boost::posix_time::ptime;
    StringParams const params = makeParams({{"epoch", "86400"}, {"date", "2020-03-04"}, {"full", "2020-03-04 05:06:07"},
                                      {"empty", ""}, {"last", "253402300799"}});
    ptime value;
    EXPECT_TRUE(params.get("epoch", value));
    EXPECT_EQ(value, ptime(boost::gregorian::date(1970, 1, 2)));
    EXPECT_TRUE(params.get("date", value));
    EXPECT_EQ(value, ptime(boost::gregorian::date(2020, 3, 4)));
    EXPECT_TRUE(params.get("full", value));
    EXPECT_EQ(value, boost::posix_time::time_from_string("2020-03-04 05:06:07"));
    EXPECT_TRUE(params.get("last", value));
    EXPECT_EQ(value, boost::posix_time::time_from_string("9999-12-31 23:59:59"));
    EXPECT_TRUE(params.get("empty", value));
    EXPECT_TRUE(value.is_not_a_date_time());
}

// ---- JSON form

TEST(StringParamsTest, JsonWriterTypesDigitOnlyValues)
{
    StringParams const params = makeParams({{"n", "007"}, {"s", "x"}, {"neg", "-5"}, {"real", "1.5"},
                                      {"big", "1234567890123456789012345"}, {"max", "9223372036854775807"},
                                      {"n", ""}});
    EXPECT_EQ(params.encodeJson(false),
              R"({"n":7,"s":"x","neg":"-5","real":"1.5","big":"1234567890123456789012345","max":9223372036854775807,"n":""})");
    EXPECT_EQ(makeParams({{"a", "1"}}).encodeJson(true), "{\n    \"a\" : 1\n}");
}

TEST(StringParamsTest, JsonReader)
{
    StringParams params = makeParams({{"old", "1"}});
    params.decodeJson(R"({"a": [1, "x", true, null], "r": 1.0, "f": 0.1, "u": 18446744073709551615, "n": -3, "a": false})");
    EXPECT_EQ(pairsOf(params), (Pairs{{"a", "1"}, {"a", "x"}, {"a", "true"}, {"a", ""}, {"r", "1"}, {"f", "0.1"},
                                      {"u", "18446744073709551615"}, {"n", "-3"}, {"a", "false"}}));
    std::istringstream stream(R"({"k": "v"})");
    params.decodeJson(stream);
    EXPECT_EQ(pairsOf(params), (Pairs{{"k", "v"}}));
}

TEST(StringParamsTest, JsonReaderRefusals)
{
    char const* const unsupported[] = {
        "[1, 2]",               // top value not an object
        R"({"a": {"b": 1}})",   // nested object
        R"({"a": [[1]]})",      // array inside an array
    };
    for (char const* text : unsupported) {
        StringParams params;
        try {
            params.decodeJson(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (LogicError const& error) {
            EXPECT_STREQ(error.what(), "Unsupported json value type for conversion to StringParams") << text;
            EXPECT_EQ(error.module(), "");
        }
    }
    StringParams params = makeParams({{"old", "1"}});
    EXPECT_THROW(params.decodeJson("{not json"), LogicError);
    EXPECT_TRUE(params.empty());
}

TEST(StringParamsTest, JsonFormsReadByPython)
{
    StringParams const params = makeParams({{"id", "42"}, {"name", "caf\xC3\xA9 \"q\"\t"}, {"id", "0099"},
                                      {"big", "99999999999999999999"}});
    char const* const script = R"(
import json, sys
for text in open(sys.argv[1], encoding='utf-8').read().split('\x1e'):
    print(json.dumps(json.loads(text, object_pairs_hook=list), ensure_ascii=True))
)";
    std::string const expected = R"([["id", 42], ["name", "caf\u00e9 \"q\"\t"], ["id", 99], ["big", "99999999999999999999"]])";
    EXPECT_EQ(test::runPython(script, params.encodeJson(false) + "\x1e" + params.encodeJson(true)),
              expected + "\n" + expected + "\n");
}

} // namespace
} // namespace zt
