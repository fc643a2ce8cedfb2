#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreIntegrity.h"
#include "ObjectStoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace zt::test {
namespace {

using Flags = ObjectStoreFlags;
using Store = ObjectStore<StoreRecord>;

struct Seen {
    std::vector<IntegrityData> reports;
    bool accept = false;
};

IntegrityCallback recorder()
{
    return [](IntegrityData& d, void* user) {
        auto* seen = static_cast<Seen*>(user);
        seen->reports.push_back(d);
        if (d.status == 0 && seen->accept)
            d.fix = true;
    };
}

std::uint64_t writeTen(std::string const& path, std::uint32_t flags, bool closeIt, std::uint64_t* object7)
{
    Store store(flags);
    std::uint32_t version = 1;
    ObjectStoreHeader header;
    store.open(File(path), 0x704CBAD5, version, header);
    for (std::uint32_t i = 0; i < 10; ++i) {
        StreamPos const p = store.write(makeRecord(i));
        if (i == 7 && object7)
            *object7 = p;
    }
    store.flush(0);
    if (closeIt)
        store.close(0);
    else
        std::filesystem::copy_file(path, path + ".open");
    return 0;
}

enum class IntegrityDamage { None, NotClosed, CutLast, ZeroObject7 };

struct Row {
    IntegrityDamage damage;
    std::uint32_t flags;
    bool result;      // without accepting the repair
    std::uint32_t objectsAfterFix; // objects a second check finds after accepting
};

class IntegrityCheck : public ::testing::TestWithParam<Row> {};

TEST_P(IntegrityCheck, ReportsAndRepairs)
{
    Row const row = GetParam();
    StoreTempDir dir;
    std::string path = dir.file("i.dat");
    std::uint64_t object7 = 0;
    writeTen(path, row.flags, row.damage != IntegrityDamage::NotClosed, &object7);
    if (row.damage == IntegrityDamage::NotClosed)
        path += ".open";
    if (row.damage == IntegrityDamage::CutLast)
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
    if (row.damage == IntegrityDamage::ZeroObject7) {
        std::string bytes = readFileBytes(path);
        bytes.replace(object7, 4, std::string(4, '\0'));
        writeFileBytes(path, bytes);
    }
    Seen seen;
    EXPECT_EQ(verifyObjectStoreIntegrity(File(path), recorder(), &seen, false), row.result)
        << (seen.reports.size() > 5 ? seen.reports[5].message : std::string());
    ASSERT_GE(seen.reports.size(), 5u);
    EXPECT_EQ(seen.reports[0].infoType, 1u);
    EXPECT_EQ(seen.reports[0].value1, 0x704CBAD5u);
    EXPECT_EQ(seen.reports.back().message.rfind("File scan complete.", 0), 0u);

    Seen fixing;
    fixing.accept = true;
    EXPECT_TRUE(verifyObjectStoreIntegrity(File(path), recorder(), &fixing, false));
    Seen after;
    EXPECT_TRUE(verifyObjectStoreIntegrity(File(path), recorder(), &after, false));
    std::uint32_t count = 0;
    for (auto const& d : after.reports) {
        EXPECT_NE(d.status, 0u) << d.message;
        if (d.infoType == 8)
            count = d.value1;
    }
    EXPECT_EQ(count, row.objectsAfterFix);
}

INSTANTIATE_TEST_SUITE_P(
    Files, IntegrityCheck,
    ::testing::Values(Row{IntegrityDamage::None, 0, true, 10},                        // clean file, no question
                      Row{IntegrityDamage::NotClosed, 0, true, 10},                   // question on the not-closed mark
                      Row{IntegrityDamage::CutLast, 0, false, 9},                     // last object short: cut
                      Row{IntegrityDamage::ZeroObject7, 0, false, 7},                 // corrupt object 7 of 10
                      Row{IntegrityDamage::ZeroObject7, Flags::OBJECT_SIZE_16_BITS, false, 7},
                      Row{IntegrityDamage::None, Flags::BLOCK_COMPRESS_LZMA, true, 10}, // block stream, shared codec
                      Row{IntegrityDamage::None, Flags::BLOCK_COMPRESS_ZLIB | Flags::BLOCK_COMPRESS_LZMA, true, 10}));

TEST(IntegrityCheck, HeaderLengthOutsideTheStoresRangeIsReportedNotRepaired)
{
    StoreTempDir dir;
    std::string const path = dir.file("h.dat");
    writeTen(path, 0, true, nullptr);
    std::string bytes = readFileBytes(path);
    for (std::uint32_t const length : {0u, 4u, 300u}) {
        std::memcpy(bytes.data() + 8, &length, 4);
        writeFileBytes(path, bytes);
        Seen seen;
        seen.accept = true;
        EXPECT_FALSE(verifyObjectStoreIntegrity(File(path), recorder(), &seen, false)) << length;
        ASSERT_FALSE(seen.reports.empty());
        EXPECT_EQ(seen.reports.back().message.rfind("Invalid header length found in", 0), 0u) << length;
        // Accepting every question must not cut the file inside its header.
        EXPECT_EQ(std::filesystem::file_size(path), bytes.size()) << length;
    }
}

// A block-compressed file whose last block was cut: the fault is reported at a block position, and
// an accepted repair cuts the file so that a second check finds it sound. A block that still gives
// data is kept up to the faulty object; a block that gives none (the one block of ten small
// objects) goes whole, from its start.
TEST(IntegrityCheck, RepairOfACutBlockCompressedFileTakes)
{
    struct Case {
        std::uint32_t flags;
        std::uint32_t blockSize; // 0: the stores' default
        std::uint32_t objects;
    };
    for (Case const c : {Case{Flags::BLOCK_COMPRESS_ZSTD, 0, 10}, Case{Flags::BLOCK_COMPRESS_ZSTD, 4096, 4000},
                         Case{Flags::BLOCK_COMPRESS_ZLIB, 4096, 4000}}) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.blockSize);
        StoreTempDir dir;
        std::string const path = dir.file("b.dat");
        {
            Store store(c.flags);
            if (c.blockSize)
                store.setWriteCacheSize(c.blockSize);
            std::uint32_t version = 1;
            ObjectStoreHeader header;
            store.open(File(path), 0x704CBAD5, version, header);
            for (std::uint32_t i = 0; i < c.objects; ++i)
                store.write(makeRecord(i));
            store.close(0);
        }
        auto const size = std::filesystem::file_size(path);
        std::filesystem::resize_file(path, size - 3);
        Seen fixing;
        fixing.accept = true;
        EXPECT_TRUE(verifyObjectStoreIntegrity(File(path), recorder(), &fixing, false));
        EXPECT_LT(std::filesystem::file_size(path), size - 3) << "the accepted repair changed nothing";
        Seen after;
        EXPECT_TRUE(verifyObjectStoreIntegrity(File(path), recorder(), &after, false));
        std::uint32_t count = c.objects;
        for (auto const& d : after.reports) {
            EXPECT_NE(d.status, 0u) << d.message;
            if (d.infoType == 8)
                count = d.value1;
        }
        if (c.blockSize)
            EXPECT_GT(count, c.objects / 2) << "the sound objects are kept";
        else
            EXPECT_EQ(count, 0u);
        EXPECT_LT(count, c.objects);
    }
}

TEST(IntegrityCheck, ShortFilesAndCreationDate)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.dat");
    for (std::size_t n : {0u, 3u, 7u}) {
        writeFileBytes(path, std::string(n, '\x01'));
        Seen seen;
        EXPECT_FALSE(verifyObjectStoreIntegrity(File(path), recorder(), &seen, false));
        ASSERT_EQ(seen.reports.size(), 1u);
        EXPECT_EQ(seen.reports[0].message, "File is too short, no magic or version found");
    }
    EXPECT_TRUE(getObjectStoreCreationDate(File(path)).is_not_a_date_time());
    std::filesystem::remove(path);
    writeTen(path, 0, true, nullptr);
    auto const created = getObjectStoreCreationDate(File(path));
    ASSERT_FALSE(created.is_not_a_date_time());
    auto const now = boost::posix_time::second_clock::universal_time();
    EXPECT_LE((now - created).total_seconds(), 60);
}

// A creation time the calendar cannot hold is reported without a date; it neither throws nor
// reaches the time library's overflowing arithmetic.
TEST(IntegrityCheck, CreationTimeOutsideTheCalendar)
{
    struct Case {
        std::uint64_t seconds;
        char const* text;
        char const* date; // as getObjectStoreCreationDate reads it
    };
    // clang-format off
    Case const cases[] = {
        {1583298367, "2020-Mar-04 05:06:07", "2020-03-04 05:06:07"},
        {253402300799, "9999-Dec-31 23:59:59", "9999-12-31 23:59:59"},
        {253402300800, "", "9999-12-31 23:59:59"},           // 10000-01-01: bad_year
        {std::uint64_t{1} << 43, "", "9999-12-31 23:59:59"},  // microseconds overflow
        {~std::uint64_t{0}, "", "9999-12-31 23:59:59"},       // negative as a signed count
    };
    // clang-format on
    StoreTempDir dir;
    std::string const path = dir.file("c.dat");
    writeTen(path, 0, true, nullptr);
    std::string bytes = readFileBytes(path);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.seconds);
        for (int i = 0; i < 8; ++i)
            bytes[12 + i] = static_cast<char>(c.seconds >> (8 * i));
        writeFileBytes(path, bytes);
        Seen seen;
        EXPECT_TRUE(verifyObjectStoreIntegrity(File(path), recorder(), &seen, false));
        ASSERT_GE(seen.reports.size(), 2u);
        EXPECT_EQ(seen.reports[1].infoType, 3u);
        EXPECT_EQ(seen.reports[1].value3, c.seconds);
        EXPECT_EQ(seen.reports[1].message,
                  std::string("The file header size is 20.  File creation date from header is ") + c.text + " UTC.");
        EXPECT_EQ(getObjectStoreCreationDate(File(path)), boost::posix_time::time_from_string(c.date));
    }
}

} // namespace
} // namespace zt::test
