#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStoreSpeedTest.h"
#include "ZtStream/StringStream.h"
#include "ObjectStoreTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::test {
namespace {

using TestData = ObjectStoreSpeedTest::TestData;
using Flags = ObjectStoreFlags;
using SpeedIndexed = ObjectStoreIndex<ObjectStore<TestData>, data::NullManifest, NullObjectStoreIndexHeader<TestData>>;

TestData record(std::size_t size, char c)
{
    return TestData{std::string(size, c)};
}

void openTestStore(SpeedIndexed& index, std::string const& path, std::uint32_t flags, std::uint16_t fidelity)
{
    index.setFlags(flags);
    index.setIndexFidelity(fidelity);
    std::uint32_t version = ObjectStoreSpeedTest::VERSION;
    ObjectStoreHeader header;
    index.open(File(path), ObjectStoreSpeedTest::MAGIC, version, header);
}

// A record's stored form in both modes: with LENGTH_OPTIMIZATION_MODE the record writes its own
// prefix, which counts the bytes after it like the serializer's prefix does, so a store with an
// index of fidelity 3 reaches objects between entries by skipping over records.
TEST(ObjectStoreSpeedTestRecord, StoredFormSkipsAndReadsBack)
{
    struct Row {
        char const* what;
        std::uint32_t flags;
    };
    Row const rows[] = {
        {"record's own prefix", Flags::LENGTH_OPTIMIZATION_MODE},
        {"serializer's prefix", 0},
    };
    for (auto const& row : rows) {
        StoreTempDir dir;
        std::string const path = dir.file("ObjectStoreSpeedTest.speedtest");
        std::vector<TestData> written;
        for (std::size_t i = 0; i < 8; ++i)
            written.push_back(record(4 + i * 3, static_cast<char>('a' + i)));
        {
            SpeedIndexed index;
            openTestStore(index, path, row.flags, 3);
            index.write(written.begin(), written.end());
            index.close(0);
        }
        // The first record, 4 bytes, is framed alike in both modes: a prefix of the 8 bytes after it.
        std::string const expected("\x08\0\0\0\x04\0\0\0aaaa\x0b\0\0\0", 16);
        EXPECT_NE(readFileBytes(path).find(expected), std::string::npos) << row.what;
        EXPECT_EQ(written[0].serializeSize(), 12u);

        SpeedIndexed index;
        openTestStore(index, path, row.flags, 3);
        ASSERT_EQ(index.total(), written.size()) << row.what;
        for (std::uint32_t n : {7u, 1u, 5u, 2u, 0u}) {
            TestData back;
            ASSERT_EQ(index.read(n, back), 1u) << row.what << " object " << n;
            EXPECT_EQ(back, written[n]) << row.what << " object " << n;
        }
    }
}

TEST(ObjectStoreSpeedTestRecord, PrefixThatDisagreesWithTheBytesIsRefused)
{
    auto stream = std::make_shared<StringStream>(std::string("\x09\0\0\0\x04\0\0\0abcd", 12));
    Archive archive(stream, ObjectStoreSpeedTest::VERSION);
    archive.setMode(ArchiveMode::Load);
    TestData data;
    EXPECT_THROW(data.serializeWithLength(archive, ObjectStoreSpeedTest::VERSION), ObjectStoreError);
}

TEST(ObjectStoreSpeedTestRecord, SetSizeRepeatsAShortInputAndRefusesAnEmptyOne)
{
    StringStream input(std::string("xyz"));
    TestData data;
    data.setSize(8, input);
    EXPECT_EQ(data.bytes, "xyzxyzxy");
    data.setSize(4, input);
    EXPECT_EQ(data.bytes, "zxyz");

    StringStream empty;
    EXPECT_THROW(data.setSize(4, empty), IoError);
}

} // namespace
} // namespace zt::test
