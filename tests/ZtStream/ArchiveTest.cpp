#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

using namespace std::string_literals;

// One record of every built-in encoding.
struct ArchiveRecord {
    unsigned char u8 = 0;
    unsigned short u16 = 0;
    int i32 = 0;
    unsigned int u32 = 0;
    long i64 = 0;
    unsigned long u64 = 0;
    std::string text;
    std::vector<unsigned int> numbers;
    std::list<std::pair<unsigned short, std::string>> pairs;
    unsigned int seenVersion = 0;

    template <class Archive>
    void serialize(Archive& ar, unsigned int version)
    {
        seenVersion = version;
        ar & u8 & u16 & i32 & u32 & i64 & u64 & text & numbers & pairs;
    }

    bool operator==(ArchiveRecord const& o) const
    {
        return u8 == o.u8 && u16 == o.u16 && i32 == o.i32 && u32 == o.u32 && i64 == o.i64 && u64 == o.u64
               && text == o.text && numbers == o.numbers && pairs == o.pairs;
    }
};

ArchiveRecord sampleRecord()
{
    ArchiveRecord r;
    r.u8 = 0xAB;
    r.u16 = 0xBEEF;
    r.i32 = -123456;
    r.u32 = 4000000000u;
    r.i64 = -9000000000000000000L;
    r.u64 = 18000000000000000000ul;
    r.text = "h\xC3\xA9llo\0x"s;
    r.numbers = {1, 2, 3};
    r.pairs = {{7, "seven"}, {65535, ""}};
    return r;
}

std::string saved(ArchiveRecord record)
{
    StringStream stream;
    OutputArchive ar(stream, 3);
    ar & record;
    return stream.getBuffer();
}

TEST(Serialization, KnownByteLayouts)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::string expected;
    };
    auto bytesOf = [](auto value) {
        StringStream s;
        OutputArchive ar(s, 0);
        ar & value;
        return s.getBuffer();
    };
    Case const cases[] = {
        {"string", bytesOf("abc"s), "\x03\x00\x00\x00" "abc"s},
        {"empty string", bytesOf(""s), "\x00\x00\x00\x00"s},
        {"vector", bytesOf(std::vector<unsigned int>{1, 2, 3}),
         "\x03\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"s},
        {"pair vector", bytesOf(std::vector<std::pair<unsigned short, std::string>>{{258, "a"}}),
         "\x01\x00\x00\x00\x02\x01\x01\x00\x00\x00" "a"s},
        {"uint8", bytesOf(static_cast<unsigned char>(0xFE)), "\xFE"s},
        {"int64", bytesOf(-2L), "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.bytes, c.expected) << c.name;
    }
}

TEST(Serialization, RoundTripAndVersionPassThrough)
{
    ArchiveRecord const original = sampleRecord();
    std::string const bytes = saved(original);

    ConstStringStream in(bytes.data(), bytes.size());
    InputArchive ar(in, 9);
    ArchiveRecord loaded;
    loaded.numbers = {42, 43, 44, 45}; // replaced, not appended to
    ar & loaded;
    EXPECT_EQ(loaded, original);
    EXPECT_EQ(loaded.seenVersion, 9u);
    EXPECT_TRUE(in.eos());
}

// Our bytes decode with Python's struct, and bytes built by Python load here.
TEST(Serialization, InteroperatesWithPythonStruct)
{
    test::TempDir dir;
    std::string const ours = dir.file("ours.bin");
    test::writeFile(ours, saved(sampleRecord()));
    std::string const theirs = dir.file("theirs.bin");
    std::string const program = R"(import struct
data = open(')" + ours + R"(', 'rb').read()
u8, u16, i32, u32, i64, u64, n = struct.unpack_from('<BHiIqQI', data, 0)
off = struct.calcsize('<BHiIqQI')
text = data[off:off + n]; off += n
count, = struct.unpack_from('<I', data, off); off += 4
nums = struct.unpack_from('<%dI' % count, data, off); off += 4 * count
pc, = struct.unpack_from('<I', data, off); off += 4
pairs = []
for _ in range(pc):
    k, l = struct.unpack_from('<HI', data, off); off += 6
    pairs.append((k, data[off:off + l].decode())); off += l
assert off == len(data), (off, len(data))
print(u8, u16, i32, u32, i64, u64, text.hex(), list(nums), pairs)
s = 'built by python'.encode()
out = struct.pack('<BHiIqQI', 1, 2, -3, 4, -5, 6, len(s)) + s
out += struct.pack('<I3I', 3, 10, 20, 30) + struct.pack('<IHI', 1, 9, 1) + b'z'
open(')" + theirs + R"(', 'wb').write(out)
)";
    std::string const printed = test::runPython(program);
    EXPECT_EQ(printed, "171 48879 -123456 4000000000 -9000000000000000000 18000000000000000000 "
                       "68c3a96c6c6f0078 [1, 2, 3] [(7, 'seven'), (65535, '')]\n");

    std::string const bytes = test::readFile(theirs);
    ConstStringStream in(bytes.data(), bytes.size());
    InputArchive ar(in, 0);
    ArchiveRecord loaded;
    ar & loaded;
    ArchiveRecord expected;
    expected.u8 = 1;
    expected.u16 = 2;
    expected.i32 = -3;
    expected.u32 = 4;
    expected.i64 = -5;
    expected.u64 = 6;
    expected.text = "built by python";
    expected.numbers = {10, 20, 30};
    expected.pairs = {{9, "z"}};
    EXPECT_EQ(loaded, expected);
}

// Every prefix of a record fails with the error of the field it cuts, never a crash.
TEST(Serialization, RecordCutAtEveryOffsetRaisesTheFieldError)
{
    std::string const bytes = saved(sampleRecord());
    // Offsets where each field starts, in record order.
    std::size_t const textLength = sampleRecord().text.size();
    struct Field {
        std::size_t start;
        std::size_t width; // 0: a string body follows its length
        char const* prefix;
    };
    std::size_t const textStart = 1 + 2 + 4 + 4 + 8 + 8;
    std::size_t const vecStart = textStart + 4 + textLength;
    std::vector<Field> const fields = {
        {0, 1, "Unable to deserialize uint8, no data found - "},
        {1, 2, "Unable to deserialize uint16, length is invalid ("},
        {3, 4, "Unable to deserialize int32, length is invalid ("},
        {7, 4, "Unable to deserialize uint32, length is invalid ("},
        {11, 8, "Unable to deserialize int64, length is invalid ("},
        {19, 8, "Unable to deserialize uint64, length is invalid ("},
        {textStart, 4, "Unable to deserialize string, length is invalid ("},
        {textStart + 4, 0, "Unable to deserialize string, length was "},
        {vecStart, 4, "Unable to deserialize uint32, length is invalid ("},
    };
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::string const prefix = bytes.substr(0, cut);
        StringStream in(prefix);
        InputArchive ar(in, 0);
        ArchiveRecord loaded;
        try {
            ar & loaded;
            ADD_FAILURE() << "cut at " << cut << " loaded";
        } catch (SerializationError const& e) {
            EXPECT_EQ(e.code(), 107);
            EXPECT_EQ(e.module(), "Serialization");
            std::string const message = e.what();
            EXPECT_NE(message.find(" - StringStream 0x"), std::string::npos) << message;
            for (auto const& f : fields) {
                if (cut >= f.start && (f.width == 0 ? cut < f.start + textLength : cut < f.start + f.width)) {
                    EXPECT_EQ(message.rfind(f.prefix, 0), 0u) << "cut " << cut << ": " << message;
                    if (f.width != 0 && f.width != 1) {
                        EXPECT_EQ(message.rfind(f.prefix + std::to_string(cut - f.start) + ") - ", 0), 0u)
                            << "cut " << cut << ": " << message;
                    }
                }
            }
        }
    }
}

TEST(Serialization, StringLengthLimits)
{
    {
        // Above 1 GiB: refused at once, nothing more read, nothing reserved.
        StringStream in("\x01\x00\x00\x40" "abc"s);
        InputArchive ar(in, 0);
        std::string value;
        try {
            ar & value;
            FAIL();
        } catch (SerializationError const& e) {
            EXPECT_STREQ(e.what(), "Invalid deserialized string length 1073741825.  Maximum size exceeded.");
        }
        EXPECT_EQ(in.getPos(), 4u);
        EXPECT_LT(value.capacity(), 1024u);
    }
    {
        // Exactly 1 GiB is allowed; a short body fails after growing only with the bytes that came.
        StringStream in("\x00\x00\x00\x40" "ab"s);
        InputArchive ar(in, 0);
        std::string value;
        try {
            ar & value;
            FAIL();
        } catch (SerializationError const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Unable to deserialize string, length was 1073741824 but only "
                                                  "found 2 bytes - StringStream",
                                                  0),
                      0u)
                << e.what();
        }
        EXPECT_LT(value.capacity(), 8u << 20);
    }
    {
        StringStream in("\x05\x00\x00\x00" "ab"s);
        InputArchive ar(in, 0);
        std::string value;
        EXPECT_THROW(ar & value, SerializationError);
    }
}

TEST(Archive, ModesRawBytesAndDescription)
{
    auto stream = std::make_shared<StringStream>("\x01\x02\x03\x04"s);
    Archive ar(stream, 7);
    EXPECT_EQ(ar.getMode(), Archive::READ);
    unsigned int value = 0;
    ar & value;
    EXPECT_EQ(value, 0x04030201u);
    ar.setMode(ArchiveMode::Save);
    EXPECT_EQ(ar.getMode(), 1);
    ar & value;
    EXPECT_EQ(stream->getBuffer(), "\x01\x02\x03\x04\x01\x02\x03\x04"s);

    StringStream ten(std::string(10, 'x'));
    InputArchive in(ten, 0);
    char buffer[16];
    in.serialize(buffer, 0);
    try {
        in.serialize(buffer, 16);
        FAIL();
    } catch (IoError const& e) {
        EXPECT_EQ(e.code(), 0);
        EXPECT_EQ(e.module(), "InputArchive");
        EXPECT_STREQ(e.what(), "Failed to read complete object of size 16.  Received 10 bytes.");
    }
    EXPECT_TRUE(ten.eos());

    Archive empty;
    EXPECT_EQ(empty.toString().rfind("Archive 0x", 0), 0u);
    EXPECT_EQ(ar.toString(), stream->toString());
    StringStream out;
    EXPECT_EQ(OutputArchive(out, 0).getMode(), 1);
    EXPECT_EQ(InputArchive(out, 0).getMode(), 0);
}

TEST(Archive, PackedGroups)
{
    unsigned long a = 1, b = 2;
    unsigned char c = 3, d = 4;
    unsigned int e = 5;
    unsigned short f = 6, g = 7, h = 8;
    StringStream stream;
    OutputArchive out(stream, 0);
    out.serialize8(a, b, c, d, e, f, g, h);
    EXPECT_EQ(stream.size(), 28u);
    EXPECT_EQ(stream.getBuffer().substr(16, 4), "\x03\x04\x05\x00"s);

    unsigned long a2 = 0, b2 = 0;
    unsigned char c2 = 0, d2 = 0;
    unsigned int e2 = 0;
    unsigned short f2 = 0, g2 = 0, h2 = 0;
    stream.setPos(0);
    InputArchive in(stream, 0);
    in.serialize8(a2, b2, c2, d2, e2, f2, g2, h2);
    EXPECT_EQ(std::tie(a2, b2, c2, d2, e2, f2, g2, h2), std::tie(a, b, c, d, e, f, g, h));

    // A short group read raises the raw-bytes error and leaves the fields alone.
    StringStream shortStream(std::string(5, '\x01'));
    InputArchive shortIn(shortStream, 0);
    unsigned short x = 9, y = 9;
    unsigned int z = 9;
    EXPECT_THROW(shortIn.serialize3(x, y, z), IoError);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(z, 9u);
}

} // namespace
} // namespace zt
