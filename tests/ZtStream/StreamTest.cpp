#include "ZtStream/Endian.h"
#include "ZtStream/StringStream.h"

#include "ZtCore/Exception.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

namespace zt {
namespace {

using namespace std::string_literals;

TEST(Endian, StoresLittleEndianAtAnyAddress)
{
    char buffer[9] = {};
    serialize(buffer + 1, 0x12345678u); // unaligned on purpose
    EXPECT_EQ(std::string(buffer + 1, 4), "\x78\x56\x34\x12"s);
    EXPECT_EQ(deserialize<unsigned int>(buffer + 1), 0x12345678u);

    serialize(buffer, short(-2));
    EXPECT_EQ(std::string(buffer, 2), "\xFE\xFF"s);
    EXPECT_EQ(deserialize<short>(buffer), -2);

    unsigned char const mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(extractBigEndianMAC(mac), 0x001A2B3C4D5Eul);

    char const be[] = "\x01\x02\x03\x04\x05\x06\x07\x08";
    EXPECT_EQ(BigToHostEndian(deserialize<unsigned long>(be)), 0x0102030405060708ul);
}

TEST(Stream, PeekDoesNotConsume)
{
    StringStream s("ab");
    char c = 0;
    EXPECT_EQ(s.peek(c), 1u);
    EXPECT_EQ(c, 'a');
    char r = 0;
    EXPECT_EQ(s.read(&r, 1), 1u);
    EXPECT_EQ(r, 'a');
    s.setPos(2);
    c = 'x';
    EXPECT_EQ(s.peek(c), 0u);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(s.getPos(), 2u);
}

TEST(Stream, TypedTextReads)
{
    {
        StringStream s("  -42x");
        int v = 0;
        EXPECT_EQ(s.read(v), 5u);
        EXPECT_EQ(v, -42);
        char c;
        s.peek(c);
        EXPECT_EQ(c, 'x');
    }
    {
        StringStream s("x");
        int v = 7;
        EXPECT_EQ(s.read(v), 0u);
        EXPECT_EQ(v, 7);
    }
    {
        StringStream s("+5"); // '+' is not a number for the typed reads
        int v = 7;
        EXPECT_EQ(s.read(v), 0u);
        EXPECT_EQ(s.getPos(), 0u);
    }
    {
        StringStream s("  x");
        int v = 7;
        EXPECT_THROW(s.read(v), boost::bad_lexical_cast);
        EXPECT_EQ(s.getPos(), 2u);
        EXPECT_EQ(v, 7);
    }
    // Ranges: int8 through short, uint8 through unsigned short, the rest directly.
    auto readInt8 = [](char const* text) { StringStream s(text); signed char v = 0; s.read(v); return int(v); };
    auto readUint8 = [](char const* text) { StringStream s(text); unsigned char v = 0; s.read(v); return int(v); };
    EXPECT_EQ(readInt8("-128"), -128);
    EXPECT_THROW(readInt8("128"), boost::bad_lexical_cast);
    EXPECT_THROW(readUint8("256"), boost::bad_lexical_cast);
    EXPECT_THROW(readUint8("-1"), boost::bad_lexical_cast); // wraps to 65535 first
    StringStream u16("65536");
    unsigned short v16 = 0;
    EXPECT_THROW(u16.read(v16), boost::bad_lexical_cast);
    StringStream u32("-1");
    unsigned int v32 = 0;
    u32.read(v32);
    EXPECT_EQ(v32, 4294967295u);
}

TEST(Stream, TypedTextWrites)
{
    StringStream s;
    s.Stream::write(static_cast<signed char>(-1));
    s.write(" ");
    s.write(18446744073709551615ul);
    s.write(static_cast<unsigned char>(200));
    EXPECT_EQ(s.getBuffer(), "-1 18446744073709551615200");

    StringStream mid("abcdef");
    mid.write(-7);
    EXPECT_EQ(mid.getBuffer(), "-7cdef");
    StringStream end("a");
    end.setPos(1);
    end.write(-7);
    EXPECT_EQ(end.getBuffer(), "a-7");
}

TEST(Stream, ReadLine)
{
    StringStream s("a\r\nb\nc");
    std::string line;
    EXPECT_EQ(s.readLine(line), 3u);
    EXPECT_EQ(line, "a");
    EXPECT_EQ(s.readLine(line), 2u);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(s.readLine(line), 1u);
    EXPECT_EQ(line, "c");
    EXPECT_EQ(s.readLine(line), 0u);
    EXPECT_EQ(line, "");

    StringStream lf("\n");
    EXPECT_EQ(lf.readLine(line), 1u);
    EXPECT_EQ(line, "");

    // CR as the last byte of a 1024-byte chunk, LF as the first of the next.
    for (std::size_t length : {1023u, 3000u}) {
        std::string const body(length, 'x');
        StringStream longLine(body + "\r\nrest");
        EXPECT_EQ(longLine.readLine(line), length + 2);
        EXPECT_EQ(line, body);
        EXPECT_EQ(longLine.getPos(), length + 2);
    }
}

TEST(Stream, WordAndBoundedReads)
{
    StringStream s("  hello world");
    std::string word;
    EXPECT_EQ(s.read(word), 7u);
    EXPECT_EQ(word, "hello");

    StringStream big(std::string(3000, 'z'));
    std::string out;
    EXPECT_EQ(big.read(out, 5000), 3000u);
    EXPECT_EQ(out.size(), 3000u);
    EXPECT_EQ(big.read(out, 0), 0u);
}

TEST(Stream, BinaryReadsAndWrites)
{
    StringStream s("\x01\x02\x03\x04\x05\x06"s);
    unsigned int v = 0;
    EXPECT_EQ(s.readBinary(v), 4u);
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(s.readBinary(v), 2u); // short read is reported by the count only

    StringStream w;
    w.writeBinary(static_cast<short>(-2));
    w.writeBinary(0x0102030405060708ul);
    EXPECT_EQ(w.getBuffer(), "\xFE\xFF\x08\x07\x06\x05\x04\x03\x02\x01"s);
    EXPECT_TRUE(StringStream().eos());
}

TEST(StringStream, OverwritesInsideAndAppendsAtEnd)
{
    StringStream s("abcdef");
    s.setPos(2);
    s.write("XY", 2);
    EXPECT_EQ(s.getBuffer(), "abXYef");
    EXPECT_EQ(s.getPos(), 4u);
    s.write("XYZWV", 5);
    EXPECT_EQ(s.getBuffer(), "abXYXYZWV");
    EXPECT_EQ(s.getPos(), 9u);
}

TEST(StringStream, Positioning)
{
    StringStream s("abcdef");
    s.setPos(100);
    EXPECT_EQ(s.getPos(), 6u);
    s.setPos(3);
    s.skip(-10);
    EXPECT_EQ(s.getPos(), 0u);
    s.setPos(3);
    s.skip(10);
    EXPECT_EQ(s.getPos(), 6u);
    // The extremes clamp to the ends; the distance of the most negative offset has no long form.
    s.setPos(3);
    s.skip(std::numeric_limits<long>::min());
    EXPECT_EQ(s.getPos(), 0u);
    s.setPos(3);
    s.skip(std::numeric_limits<long>::max());
    EXPECT_EQ(s.getPos(), 6u);
    s.skip(-6);
    EXPECT_EQ(s.getPos(), 0u);
    s.setPos(2);
    s.truncate();
    EXPECT_EQ(s.getBuffer(), "ab");
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.getPos(), 0u);
}

TEST(StringStream, LinesSwapAndDescription)
{
    StringStream s;
    s.writeLine("");
    s.writeLine("x");
    EXPECT_EQ(s.getBuffer(), "\r\nx\r\n");

    std::string other = "new";
    s.swap(other);
    EXPECT_EQ(other, "\r\nx\r\n");
    EXPECT_EQ(s.getBuffer(), "new");
    EXPECT_EQ(s.getPos(), 0u);

    std::string const text = s.toString();
    EXPECT_EQ(text.rfind("StringStream 0x", 0), 0u) << text;
    EXPECT_NE(text.find(" pos: 0 size: "), std::string::npos) << text;
}

TEST(StringViewStream, ReadOnlyView)
{
    StringViewStream s("hello");
    std::string out;
    EXPECT_EQ(s.read(out, 3), 3u);
    EXPECT_EQ(out, "hel");
    char buffer[5];
    EXPECT_EQ(s.read(buffer, 5), 2u);
    EXPECT_EQ(s.read(buffer, 5), 0u);
    s.setPos(10);
    EXPECT_EQ(s.read(buffer, 1), 0u);
    try {
        s.write("x", 1);
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), "Cannot write to a string-view buffer stream");
    }
    EXPECT_THROW(s.truncate(), Exception);
}

TEST(FixedBufferStream, LimitsAreEnforced)
{
    char storage[8];
    FixedBufferStream s(storage, 8);
    EXPECT_EQ(s.size(), 8u);
    EXPECT_FALSE(s.eos());
    EXPECT_EQ(s.write("abcd", 4), 4u);
    EXPECT_EQ(s.write("efgh", 4), 4u);
    try {
        s.write("i", 1);
        FAIL();
    } catch (LogicError const& e) {
        EXPECT_STREQ(e.what(), "Fixed buffer overflow. Limit is 8. Request was 9");
    }
    try {
        s.setPos(9);
        FAIL();
    } catch (LogicError const& e) {
        EXPECT_STREQ(e.what(), "Invalid position request on FixedBufferStream. Limit is 8. Request was 9");
    }
    // The end is where reads and writes leave the stream; stepping there, or not moving, is fine.
    s.setPos(8);
    s.skip(0);
    EXPECT_EQ(s.getPos(), 8u);
    EXPECT_TRUE(s.eos());
    s.setPos(7);
    EXPECT_EQ(s.getPos(), 7u);
    EXPECT_THROW(s.truncate(), Exception);

    ConstStringStream c("abcdef", 6);
    EXPECT_THROW(c.write("x", 1), LogicError);
}

// A read that passes the end of a fixed buffer delivers the bytes that are there, like every
// other stream, so a caller that reads in chunks gets the tail and sees the short count.
TEST(FixedBufferStream, ReadPastTheEndReturnsWhatRemains)
{
    char writable[] = "abcdef";
    ConstStringStream constant("abcdef", 6);
    FixedBufferStream fixed(writable, 6);
    AlignedBufferStream aligned(6, 64);
    aligned.write("abcdef", 6);
    for (Stream* s : std::initializer_list<Stream*>{&constant, &fixed, &aligned}) {
        s->setPos(4);
        char out[8] = {};
        EXPECT_EQ(s->read(out, 4), 2u);
        EXPECT_EQ(std::string(out, 2), "ef");
        EXPECT_EQ(s->getPos(), 6u);
        EXPECT_TRUE(s->eos());
        EXPECT_EQ(s->read(out, 1), 0u);
        s->setPos(0);
        std::string all;
        EXPECT_EQ(s->read(all, 100), 6u);
        EXPECT_EQ(all, "abcdef");
        s->setPos(0);
        std::string line;
        s->readLine(line);
        EXPECT_EQ(line, "abcdef");
    }
}

TEST(AlignedBufferStream, AlignedAndZeroed)
{
    AlignedBufferStream s(4096, 4096);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.getData()) % 4096, 0u);
    EXPECT_EQ(std::string(s.getData(), 4096), std::string(4096, '\0'));
    s.write("abc", 3);
    EXPECT_EQ(std::string(s.getData(), 3), "abc");
}

} // namespace
} // namespace zt
