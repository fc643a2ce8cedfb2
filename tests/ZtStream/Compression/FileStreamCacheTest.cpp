#include "ZtStream/Compression/FileStreamCache.h"

#include "CompressionTestSupport.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace zt {
namespace {

using Create = FlagValidator<NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive>;

class CountingCache : public FileStreamCache {
public:
    template <class... Args>
    explicit CountingCache(Args&&... args) : FileStreamCache(std::forward<Args>(args)...)
    {
    }
    ~CountingCache() override { close(0); }
    void flushed() override { ++flushes; }
    int flushes = 0;
};

std::uintmax_t diskSize(const std::string& path)
{
    return std::filesystem::file_size(path);
}

TEST(FileStreamCacheTest, StagesAppendsUntilTheBufferOverflows)
{
    test::TempDir dir;
    const std::string path = dir.file("store");
    CountingCache cache(File(path), Create(), 16384u);
    const std::string record = test::sampleText(1024);
    for (int i = 0; i < 10; ++i)
        cache.write(record);
    EXPECT_EQ(cache.size(), 10240u);
    EXPECT_EQ(diskSize(path), 0u);
    std::string back(10240, '\0');
    cache.setPos(0);
    EXPECT_EQ(cache.read(back.data(), back.size()), 10240u);
    EXPECT_EQ(back.substr(9 * 1024), record);

    // Ending at 18 KiB overflows: staged and new bytes go to the file together.
    cache.write(test::sampleText(8192, 9));
    EXPECT_EQ(cache.flushes, 1);
    EXPECT_EQ(cache.getWriteCacheSize(), 0u);
    EXPECT_EQ(diskSize(path), 18432u);
    // A write larger than the buffer bypasses it.
    cache.write(test::sampleText(20000, 3));
    EXPECT_EQ(diskSize(path), 18432u + 20000u);
    EXPECT_EQ(cache.getWriteCacheSize(), 0u);
}

TEST(FileStreamCacheTest, WritesStraddlingTheFileEnd)
{
    test::TempDir dir;
    const std::string path = dir.file("store");
    CountingCache cache(File(path), Create(), 16384u);
    cache.write(test::sampleText(20000));
    ASSERT_EQ(diskSize(path), 20000u);
    cache.setPos(20000 - 100);
    cache.write(std::string(150, 'z'));
    EXPECT_EQ(cache.getWriteCacheSize(), 50u);
    EXPECT_EQ(cache.size(), 20050u);
    std::string tail(200, '\0');
    cache.setPos(19900 - 50);
    EXPECT_EQ(cache.read(tail.data(), tail.size()), 200u);
    EXPECT_EQ(tail.substr(50), std::string(150, 'z'));

    // Flush with nothing staged does nothing at all.
    cache.flush(1);
    const int flushes = cache.flushes;
    cache.flush(1);
    EXPECT_EQ(cache.flushes, flushes);
    EXPECT_EQ(diskSize(path), 20050u);
}

TEST(FileStreamCacheTest, TruncateAndReopen)
{
    test::TempDir dir;
    const std::string path = dir.file("store");
    {
        CountingCache cache(File(path), Create(), 16384u);
        cache.write(test::sampleText(20000));
        cache.write(std::string(300, 's'));
        // Inside the staged bytes: they are written first, then cut.
        cache.setPos(20100);
        cache.truncate();
        EXPECT_EQ(diskSize(path), 20100u);
        // Inside the file: the staged bytes are dropped.
        cache.setPos(cache.size());
        cache.write(std::string(10, 'q'));
        cache.setPos(500);
        cache.truncate();
        EXPECT_EQ(diskSize(path), 500u);
        EXPECT_EQ(cache.getWriteCacheSize(), 0u);

        cache.setPos(cache.size());
        cache.write(std::string(10, 'w'));
        cache.open(File(dir.file("other")), Create());
        EXPECT_EQ(cache.getPos(), 0u);
        EXPECT_EQ(cache.getWriteCacheSize(), 0u);
    }
    EXPECT_EQ(diskSize(path), 500u); // the staged bytes were discarded by open
}

TEST(FileStreamCacheTest, FileShortenedFromOutsideIsAnIoError)
{
    ZT_SKIP_REAL_BUS_FAULT_UNDER_TSAN();
    test::TempDir dir;
    const std::string path = dir.file("store");
    FileStreamCache cache(File(path), Create(), 16384u);
    cache.write(test::sampleText(20000));
    cache.write(std::string(100, 's'));
    ASSERT_EQ(::truncate(path.c_str(), 10000), 0);
    cache.setPos(19000);
    std::string out(2000, '\0');
    EXPECT_THROW(cache.read(out.data(), out.size()), Exception);
    EXPECT_THROW(cache.read(out.data(), out.size()), Exception); // and again: the process lives on
}

TEST(FileStreamCacheTest, OnlyWriteOnCloseKeepsEverythingUntilClose)
{
    test::TempDir dir;
    const std::string path = dir.file("store");
    HugeBuffer buffer(HugeBuffer::HUGE_PAGE_SIZE);
    const std::string data = test::randomBytes(5 << 20);
    {
        CountingCache cache(File(path), Create(), std::move(buffer), true);
        cache.write(data);
        EXPECT_EQ(cache.getWriteCache().size(), std::size_t(10) << 20);
        EXPECT_EQ(diskSize(path), 0u);
        cache.flush(0);
        EXPECT_EQ(diskSize(path), 0u);
        cache.close(0);
        EXPECT_EQ(cache.flushes, 1);
        HugeBuffer back;
        cache.retrieveBuffer(back);
        EXPECT_EQ(back.size(), std::size_t(10) << 20);
    }
    EXPECT_EQ(diskSize(path), data.size());
    EXPECT_TRUE(test::readFile(path) == data);
}

TEST(FileStreamCacheTest, HugeBufferSizes)
{
    HugeBuffer small(16384);
    EXPECT_EQ(small.size(), 16384u);
    HugeBuffer big(3 << 20);
    EXPECT_EQ(big.size(), std::size_t(4) << 20);
    std::memset(big.data(), 7, big.size());
    small.resize(16384);
    EXPECT_EQ(small.size(), HugeBuffer::HUGE_PAGE_SIZE);
    HugeBuffer moved(std::move(big));
    EXPECT_EQ(big.data(), nullptr);
    EXPECT_EQ(*moved[moved.size() - 1], 7);
}

} // namespace
} // namespace zt
