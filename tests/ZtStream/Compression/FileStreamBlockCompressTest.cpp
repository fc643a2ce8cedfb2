#include "ZtStream/Compression/FileStreamBlockCompress.h"

#include "CompressionTestSupport.h"
#include "ZtCore/Exception.h"
#include "ZtStream/Compression/DataCompression.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace zt {
namespace {

constexpr std::uint32_t BLOCK = 4096;
constexpr std::uint64_t HEADER_AREA = 100;

struct Record {
    StreamPos pos;
    std::string data;
};

struct CodecRow {
    const char* name;
    std::function<CompressorPtr()> make;
};

const CodecRow CODECS[] = {
    {"Zlib", [] { return std::make_unique<Zlib>(Zlib::ZLIB, 65536); }},
    {"Lzma", [] { return std::make_unique<Lzma>(); }},
    {"Bzip2", [] { return std::make_unique<Bzip2>(); }},
    {"Zstd", [] { return std::make_unique<Zstd>(); }},
};

WorkerThreadPoolPtr testPool()
{
    static WorkerThreadPoolPtr pool = std::make_shared<WorkerThreadPool>(3);
    return pool;
}

// A stream over `under`, its header area written and compression started.
std::shared_ptr<FileStreamBlockCompress> startWriting(const std::shared_ptr<StringStream>& under, CompressorPtr codec,
                                                      std::uint16_t blocks = 6)
{
    auto stream = std::make_shared<FileStreamBlockCompress>();
    stream->open(under);
    stream->write(std::string(HEADER_AREA, 'H'));
    stream->setCompressor(std::move(codec));
    stream->setThreadPool(testPool());
    stream->setBlockSize(BLOCK);
    stream->setNumberOfBlocks(blocks);
    stream->setCompressionStart();
    return stream;
}

// A reader over a copy of finished file bytes.
std::shared_ptr<FileStreamBlockCompress> startReading(const std::string& bytes, CompressorPtr codec, std::uint16_t blocks = 4)
{
    auto under = std::make_shared<StringStream>(bytes);
    under->setPos(HEADER_AREA);
    auto stream = std::make_shared<FileStreamBlockCompress>();
    stream->open(under);
    stream->setCompressor(std::move(codec));
    stream->setThreadPool(testPool());
    stream->setNumberOfBlocks(blocks);
    stream->setCompressionStart();
    return stream;
}

// Records of varied sizes: some inside a block, some across several.
std::vector<Record> writeRecords(FileStreamBlockCompress& stream, int count = 60)
{
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = i % 7 == 0 ? 9000 + i : 100 + (i * 37) % 1500;
        Record record{stream.getPos(), test::sampleText(size, static_cast<unsigned>(i + 1))};
        EXPECT_EQ(stream.write(record.data.data(), record.data.size()), record.data.size());
        records.push_back(std::move(record));
    }
    return records;
}

std::string readAt(FileStreamBlockCompress& stream, StreamPos pos, std::size_t size)
{
    stream.setPos(pos);
    std::string out(size, '\0');
    out.resize(stream.read(out.data(), size));
    return out;
}

class BlockCompressCodecTest : public ::testing::TestWithParam<CodecRow> {};

TEST_P(BlockCompressCodecTest, RecordsReadBackAtTheirPositions)
{
    auto under = std::make_shared<StringStream>();
    auto writer = startWriting(under, GetParam().make());
    const auto records = writeRecords(*writer);

    // Still being written: blocks in memory, some in the file.
    for (std::size_t i = 0; i < records.size(); i += 5)
        ASSERT_TRUE(readAt(*writer, records[i].pos, records[i].data.size()) == records[i].data) << i;
    writer->setPos(writer->getEndPos());
    writer->flush(0);
    const std::string file = under->getBuffer();
    EXPECT_EQ(file.substr(0, HEADER_AREA), std::string(HEADER_AREA, 'H'));

    for (bool prefetch : {false, true}) {
        auto reader = startReading(file, GetParam().make());
        if (prefetch) {
            std::vector<StreamPos> positions;
            for (const auto& r : records)
                positions.push_back(r.pos);
            std::thread cacheThread([&] { reader->cache(positions.begin(), positions.end()); });
            cacheThread.join();
            EXPECT_GT(reader->getBlocksUncompressed(), 0u);
        }
        // Out of order on purpose: every record finds its block again.
        for (std::size_t k = 0; k < records.size(); ++k) {
            const auto& r = records[(k * 17) % records.size()];
            ASSERT_TRUE(readAt(*reader, r.pos, r.data.size()) == r.data) << k << " prefetch " << prefetch;
        }
        // One sequential read of everything.
        std::string all;
        for (const auto& r : records)
            all += r.data;
        EXPECT_TRUE(readAt(*reader, records.front().pos, all.size() + 10) == all);
        EXPECT_TRUE(reader->eos());
    }
}

TEST_P(BlockCompressCodecTest, IndependentWalkerAcceptsTheFile)
{
    auto under = std::make_shared<StringStream>();
    auto writer = startWriting(under, GetParam().make());
    const auto records = writeRecords(*writer);
    writer->flush(0);
    std::string all;
    for (const auto& r : records)
        all += r.data;

    test::TempDir dir;
    test::writeFile(dir.file("file"), under->getBuffer());
    test::writeFile(dir.file("expected"), all);
    const std::string walker = std::string(ZT_TEST_SOURCE_DIR) + "/Compression/block_walker.py";
    EXPECT_TRUE(test::run("/usr/bin/python3 " + test::quote(walker) + " " + test::quote(dir.file("file")) + " " +
                          std::to_string(HEADER_AREA) + " " + std::to_string(BLOCK) + " " + GetParam().name + " " +
                          test::quote(dir.file("expected"))));
}

INSTANTIATE_TEST_SUITE_P(Codecs, BlockCompressCodecTest, ::testing::ValuesIn(CODECS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Damaged files: each damage gives its own error and earlier blocks stay readable.

struct BlockInfo {
    std::uint64_t offset; // file offset of the header
    BlockCompressPosition pos;
    std::uint32_t size;
};

struct Written {
    std::string file;
    std::vector<Record> records;
    std::vector<BlockInfo> blocks;

    // The blocks holding the first and the last byte of a record.
    std::pair<std::size_t, std::size_t> blocksOf(const Record& r) const
    {
        const BlockCompressPosition p(r.pos);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto& b = blocks[i];
            if (b.pos.getBlockPos() == p.getBlockPos() && p.getBlockOffset() >= b.pos.getBlockOffset() &&
                p.getBlockOffset() < b.pos.getBlockOffset() + b.size)
                return {i, i + (p.getBlockOffset() - b.pos.getBlockOffset() + r.data.size() - 1) / BLOCK};
        }
        ADD_FAILURE() << "no block holds " << p.toString();
        return {0, 0};
    }
};

Written writeSample()
{
    auto under = std::make_shared<StringStream>();
    auto writer = startWriting(under, std::make_unique<Lzma>());
    Written w;
    w.records = writeRecords(*writer, 40);
    writer->flush(0);
    w.file = under->getBuffer();
    for (std::uint64_t at = HEADER_AREA; at < w.file.size();) {
        std::uint32_t compressed = 0, size = 0;
        std::uint64_t raw = 0;
        std::memcpy(&compressed, w.file.data() + at + 2, 4);
        std::memcpy(&size, w.file.data() + at + 6, 4);
        std::memcpy(&raw, w.file.data() + at + 10, 8);
        w.blocks.push_back({at, BlockCompressPosition(raw), size});
        at += 18 + compressed;
    }
    return w;
}

void setHeaderSize(std::string& file, std::uint64_t at, std::uint16_t size)
{
    std::memcpy(file.data() + at, &size, 2);
}

struct DamageRow {
    const char* what;
    std::function<void(Written&)> damage;
    // Records that touch these blocks fail (99: the last block); those wholly before them read well.
    std::size_t badFrom;
    std::size_t badTo;
    int code;
    const char* messageStart;
};

const DamageRow DAMAGES[] = {
    {"payload cut short", [](Written& w) { w.file.resize(w.file.size() - 7); }, 99, 99, 126,
     "The compressed block size of"},
    {"header size 2", [](Written& w) { setHeaderSize(w.file, w.blocks[3].offset, 2); }, 2, 3, 126, "Compressed block header size of 2"},
    {"header size 2000", [](Written& w) { setHeaderSize(w.file, w.blocks[3].offset, 2000); }, 2, 3, 126,
     "Compressed block header size of 2000"},
    {"withdrawn header size 12", [](Written& w) { setHeaderSize(w.file, w.blocks[3].offset, 12); }, 2, 3, 0, "I'm sorry"},
    {"flipped payload bits", [](Written& w) { w.file[w.blocks[3].offset + 18 + 40] ^= 0x5a; }, 3, 3, 107,
     "Compressed data is corrupt"},
    {"uncompressed size smaller than the payload", [](Written& w) { w.file[w.blocks[3].offset + 7] ^= 0x18; }, 3, 3, 107,
     "Compressed data is corrupt"},
    {"uncompressed size reaching into the next block", [](Written& w) { w.file[w.blocks[3].offset + 6] ^= 0x01; }, 3, 3, 126,
     "Compressed block of uncompressed len 4097"},
};

class DamagedFileTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedFileTest, FailsCleanlyAndKeepsEarlierRecords)
{
    Written w = writeSample();
    ASSERT_GT(w.blocks.size(), 5u);
    const std::size_t badFrom = GetParam().badFrom == 99 ? w.blocks.size() - 1 : GetParam().badFrom;
    const std::size_t badTo = GetParam().badTo == 99 ? w.blocks.size() - 1 : GetParam().badTo;
    GetParam().damage(w);
    auto reader = startReading(w.file, std::make_unique<Lzma>());

    bool sawFailure = false;
    for (const auto& r : w.records) {
        const auto [first, last] = w.blocksOf(r);
        if (last < badFrom) {
            EXPECT_TRUE(readAt(*reader, r.pos, r.data.size()) == r.data) << GetParam().what;
        } else if (first <= badTo) {
            try {
                readAt(*reader, r.pos, r.data.size());
                ADD_FAILURE() << GetParam().what << " read a damaged record " << BlockCompressPosition(r.pos).toString();
            } catch (const Exception& e) {
                sawFailure = true;
                EXPECT_EQ(e.code(), GetParam().code) << e.message() << " at " << BlockCompressPosition(r.pos).toString() << " blocks " << first << "-" << last;
                EXPECT_EQ(e.message().rfind(GetParam().messageStart, 0), 0u) << e.message();
            }
        }
    }
    EXPECT_TRUE(sawFailure);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFileTest, ::testing::ValuesIn(DAMAGES), [](const auto& info) {
    std::string name = info.param.what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

} // namespace
} // namespace zt
