#include "ZtStream/Compression/Brotli.h"

#include "CompressionTestSupport.h"
#include "ZtCore/Exception.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

// Brotli streams made by Python's brotli module (an encoder independent of ours), one per input.
std::vector<std::string> encodeWithPython(std::vector<std::string> const& inputs)
{
    test::TempDir dir;
    std::string list;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        test::writeFile(dir.file("plain" + std::to_string(i)), inputs[i]);
        list += "'" + dir.file("plain" + std::to_string(i)) + "',";
    }
    test::runPython("import brotli\nfor name in [" + list +
                    "]:\n"
                    "    open(name + '.br', 'wb').write(brotli.compress(open(name, 'rb').read(), quality=9))\n");
    std::vector<std::string> encoded;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        encoded.push_back(test::readFile(dir.file("plain" + std::to_string(i) + ".br")));
    return encoded;
}

struct Range {
    unsigned char const* b;
    unsigned char const* e;
    unsigned char const* begin() const { return b; }
    unsigned char const* end() const { return e; }
};

std::vector<unsigned char> toBytes(std::string const& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

TEST(BrotliTest, DecodesIndependentlyEncodedStreamsInEveryForm)
{
    std::vector<std::string> const inputs = {
        "",                          // the empty stream
        "a",                         // one byte
        std::string(100000, 'a'),    // a tiny source: a window of twice its size, many steps
        test::sampleText(300000),    // compressible text
        test::randomBytes(200000),   // incompressible
        std::string(8 << 20, '\0'),  // several megabytes from a few bytes, in 64 KiB steps
    };
    auto const encoded = encodeWithPython(inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i].size());
        std::string text = "old";
        ASSERT_TRUE(Brotli::decompress(encoded[i], text));
        EXPECT_TRUE(text == inputs[i]);

        auto const source = toBytes(encoded[i]);
        std::vector<unsigned char> fromVector = {1, 2, 3};
        ASSERT_TRUE(Brotli::decompress(source, fromVector));
        EXPECT_TRUE(fromVector == toBytes(inputs[i]));

        std::vector<unsigned char> fromRange;
        ASSERT_TRUE(Brotli::decompress(Range{source.data(), source.data() + source.size()}, fromRange));
        EXPECT_TRUE(fromRange == fromVector);
    }
}

TEST(BrotliTest, BadInputFailsCleanly)
{
    std::string const input = test::sampleText(400000);
    std::string const packed = encodeWithPython({input})[0];

    // Nothing to decode: false, and the target is left as it was.
    std::string out = "untouched";
    EXPECT_FALSE(Brotli::decompress(std::string(), out));
    EXPECT_EQ(out, "untouched");
    std::vector<unsigned char> vectorOut = {7};
    EXPECT_FALSE(Brotli::decompress(std::vector<unsigned char>(), vectorOut));
    EXPECT_EQ(vectorOut, std::vector<unsigned char>{7});

    {
        // A cut stream keeps the output of the steps before the cut and says how far it got.
        test::LogCapture log;
        EXPECT_FALSE(Brotli::decompress(packed.substr(0, packed.size() / 2), out));
        EXPECT_LT(out.size(), input.size());
        EXPECT_TRUE(out == input.substr(0, out.size()));
        EXPECT_TRUE(log.contains("Brotli", "BrotliDecoderDecompressStream failed to decompress source buffer. Error: "));
        EXPECT_TRUE(log.contains("Brotli", ".Bytes decompressed so far "));
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::string const garbage = test::randomBytes(1 + seed * 37, seed);
        EXPECT_FALSE(Brotli::decompress(garbage, out)) << seed;
    }
    // Bytes after the end of the stream are not looked at.
    ASSERT_TRUE(Brotli::decompress(packed + "trailing junk", out));
    EXPECT_TRUE(out == input);
}

TEST(BrotliTest, OutputIsBounded)
{
    // A few bytes that expand to 16 MiB.
    std::string const bomb = encodeWithPython({std::string(16 << 20, '\0')})[0];
    ASSERT_LT(bomb.size(), 10000u);
    std::string out;
    EXPECT_FALSE(Brotli::decompress(bomb, out, 1 << 20));
    EXPECT_LE(out.size(), 1u << 20);
    std::vector<unsigned char> vectorOut;
    EXPECT_FALSE(Brotli::decompress(toBytes(bomb), vectorOut, 1 << 20));
    EXPECT_LE(vectorOut.size(), 1u << 20);
    // Exactly at the limit is fine, and no limit goes beyond the process-wide one.
    ASSERT_TRUE(Brotli::decompress(bomb, out, 16 << 20));
    EXPECT_EQ(out.size(), std::size_t(16) << 20);
    ASSERT_TRUE(Brotli::decompress(bomb, out, ~0ull));
    EXPECT_EQ(out.size(), std::size_t(16) << 20);
}

TEST(BrotliTest, SameStorageAsSourceAndTargetIsMisuse)
{
    std::string both = encodeWithPython({"abc"})[0];
    EXPECT_THROW(Brotli::decompress(both, both), LogicError);
    auto bytes = toBytes(both);
    EXPECT_THROW(Brotli::decompress(bytes, bytes), LogicError);
    EXPECT_THROW(Brotli::decompress(Range{bytes.data(), bytes.data() + bytes.size()}, bytes), LogicError);
}

} // namespace
} // namespace zt
