#include "ZtCore/StringParams.h"

#include "ZtCore/Exception.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/StringStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

StringParams makeMsgPackParams(Pairs const& pairs)
{
    StringParams params;
    for (auto const& [name, value] : pairs)
        params.add(name, value);
    return params;
}

std::string toBytes(StringParams params)
{
    StringStream stream;
    MsgPackOutputArchive archive(stream, 0);
    archive & params;
    return stream.getBuffer();
}

StringParams fromBytes(std::string bytes)
{
    StringStream stream(std::move(bytes));
    MsgPackInputArchive archive(stream, 0);
    StringParams params = makeMsgPackParams({{"stale", "x"}});
    archive & params;
    return params;
}

std::string hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(StringParamsMsgPackTest, RepeatedNamesBecomeOneArrayEntry)
{
    StringParams const params = makeMsgPackParams({{"k", "1"}, {"x", ""}, {"k", "2"}});
    std::string const bytes = toBytes(params);
    EXPECT_EQ(hex(bytes), "82" "a16b" "92a131a132" "a178" "a0");
    // Reading regroups the values of a name behind its first appearance.
    EXPECT_EQ(fromBytes(bytes), makeMsgPackParams({{"k", "1"}, {"k", "2"}, {"x", ""}}));
}

TEST(StringParamsMsgPackTest, MapHeaderWidths)
{
    struct Case {
        int names;
        char const* prefix;
    } const cases[] = {
        {0, "80"},        // empty fixmap
        {15, "8f"},       // largest fixmap
        {16, "de0010"},   // map 16
        {70000, "df00011170"}, // map 32
    };
    for (auto const& c : cases) {
        StringParams params;
        for (int i = 0; i < c.names; ++i)
            params.add("n" + std::to_string(i), "v");
        std::string const bytes = toBytes(params);
        EXPECT_EQ(hex(bytes.substr(0, std::string(c.prefix).size() / 2)), c.prefix) << c.names;
        EXPECT_EQ(fromBytes(bytes), params) << c.names;
    }
}

TEST(StringParamsMsgPackTest, Refusals)
{
    try {
        fromBytes("\x91\xa1x");
        FAIL() << "an array was read as a list";
    } catch (LogicError const& error) {
        EXPECT_STREQ(error.what(), "Not a type convertable to StringParams 145");
        EXPECT_EQ(error.module(), "MsgPack");
    }
    EXPECT_THROW(fromBytes(""), Exception);                 // no byte at all
    EXPECT_THROW(fromBytes("\x81\xa1k"), Exception);        // value missing
    EXPECT_THROW(fromBytes("\xdf\xff\xff\xff\xff"), Exception); // huge count, no entries
    EXPECT_THROW(toBytes(makeMsgPackParams({{"", "v"}})), LogicError);   // an empty name has no map key
    EXPECT_THROW(fromBytes("\x81\xa0\xa1v"), LogicError);     // nor is one read, which could not be written back
}

TEST(StringParamsMsgPackTest, PythonDecodesOurMap)
{
    StringParams const params = makeMsgPackParams({{"a", "1"}, {"caf\xC3\xA9", "x y"}, {"a", "2"}, {"e", ""}});
    char const* const script = R"(
import msgpack, sys
data = open(sys.argv[1], 'rb').read()
print(repr(msgpack.unpackb(data, raw=False, strict_map_key=False)))
)";
    EXPECT_EQ(test::runPython(script, toBytes(params)), "{'a': ['1', '2'], 'café': 'x y', 'e': ''}\n");
}

TEST(StringParamsMsgPackTest, PythonBuiltMapsReadBack)
{
    char const* const script = R"(
import msgpack, sys
out = sys.stdout.buffer
def emit(obj):
    data = msgpack.packb(obj, use_bin_type=True)
    out.write(len(data).to_bytes(4, 'big') + data)
emit({'s': 'text', 'list': ['x', 'y'], 'n': 42, 'neg': -7, 't': True})
emit({('k%03d' % i): str(i) for i in range(300)})
emit({})
)";
    std::string const output = test::runPython(script, "");
    std::vector<std::string> maps;
    for (std::size_t pos = 0; pos + 4 <= output.size();) {
        std::size_t const length = (std::size_t(std::uint8_t(output[pos])) << 24) |
                                   (std::size_t(std::uint8_t(output[pos + 1])) << 16) |
                                   (std::size_t(std::uint8_t(output[pos + 2])) << 8) | std::uint8_t(output[pos + 3]);
        maps.push_back(output.substr(pos + 4, length));
        pos += 4 + length;
    }
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(fromBytes(maps[0]),
              makeMsgPackParams({{"s", "text"}, {"list", "x"}, {"list", "y"}, {"n", "42"}, {"neg", "-7"}, {"t", "true"}}));
    StringParams const many = fromBytes(maps[1]);
    ASSERT_EQ(many.size(), 300u);
    EXPECT_EQ(many.name(299), "k299");
    EXPECT_EQ(many.value(299), "299");
    EXPECT_TRUE(fromBytes(maps[2]).empty());
}

TEST(StringParamsArchiveTest, BinaryArchiveFormRoundTrips)
{
    StringParams params = makeMsgPackParams({{"a", "1"}, {"a", ""}, {"b", std::string("\0x", 2)}});
    StringStream stream;
    {
        OutputArchive archive(stream, 0);
        params.serialize(archive, 0);
    }
    // the pair count, then each name and value as a 32-bit length and its bytes
    EXPECT_EQ(stream.getBuffer().substr(0, 4), std::string("\3\0\0\0", 4));
    stream.setPos(0);
    InputArchive archive(stream, 0);
    StringParams read = makeMsgPackParams({{"stale", "x"}});
    read.serialize(archive, 0);
    EXPECT_EQ(read, params);
}

} // namespace
} // namespace zt
