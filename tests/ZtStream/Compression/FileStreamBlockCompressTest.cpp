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

struct BlockRecord {
    StreamPos pos;
    std::string data;
};

struct CodecRow {
    const char* name;
    std::function<CompressorPtr()> make;
};

const CodecRow BLOCK_CODECS[] = {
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
std::vector<BlockRecord> writeRecords(FileStreamBlockCompress& stream, int count = 60)
{
    std::vector<BlockRecord> records;
    for (int i = 0; i < count; ++i) {
        const std::size_t size = i % 7 == 0 ? 9000 + i : 100 + (i * 37) % 1500;
        BlockRecord record{stream.getPos(), test::sampleText(size, static_cast<unsigned>(i + 1))};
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

INSTANTIATE_TEST_SUITE_P(Codecs, BlockCompressCodecTest, ::testing::ValuesIn(BLOCK_CODECS),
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
    std::vector<BlockRecord> records;
    std::vector<BlockInfo> blocks;

    // The blocks holding the first and the last byte of a record.
    std::pair<std::size_t, std::size_t> blocksOf(const BlockRecord& r) const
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

namespace zt {
namespace {

TEST(FileStreamBlockCompressTest, FileWithoutHeaderAreaReadsBackWhole)
{
    // Compression starting at offset 0, large blocks, records crossing block ends.
    auto under = std::make_shared<StringStream>();
    auto writer = std::make_shared<FileStreamBlockCompress>();
    writer->open(under);
    writer->setThreadPool(testPool());
    writer->setNumberOfBlocks(8);
    writer->setCompressionStart();
    const std::string data = test::sampleText(3 * FileStreamBlockCompress::DEFAULT_BLOCK_SIZE + 12345);
    for (std::size_t at = 0; at < data.size(); at += 2000)
        writer->write(data.data() + at, std::min<std::size_t>(2000, data.size() - at));
    writer->close(0);

    auto reader = std::make_shared<FileStreamBlockCompress>();
    reader->open(std::make_shared<StringStream>(under->getBuffer()));
    reader->setThreadPool(testPool());
    reader->setCompressionStart();
    std::string back;
    std::string buffer(2000, '\0');
    while (std::size_t n = reader->read(buffer.data(), buffer.size()))
        back.append(buffer.data(), n);
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(reader->eos());
}

} // namespace
} // namespace zt

namespace zt {
namespace {

// A codec that fails or stalls on demand, to steer the worker side.
class ControlledCodec : public Compressor {
public:
    struct Control {
        std::atomic<int> failOnCall{-1};
        std::atomic<int> slowCall{-1};
        std::atomic<int> calls{0};
    };
    explicit ControlledCodec(std::shared_ptr<Control> control) : _control(std::move(control)) {}
    std::unique_ptr<Compressor> clone() const override { return std::make_unique<ControlledCodec>(_control); }
    bool compress(const std::string& source, std::string& target) override
    {
        const int call = _control->calls.fetch_add(1);
        if (call == _control->slowCall.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (call == _control->failOnCall.load())
            return false;
        return _zstd.compress(source, target);
    }
    bool decompress(const std::string& source, std::string& target) override { return _zstd.decompress(source, target); }

private:
    std::shared_ptr<Control> _control;
    Zstd _zstd;
};

// Accepts writes until a byte budget is spent, then writes short.
class ShortWriteStream : public StringStream {
public:
    std::size_t budget = ~std::size_t(0);
    std::size_t write(const void* source, std::size_t count) override
    {
        const std::size_t n = std::min(count, budget);
        budget -= n;
        return StringStream::write(source, n);
    }
    using StringStream::write;
};

std::vector<BlockInfo> walk(const std::string& file)
{
    std::vector<BlockInfo> blocks;
    for (std::uint64_t at = HEADER_AREA; at + 18 <= file.size();) {
        std::uint32_t compressed = 0, size = 0;
        std::uint64_t raw = 0;
        std::memcpy(&compressed, file.data() + at + 2, 4);
        std::memcpy(&size, file.data() + at + 6, 4);
        std::memcpy(&raw, file.data() + at + 10, 8);
        blocks.push_back({at, BlockCompressPosition(raw), size});
        at += 18 + compressed;
    }
    return blocks;
}

TEST(FileStreamBlockCompressTest, ConfigurationLimits)
{
    FileStreamBlockCompress stream;
    stream.setBlockSize(100);
    EXPECT_EQ(stream.getBlockSize(), 4096u);
    stream.setBlockSize(20000000);
    EXPECT_EQ(stream.getBlockSize(), 10485760u);
    EXPECT_THROW(stream.open(nullptr), LogicError);

    auto under = std::make_shared<StringStream>();
    stream.open(under);
    stream.setNumberOfBlocks(2);
    stream.setCompressionStart();
    EXPECT_EQ(stream.getNumberOfBlocks(), 4u);
    stream.setNumberOfBlocks(16);
    EXPECT_EQ(stream.getNumberOfBlocks(), 4u);
    EXPECT_THROW(stream.setBlockSize(8192), LogicError);
    EXPECT_THROW(stream.setThreadPool(testPool()), LogicError);
    EXPECT_THROW(stream.setCompressionStart(), LogicError);
    // A new open allows a new start.
    stream.open(under);
    EXPECT_NO_THROW(stream.setCompressionStart());
}

TEST(FileStreamBlockCompressTest, BlockBoundariesAndPositions)
{
    auto under = std::make_shared<StringStream>();
    auto stream = startWriting(under, std::make_unique<Zstd>());
    stream->flush(0);
    EXPECT_EQ(under->size(), HEADER_AREA); // nothing to append yet

    const std::string full = test::sampleText(BLOCK, 5);
    stream->write(full);
    EXPECT_EQ(stream->getPos(), BlockCompressPosition(HEADER_AREA, BLOCK).raw());
    EXPECT_EQ(under->size(), HEADER_AREA); // a full block is closed only by the next byte
    stream->write("x");
    stream->flush(0);
    auto blocks = walk(under->getBuffer());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].pos, BlockCompressPosition(HEADER_AREA, 0));
    EXPECT_EQ(blocks[0].size, BLOCK);
    EXPECT_EQ(blocks[1].size, 1u);
    const BlockCompressPosition second = blocks[1].pos;

    // Writing on after a flush starts at the end position, recorded by the next header.
    stream->setPos(stream->getEndPos());
    const StreamPos resumed = stream->getPos();
    stream->write("after flush");
    stream->flush(0);
    blocks = walk(under->getBuffer());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].pos.raw(), resumed);
    EXPECT_TRUE(second < blocks[2].pos);
    EXPECT_EQ(readAt(*stream, resumed, 11), "after flush");
    // The short block's end names the next block's position.
    EXPECT_EQ(readAt(*stream, second.raw(), 12), "xafter flush");

    // A write at the stale position is refused.
    stream->setPos(resumed);
    EXPECT_THROW(stream->write("again"), IoError);
}

TEST(FileStreamBlockCompressTest, HeaderAreaRewrites)
{
    auto under = std::make_shared<StringStream>();
    auto stream = startWriting(under, std::make_unique<Zstd>());
    const auto records = writeRecords(*stream, 10);
    stream->flush(0);
    const std::string before = under->getBuffer();

    stream->setPos(10);
    stream->write("PATCH");
    std::string expected = before;
    expected.replace(10, 5, "PATCH");
    EXPECT_TRUE(under->getBuffer() == expected);
    EXPECT_EQ(readAt(*stream, 8, 9), "HHPATCHHH");
    // Reads across the end of the header area go on into the first block.
    EXPECT_EQ(readAt(*stream, HEADER_AREA - 2, 2 + 5), "HH" + records[0].data.substr(0, 5));

    stream->setPos(HEADER_AREA - 3);
    EXPECT_THROW(stream->write("past the header"), IoError);
    EXPECT_TRUE(under->getBuffer() == expected);
    // A plain offset beyond the header is no position at all.
    EXPECT_THROW(stream->setPos(HEADER_AREA + 5), IoError);
    stream->setPos(HEADER_AREA);
    EXPECT_EQ(stream->getPos(), BlockCompressPosition(HEADER_AREA, 0).raw());
}

TEST(FileStreamBlockCompressTest, BlocksReachTheFileInOrderWhenALaterOneFinishesFirst)
{
    auto control = std::make_shared<ControlledCodec::Control>();
    control->slowCall = 0;
    auto under = std::make_shared<StringStream>();
    auto stream = startWriting(under, std::make_unique<ControlledCodec>(control));
    const auto records = writeRecords(*stream, 30);
    stream->flush(0);
    const auto blocks = walk(under->getBuffer());
    ASSERT_GT(blocks.size(), 3u);
    for (std::size_t i = 1; i < blocks.size(); ++i)
        EXPECT_TRUE(blocks[i - 1].pos < blocks[i].pos) << i;
    EXPECT_EQ(blocks[0].pos, BlockCompressPosition(HEADER_AREA, 0));
    for (const auto& r : records)
        ASSERT_TRUE(readAt(*stream, r.pos, r.data.size()) == r.data);
}

TEST(FileStreamBlockCompressTest, FailedCompressionIsReportedOnceAndNeverHangs)
{
    auto control = std::make_shared<ControlledCodec::Control>();
    control->failOnCall = 1;
    auto under = std::make_shared<StringStream>();
    {
        auto stream = startWriting(under, std::make_unique<ControlledCodec>(control));
        const std::string data = test::sampleText(BLOCK * 6);
        try {
            stream->write(data);
            stream->flush(0);
            ADD_FAILURE() << "the failed block went unreported";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), 107);
            EXPECT_EQ(e.message().rfind("Unable to compress block for file", 0), 0u) << e.message();
        }
        // Further writes are refused; flush and close end without waiting for the lost block.
        EXPECT_THROW(stream->write("more"), IoError);
        EXPECT_NO_THROW(stream->flush(0));
        EXPECT_NO_THROW(stream->close(0));
    }
    // Blocks compress on worker threads, so which block hit the failing call depends on scheduling; what
    // reached the file is a run of whole leading blocks, each readable, and never the failed one or a later one.
    const auto blocks = walk(under->getBuffer());
    ASSERT_LT(blocks.size(), 6u);
    const std::string data = test::sampleText(BLOCK * 6);
    auto reader = startReading(under->getBuffer(), std::make_unique<Zstd>());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_TRUE(readAt(*reader, blocks[i].pos.raw(), BLOCK) == data.substr(i * BLOCK, BLOCK)) << i;
    if (!blocks.empty()) {
        EXPECT_EQ(readAt(*reader, blocks.back().pos.raw(), BLOCK + 10).size(), BLOCK) << "bytes past the last whole block";
    }
}

TEST(FileStreamBlockCompressTest, ShortAppendIsCutBackAndReported)
{
    auto under = std::make_shared<ShortWriteStream>();
    auto stream = std::make_shared<FileStreamBlockCompress>();
    stream->open(under);
    stream->write(std::string(HEADER_AREA, 'H'));
    stream->setCompressor(std::make_unique<Zlib>(Zlib::ZLIB, 65536));
    stream->setThreadPool(testPool());
    stream->setBlockSize(BLOCK);
    stream->setCompressionStart();
    stream->write(test::sampleText(BLOCK + 10));
    stream->flush(0);
    const std::size_t good = under->size();
    under->budget = 30; // the next block's header fits, its payload does not
    stream->setPos(stream->getEndPos());
    stream->write(test::randomBytes(BLOCK));
    EXPECT_THROW(stream->flush(0), IoError);
    EXPECT_EQ(under->size(), good);
    stream->close(0);
}

TEST(FileStreamBlockCompressTest, DestructorWaitsForWorkersWithoutHanging)
{
    auto control = std::make_shared<ControlledCodec::Control>();
    control->failOnCall = 2;
    control->slowCall = 3;
    auto under = std::make_shared<StringStream>();
    {
        auto stream = startWriting(under, std::make_unique<ControlledCodec>(control));
        // Fills and closes several blocks; the failure is left for the destructor to swallow.
        try {
            stream->write(test::sampleText(BLOCK * 5));
        } catch (const IoError&) {
        }
    }
    EXPECT_GE(control->calls.load(), 3);
}

TEST(FileStreamBlockCompressTest, SkipLandsWhereReadingWould)
{
    auto under = std::make_shared<StringStream>();
    auto writer = startWriting(under, std::make_unique<Zstd>());
    const auto records = writeRecords(*writer, 30);
    writer->flush(0);
    auto reader = startReading(under->getBuffer(), std::make_unique<Zstd>());
    EXPECT_THROW(reader->skip(-1), LogicError);
    for (long amount : {0L, 1L, 4095L, 4096L, 10000L, 30000L}) {
        reader->setPos(records[1].pos);
        std::string sink(static_cast<std::size_t>(amount), '\0');
        reader->read(sink.data(), sink.size());
        std::string next(16, '\0');
        next.resize(reader->read(next.data(), next.size()));

        reader->setPos(records[1].pos);
        reader->skip(amount);
        std::string viaSkip(16, '\0');
        viaSkip.resize(reader->read(viaSkip.data(), viaSkip.size()));
        EXPECT_EQ(viaSkip, next) << amount;
    }
    // From the header area into the first block.
    reader->setPos(0);
    reader->skip(static_cast<long>(HEADER_AREA + 3));
    std::string three(3, '\0');
    reader->read(three.data(), 3);
    EXPECT_EQ(three, records[0].data.substr(3, 3));
}

TEST(FileStreamBlockCompressTest, TruncateInsideAWrittenBlock)
{
    auto under = std::make_shared<StringStream>();
    auto stream = startWriting(under, std::make_unique<Zstd>());
    const auto records = writeRecords(*stream, 30);
    stream->flush(0);
    const auto before = walk(under->getBuffer());
    ASSERT_GT(before.size(), 4u);
    // Cut in the middle of block 2.
    const BlockCompressPosition cut(before[2].pos.raw() + 1000);
    stream->setPos(cut.raw());
    stream->truncate();
    EXPECT_EQ(under->size(), before[2].offset);
    EXPECT_EQ(stream->getEndPos(), cut.raw());
    // The block's earlier bytes come back at the same offset with the same position.
    stream->setPos(stream->getEndPos());
    stream->write("tail");
    stream->flush(0);
    const auto after = walk(under->getBuffer());
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[2].offset, before[2].offset);
    EXPECT_EQ(after[2].pos, before[2].pos);
    auto reader = startReading(under->getBuffer(), std::make_unique<Zstd>());
    std::string all;
    for (const auto& r : records)
        all += r.data;
    const std::string expected = all.substr(0, 2 * BLOCK + 1000) + "tail";
    EXPECT_TRUE(readAt(*reader, BlockCompressPosition(HEADER_AREA, 0).raw(), expected.size() + 100) == expected);
}

TEST(FileStreamBlockCompressTest, EmptyFileAndEndPositions)
{
    auto under = std::make_shared<StringStream>(std::string(HEADER_AREA, 'H'));
    auto reader = startReading(under->getBuffer(), std::make_unique<Zstd>());
    std::string out(10, '\0');
    EXPECT_EQ(reader->read(out.data(), out.size()), 0u);
    EXPECT_TRUE(reader->eos());
    EXPECT_EQ(reader->getEndPos(), BlockCompressPosition(HEADER_AREA, 0).raw());
    reader->setPos(~0ull >> 1);
    EXPECT_EQ(reader->getPos(), reader->getEndPos());
    EXPECT_EQ(reader->toString().rfind("FileStreamBlockCompress ", 0), 0u);
}

} // namespace
} // namespace zt

namespace zt {
namespace {

TEST(FileStreamBlockCompressTest, PrefetchOnAnotherThreadWhileReading)
{
    auto under = std::make_shared<StringStream>();
    auto writer = startWriting(under, std::make_unique<Zstd>());
    const auto records = writeRecords(*writer, 60);
    writer->flush(0);
    // Few blocks, so that the prefetch keeps taking blocks the reader wants too.
    auto reader = startReading(under->getBuffer(), std::make_unique<Zstd>(), 4);
    std::vector<StreamPos> positions;
    for (const auto& r : records)
        positions.push_back(r.pos);

    std::atomic<bool> done{false};
    std::thread prefetch([&] {
        try {
            while (!done.load()) {
                for (std::size_t from = 0; from + 8 < positions.size() && !done.load(); from += 8)
                    reader->cache(positions.begin() + static_cast<long>(from), positions.begin() + static_cast<long>(from + 8));
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "prefetch: " << e.what();
        }
    });
    try {
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < records.size(); ++k) {
                const auto& r = records[(k * 13 + static_cast<std::size_t>(round)) % records.size()];
                const std::string got = readAt(*reader, r.pos, r.data.size());
                if (!(got == r.data)) {
                    ADD_FAILURE() << "record " << k << " round " << round;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    done.store(true);
    prefetch.join();
}

} // namespace
} // namespace zt

namespace zt {
namespace {

// The stores' read-cache thread prefetches while the same stream is still written
// and read back: blocks on the writing side are looked at from both threads.
TEST(FileStreamBlockCompressTest, PrefetchWhileWritingAndReadingBack)
{
    constexpr int COUNT = 120;
    auto under = std::make_shared<StringStream>();
    auto stream = startWriting(under, std::make_unique<Zstd>(), 5);
    std::vector<StreamPos> positions(COUNT);
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::thread prefetch([&] {
        try {
            while (!done.load()) {
                const int n = published.load(std::memory_order_acquire);
                const int from = n > 10 ? n - 10 : 0;
                stream->cache(positions.begin() + from, positions.begin() + n);
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "prefetch: " << e.what();
        }
    });
    std::vector<std::string> data(COUNT);
    try {
        for (int i = 0; i < COUNT; ++i) {
            data[static_cast<std::size_t>(i)] = test::sampleText(i % 9 == 0 ? 6000 : 700 + i * 11, static_cast<unsigned>(i + 1));
            positions[static_cast<std::size_t>(i)] = stream->getPos();
            stream->write(data[static_cast<std::size_t>(i)].data(), data[static_cast<std::size_t>(i)].size());
            published.store(i + 1, std::memory_order_release);
            if (i % 4 == 3) {
                // Read an earlier record, some in the file, some still in memory, then go on writing.
                const auto k = static_cast<std::size_t>((i * 7) % (i + 1));
                ASSERT_TRUE(readAt(*stream, positions[k], data[k].size()) == data[k]) << "record " << k << " after " << i;
                stream->setPos(stream->getEndPos());
            }
            if (i % 40 == 39) {
                stream->flush(0);
                stream->setPos(stream->getEndPos());
            }
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    done.store(true);
    prefetch.join();
    stream->flush(0);
    for (std::size_t k = 0; k < data.size(); ++k)
        ASSERT_TRUE(readAt(*stream, positions[k], data[k].size()) == data[k]) << k;
}

} // namespace
} // namespace zt
