#include "ZtStream/Compression/DataCompression.h"
#include "ZtStream/Compression/ZlibStream.h"

#include "CompressionTestSupport.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::quote;
using test::run;
using test::TempDir;

std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

// ---------------------------------------------------------------------------
// Every codec: round trips, misuse, damaged input.

struct CodecCase {
    const char* name;
    std::function<std::unique_ptr<Compressor>()> make;
    // Whether cut or trailing-junk input is reported as a failure.
    bool detectsDamage;
};

const CodecCase COMPRESSOR_CODECS[] = {
    {"Zlib", [] { return std::make_unique<Zlib>(Zlib::ZLIB, 65536); }, false},
    {"Gzip", [] { return std::make_unique<Zlib>(Zlib::GZIP, 65536); }, false},
    {"RawDeflate", [] { return std::make_unique<Zlib>(Zlib::RAW_DEFLATE, 65536); }, false},
    {"Lzma", [] { return std::make_unique<Lzma>(); }, true},
    {"Bzip2", [] { return std::make_unique<Bzip2>(); }, true},
    {"Zstd", [] { return std::make_unique<Zstd>(); }, true},
};

class CodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecTest, RoundTripsDataOfEveryShape)
{
    const std::string inputs[] = {
        "a",                            // one byte
        "abc",                          // shorter than any header
        test::sampleText(300000),       // compressible, several zlib chunks
        test::randomBytes(200000),      // incompressible: output larger than input
        std::string(1 << 20, '\0'),     // expands far beyond the first output guess
    };
    auto codec = GetParam().make();
    for (const auto& input : inputs) {
        std::string packed, unpacked;
        ASSERT_TRUE(codec->compress(input, packed)) << input.size();
        ASSERT_TRUE(codec->decompress(packed, unpacked)) << input.size();
        EXPECT_TRUE(unpacked == input) << input.size();
    }
}

TEST_P(CodecTest, CloneKeepsKindAndLevel)
{
    auto codec = GetParam().make();
    codec->setCompressionLevel(3);
    auto copy = codec->clone();
    EXPECT_EQ(typeid(*copy), typeid(*codec));
    EXPECT_EQ(copy->getCompressionLevel(), 3);
    const std::string input = test::sampleText(5000);
    std::string packed, unpacked;
    ASSERT_TRUE(codec->compress(input, packed));
    ASSERT_TRUE(copy->decompress(packed, unpacked));
    EXPECT_EQ(unpacked, input);
}

TEST_P(CodecTest, SameStringAsSourceAndTargetIsMisuse)
{
    auto codec = GetParam().make();
    std::string both = test::sampleText(100);
    EXPECT_THROW(codec->decompress(both, both), LogicError);
}

TEST_P(CodecTest, CutAndTrailingJunkInput)
{
    auto codec = GetParam().make();
    const std::string input = test::sampleText(100000);
    std::string packed, out;
    ASSERT_TRUE(codec->compress(input, packed));
    const std::string cut = packed.substr(0, packed.size() / 2);
    const std::string junk = packed + "trailing junk";
    if (GetParam().detectsDamage) {
        EXPECT_FALSE(codec->decompress(cut, out));
        EXPECT_FALSE(codec->decompress(junk, out));
    } else {
        // Deflate without a trailer cannot tell a cut from an end: the decodable prefix comes back.
        ASSERT_TRUE(codec->decompress(cut, out));
        EXPECT_LT(out.size(), input.size());
        EXPECT_TRUE(out == input.substr(0, out.size()));
        // Junk after an unfinished stream reads as more deflate data: it ends the
        // inflation at some point, without harm.
        codec->decompress(junk, out);
    }
    // The codec is still usable after a failure.
    ASSERT_TRUE(codec->decompress(packed, out));
    EXPECT_TRUE(out == input);
}

TEST_P(CodecTest, GarbageNeverCrashes)
{
    auto codec = GetParam().make();
    std::string out;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::string garbage = test::randomBytes(1 + seed * 37, seed);
        codec->decompress(garbage, out); // any result, but no crash and no runaway output
        EXPECT_LE(out.size(), MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecTest, ::testing::ValuesIn(COMPRESSOR_CODECS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Interoperation with the real tools, both ways.

struct ToolCase {
    const char* name;
    std::function<std::unique_ptr<Compressor>()> make;
    // Restores the file $1 into $2.
    const char* decodeCommand;
    // Compresses the file $1 into $2.
    const char* encodeCommand;
};

const char PY_ZLIB_DECODE[] = "/usr/bin/python3 -c \"import sys,zlib; d=zlib.decompressobj(); "
                              "open(sys.argv[2],'wb').write(d.decompress(open(sys.argv[1],'rb').read()))\"";
const char PY_GZIP_DECODE[] = "/usr/bin/python3 -c \"import sys,zlib; d=zlib.decompressobj(31); "
                              "open(sys.argv[2],'wb').write(d.decompress(open(sys.argv[1],'rb').read()))\"";
const char PY_ZLIB_ENCODE[] = "/usr/bin/python3 -c \"import sys,zlib; "
                              "open(sys.argv[2],'wb').write(zlib.compress(open(sys.argv[1],'rb').read(), 9))\"";

const ToolCase TOOLS[] = {
    {"Zlib", [] { return std::make_unique<Zlib>(Zlib::ZLIB, 65536); }, PY_ZLIB_DECODE, PY_ZLIB_ENCODE},
    {"Gzip", [] { return std::make_unique<Zlib>(Zlib::GZIP, 65536); }, PY_GZIP_DECODE, "gzip -c -n"},
    {"Lzma", [] { return std::make_unique<Lzma>(); }, "xz -dc", "xz -c"},
    {"Bzip2", [] { return std::make_unique<Bzip2>(); }, "bzip2 -dc", "bzip2 -c"},
    {"Zstd", [] { return std::make_unique<Zstd>(); }, "zstd -q -dc", "zstd -q -c"},
};

std::string command(const char* tool, const std::string& from, const std::string& to)
{
    const std::string text = tool;
    // python takes its files as arguments, the compression tools read a file and write standard output
    if (text.rfind("/usr/bin/python3", 0) == 0)
        return text + " " + quote(from) + " " + quote(to);
    return text + " " + quote(from) + " > " + quote(to);
}

class ToolInteropTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolInteropTest, ToolRestoresOurOutput)
{
    TempDir dir;
    const std::string input = test::sampleText(250000) + test::randomBytes(5000);
    std::string packed;
    ASSERT_TRUE(GetParam().make()->compress(input, packed));
    test::writeFile(dir.file("packed"), packed);
    ASSERT_TRUE(run(command(GetParam().decodeCommand, dir.file("packed"), dir.file("restored"))));
    EXPECT_TRUE(test::readFile(dir.file("restored")) == input);
}

TEST_P(ToolInteropTest, WeReadTheToolsOutput)
{
    TempDir dir;
    const std::string input = test::sampleText(250000) + test::randomBytes(5000);
    test::writeFile(dir.file("plain"), input);
    ASSERT_TRUE(run(command(GetParam().encodeCommand, dir.file("plain"), dir.file("packed"))));
    std::string restored;
    ASSERT_TRUE(GetParam().make()->decompress(test::readFile(dir.file("packed")), restored));
    EXPECT_TRUE(restored == input);
}

TEST_P(ToolInteropTest, WeReadTheToolsOutputOfNothing)
{
    TempDir dir;
    test::writeFile(dir.file("plain"), "");
    ASSERT_TRUE(run(command(GetParam().encodeCommand, dir.file("plain"), dir.file("packed"))));
    const std::string packed = test::readFile(dir.file("packed"));
    ASSERT_FALSE(packed.empty());
    std::string restored = "old";
    ASSERT_TRUE(GetParam().make()->decompress(packed, restored));
    EXPECT_TRUE(restored.empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolInteropTest, ::testing::ValuesIn(TOOLS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolInteropTest, ConcatenatedXzStreamsAndPadding)
{
    TempDir dir;
    test::writeFile(dir.file("a"), "first stream|");
    test::writeFile(dir.file("b"), test::sampleText(70000));
    ASSERT_TRUE(run("xz -c " + quote(dir.file("a")) + " > " + quote(dir.file("ab.xz")) + " && xz -c " + quote(dir.file("b")) +
                    " >> " + quote(dir.file("ab.xz"))));
    const std::string packed = test::readFile(dir.file("ab.xz"));
    std::string out;
    Lzma lzma;
    ASSERT_TRUE(lzma.decompress(packed, out));
    EXPECT_TRUE(out == "first stream|" + test::sampleText(70000));
    // Stream padding (zeros in multiples of four) is allowed between and after streams.
    ASSERT_TRUE(lzma.decompress(packed + std::string(8, '\0'), out));
    EXPECT_FALSE(lzma.decompress(packed + std::string(3, '\0'), out));
}

TEST(ToolInteropTest, ZstdFrameWithoutContentSize)
{
    // Compressing from a pipe leaves the content size out of the frame header.
    TempDir dir;
    for (const std::string& input : {test::sampleText(400000), std::string()}) {
        test::writeFile(dir.file("plain"), input);
        ASSERT_TRUE(run("cat " + quote(dir.file("plain")) + " | zstd -q -c > " + quote(dir.file("packed"))));
        std::string out = "old";
        Zstd zstd;
        ASSERT_TRUE(zstd.decompress(test::readFile(dir.file("packed")), out)) << input.size();
        EXPECT_TRUE(out == input) << input.size();
    }
}

TEST(ToolInteropTest, GzipWithFileNameAndTrailer)
{
    TempDir dir;
    const std::string input = test::sampleText(20000);
    test::writeFile(dir.file("named.txt"), input);
    // Without -n gzip records the file name (flag 0x08), which the header parser skips.
    ASSERT_TRUE(run("gzip -c " + quote(dir.file("named.txt")) + " > " + quote(dir.file("named.gz"))));
    const std::string packed = test::readFile(dir.file("named.gz"));
    ASSERT_EQ(static_cast<unsigned char>(packed[3]) & 0x08, 0x08);
    std::string out;
    Zlib zlib(Zlib::ZLIB, 65536);
    ASSERT_TRUE(zlib.autoDecompress(packed, out));
    EXPECT_EQ(zlib.getType(), Zlib::GZIP);
    EXPECT_TRUE(out == input);
}

// ---------------------------------------------------------------------------
// zlib specifics.

TEST(ZlibTest, GzipFormIsHeaderDeflateAndSyncMarkerWithoutTrailer)
{
    Zlib zlib(Zlib::GZIP, 65536);
    std::string packed;
    ASSERT_TRUE(zlib.deflate(std::string("abc"), packed));
    const std::string header = bytes({0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03});
    ASSERT_GT(packed.size(), header.size() + 4);
    EXPECT_EQ(packed.substr(0, 10), header);
    EXPECT_EQ(packed.substr(packed.size() - 4), bytes({0x00, 0x00, 0xff, 0xff}));

    std::string out;
    ASSERT_TRUE(zlib.inflate(packed, out));
    EXPECT_EQ(out, "abc");
    Zlib other(Zlib::ZLIB, 65536);
    ASSERT_TRUE(other.autoDecompress(packed, out));
    EXPECT_EQ(out, "abc");
}

TEST(ZlibTest, ZlibFormWithAndWithoutTrailer)
{
    const std::string input = test::sampleText(100000);
    Zlib zlib(Zlib::ZLIB, 65536);
    std::string ours, out;
    ASSERT_TRUE(zlib.deflate(input, ours));
    EXPECT_EQ(static_cast<unsigned char>(ours[0]), 0x78);
    EXPECT_EQ(ours.substr(ours.size() - 4), bytes({0x00, 0x00, 0xff, 0xff}));
    ASSERT_TRUE(zlib.inflate(ours, out));
    EXPECT_TRUE(out == input);

    // A finished stream with its Adler-32 trailer.
    TempDir dir;
    test::writeFile(dir.file("plain"), input);
    ASSERT_TRUE(run(command(PY_ZLIB_ENCODE, dir.file("plain"), dir.file("packed"))));
    ASSERT_TRUE(zlib.inflate(test::readFile(dir.file("packed")), out));
    EXPECT_TRUE(out == input);
}

TEST(ZlibTest, DamagedDataIsAFailureThatKeepsThePrefix)
{
    // After the sync-flush marker a block header of type 3 (reserved) is a data error in every mode.
    for (auto const type : {Zlib::ZLIB, Zlib::GZIP, Zlib::RAW_DEFLATE}) {
        Zlib codec(type, 65536);
        const std::string input = test::sampleText(70000);
        std::string packed, out;
        ASSERT_TRUE(codec.compress(input, packed));
        EXPECT_FALSE(codec.decompress(packed + '\x07' + "more", out)) << type;
        EXPECT_TRUE(out == input) << type;
        ASSERT_TRUE(codec.decompress(packed, out)) << type;
    }
}

TEST(ZlibTest, RawDeflateFallbackHoldsForOneCallOnly)
{
    const std::string input = test::sampleText(30000);
    std::string raw, wrapped, out;
    ASSERT_TRUE(Zlib(Zlib::RAW_DEFLATE, 65536).deflate(input, raw));
    ASSERT_TRUE(Zlib(Zlib::ZLIB, 65536).deflate(input, wrapped));
    ASSERT_NE(static_cast<unsigned char>(raw[0]), 0x78);

    Zlib zlib(Zlib::ZLIB, 65536);
    ASSERT_TRUE(zlib.inflate(raw, out));
    EXPECT_TRUE(out == input);
    EXPECT_EQ(zlib.getType(), Zlib::ZLIB);
    // The next zlib stream is read as zlib again, not as raw deflate.
    ASSERT_TRUE(zlib.inflate(wrapped, out));
    EXPECT_TRUE(out == input);
}

TEST(ZlibTest, GzipHeaderFields)
{
    std::string body;
    ASSERT_TRUE(Zlib(Zlib::RAW_DEFLATE, 65536).deflate(std::string("payload"), body));
    const std::string fixed = bytes({0x1f, 0x8b, 0x08});
    const std::string rest = bytes({0, 0, 0, 0, 0, 3});
    struct Row {
        const char* what;
        std::string header;
        bool ok;
    } rows[] = {
        {"extra field of 0x0102 bytes", fixed + bytes({0x04}) + rest + bytes({0x02, 0x01}) + std::string(0x0102, 'x'), true},
        {"file name and comment", fixed + bytes({0x18}) + rest + "name.txt" + std::string(1, '\0') + "note" + std::string(1, '\0'),
         true},
        {"header crc skipped unchecked", fixed + bytes({0x02}) + rest + bytes({0xaa, 0xbb}), true},
        {"reserved flag bit", fixed + bytes({0x20}) + rest, false},
        {"method other than deflate", bytes({0x1f, 0x8b, 0x07, 0x00}) + rest, false},
        {"no magic", bytes({0x1f, 0x8c, 0x08, 0x00}) + rest, false},
    };
    for (const auto& row : rows) {
        Zlib zlib(Zlib::GZIP, 65536);
        std::string out;
        EXPECT_EQ(zlib.inflate(row.header + body, out), row.ok) << row.what;
        if (row.ok) {
            EXPECT_EQ(out, "payload") << row.what;
        }
    }
    // A header that claims more than the source holds.
    Zlib zlib(Zlib::GZIP, 65536);
    std::string out;
    EXPECT_FALSE(zlib.inflate(fixed + bytes({0x02}) + rest + bytes({0xaa}), out));
}

TEST(ZlibTest, VectorAndRangeForms)
{
    const std::string input = test::sampleText(10000);
    std::string packed;
    Zlib zlib(Zlib::ZLIB, 65536);
    ASSERT_TRUE(zlib.deflate(input, packed));
    std::vector<unsigned char> source(packed.begin(), packed.end()), target;
    ASSERT_TRUE(zlib.inflate(source, target));
    EXPECT_EQ(std::string(target.begin(), target.end()), input);
    EXPECT_FALSE(zlib.inflate(std::vector<unsigned char>{}, target));
    EXPECT_THROW(zlib.inflate(target, target), LogicError);

    struct Range {
        const unsigned char* b;
        const unsigned char* e;
        const unsigned char* begin() const { return b; }
        const unsigned char* end() const { return e; }
    };
    std::vector<unsigned char> fromRange;
    ASSERT_TRUE(zlib.inflate(Range{source.data(), source.data() + source.size()}, fromRange));
    EXPECT_EQ(fromRange, target);
    EXPECT_FALSE(zlib.inflate(Range{source.data(), source.data()}, fromRange));
}

TEST(ZlibTest, InflationStopsAtTheOutputLimit)
{
    // A small input that expands far beyond the limit.
    std::string bomb;
    ASSERT_TRUE(Zlib(Zlib::ZLIB, 65536).deflate(std::string(8 << 20, '\0'), bomb));
    ASSERT_LT(bomb.size(), 100000u);

    Zlib zlib(Zlib::ZLIB, 65536);
    EXPECT_EQ(zlib.getMaxOutputSize(), MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    zlib.setMaxOutputSize(1 << 20);
    std::string out;
    EXPECT_FALSE(zlib.inflate(bomb, out));
    EXPECT_LE(out.size(), 1u << 20);
    std::vector<unsigned char> vectorOut;
    EXPECT_FALSE(zlib.inflate(std::vector<unsigned char>(bomb.begin(), bomb.end()), vectorOut));
    EXPECT_LE(vectorOut.size(), 1u << 20);
    // Exactly at the limit is fine.
    std::string fits;
    ASSERT_TRUE(zlib.deflate(std::string(1 << 20, 'z'), fits));
    EXPECT_TRUE(zlib.inflate(fits, out));
    EXPECT_EQ(out.size(), 1u << 20);
    // The limit cannot be raised beyond the process-wide one.
    zlib.setMaxOutputSize(~0ull);
    EXPECT_EQ(zlib.getMaxOutputSize(), MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
}

TEST(ZlibStreamTest, GzipMagicHeader)
{
    struct Row {
        const char* what;
        std::string data;
        bool gzip;
    } rows[] = {
        {"nothing", "", false},
        {"first magic byte only", bytes({0x1f}), false},
        {"the magic alone", bytes({0x1f, 0x8b}), true},
        {"a gzip header", bytes({0x1f, 0x8b, 0x08, 0x00}), true},
        {"magic bytes swapped", bytes({0x8b, 0x1f, 0x08}), false},
        {"a zlib header", bytes({0x78, 0x9c}), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ZlibStream::isGzipMagicHeader(row.data.data(), row.data.size()), row.gzip) << row.what;
    // Only the given size counts, whatever follows in memory.
    const std::string magic = bytes({0x1f, 0x8b});
    EXPECT_FALSE(ZlibStream::isGzipMagicHeader(magic.data(), 1));
}

TEST(ZlibTest, LevelsOutsideTheRangeAreMapped)
{
    const std::string input = test::sampleText(50000);
    for (int level : {-5, 0, 1, 9, 12}) {
        Zlib zlib(Zlib::ZLIB, 64);
        zlib.setCompressionLevel(level);
        std::string packed, out;
        ASSERT_TRUE(zlib.deflate(input, packed)) << level;
        ASSERT_TRUE(zlib.inflate(packed, out)) << level;
        EXPECT_TRUE(out == input) << level;
        EXPECT_EQ(zlib.getCompressionLevel(), level);
    }
}

// ---------------------------------------------------------------------------
// lzma, bzip2 and zstd specifics.

TEST(LzmaTest, EmptySourceGivesEmptyResult)
{
    Lzma lzma;
    std::string out = "old";
    EXPECT_TRUE(lzma.decompress(std::string(), out));
    EXPECT_TRUE(out.empty());
}

TEST(Bzip2Test, EmptySourceFails)
{
    Bzip2 bzip2;
    std::string out;
    EXPECT_FALSE(bzip2.decompress(std::string(), out));
}

TEST(ZstdTest, EmptySourceAndLevelClamping)
{
    Zstd zstd;
    std::string out;
    EXPECT_FALSE(zstd.compress(std::string(), out));
    EXPECT_FALSE(zstd.decompress(std::string(), out));
    for (auto [set, stored] : {std::pair{0, 1}, std::pair{30, 22}, std::pair{5, 5}}) {
        zstd.setCompressionLevel(set);
        ASSERT_TRUE(zstd.compress(std::string("abcabcabc"), out));
        EXPECT_EQ(zstd.getCompressionLevel(), stored) << set;
    }
}

// One frame: single-segment header with a one-byte content size, then one last raw block.
std::string zstdFrame(unsigned char contentSize, const std::string& block)
{
    const auto header = static_cast<unsigned>(block.size() << 3 | 1);
    return bytes({0x28, 0xb5, 0x2f, 0xfd, 0x20, contentSize}) +
           bytes({static_cast<unsigned char>(header), static_cast<unsigned char>(header >> 8),
                  static_cast<unsigned char>(header >> 16)}) +
           block;
}

TEST(ZstdTest, FramesDecodeToExactlyTheSizeTheyRecord)
{
    struct Row {
        const char* what;
        std::string frame;
        bool ok;
        std::string content;
    } rows[] = {
        {"empty frame", zstdFrame(0, ""), true, ""},
        {"one byte", zstdFrame(1, "x"), true, "x"},
        {"three bytes", zstdFrame(3, "abc"), true, "abc"},
        {"data in a frame that records none", zstdFrame(0, "abc"), false, ""},
        {"more data than recorded", zstdFrame(2, "abc"), false, ""},
        {"less data than recorded", zstdFrame(4, "abc"), false, ""},
    };
    Zstd zstd;
    for (const auto& row : rows) {
        std::string out = "old";
        EXPECT_EQ(zstd.decompress(row.frame, out), row.ok) << row.what;
        EXPECT_EQ(out, row.content) << row.what;
    }
}

TEST(ZstdTest, RecordedSizeIsNotTakenOnTrust)
{
    // A frame header claiming a gigabyte (four-byte content size), and nothing behind it.
    const std::string claim = bytes({0x28, 0xb5, 0x2f, 0xfd, 0xa0, 0x00, 0x00, 0x00, 0x40});
    Zstd zstd;
    std::string out;
    EXPECT_FALSE(zstd.decompress(claim, out));
    EXPECT_LT(out.capacity(), 1u << 20);
}

TEST(ZstdTest, TruncatedFrameThenValidFrame)
{
    Zstd zstd;
    const std::string input = test::sampleText(300000);
    std::string packed, out;
    ASSERT_TRUE(zstd.compress(input, packed));
    EXPECT_FALSE(zstd.decompress(packed.substr(0, packed.size() - 10), out));
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(zstd.decompress(packed, out));
    EXPECT_TRUE(out == input);
}

TEST(ZstdTest, LargeIncompressibleBlocksDecodeWhole)
{
    // Raw blocks of 128 KiB exceed one 64 KiB output window: the last one
    // must still be drained after all input is taken.
    Zstd zstd;
    const std::string input = test::randomBytes(3 * 131072 + 1000);
    std::string packed, out;
    ASSERT_TRUE(zstd.compress(input, packed));
    ASSERT_TRUE(zstd.decompress(packed, out));
    EXPECT_TRUE(out == input);
}

} // namespace
} // namespace zt
