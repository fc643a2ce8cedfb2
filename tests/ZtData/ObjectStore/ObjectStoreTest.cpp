#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStoreSpeedTest.h"
#include "ObjectStoreTestSupport.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace zt::test {
namespace {

using Flags = ObjectStoreFlags;
using Store = ObjectStore<StoreRecord>;
using StoreIndexed = ObjectStoreIndex<Store, data::NullManifest, NullObjectStoreIndexHeader<StoreRecord>>;
constexpr std::uint32_t STORE_MAGIC = ObjectStoreSpeedTest::MAGIC;

std::vector<StoreRecord> fill(StoreIndexed& index, std::uint32_t count, std::uint32_t from = 0)
{
    std::vector<StoreRecord> records;
    for (std::uint32_t i = from; i < from + count; ++i)
        records.push_back(makeRecord(i));
    index.write(records.begin(), records.end());
    return records;
}

void openIndexed(StoreIndexed& index, std::string const& path, std::uint32_t flags, std::uint16_t fidelity = 1)
{
    index.setFlags(flags);
    index.setIndexFidelity(fidelity);
    std::uint32_t version = 1;
    ObjectStoreHeader header;
    header.startingId = 1000;
    index.open(File(path), STORE_MAGIC, version, header);
}

// ---- byte layout, read back with Python's struct ----

char const* LAYOUT_SCRIPT = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
magic, version, hlen, created, flags, objsize, flags2 = struct.unpack_from('<IIIQIII', b, 0)
ser, = struct.unpack_from('<I', b, 32)
user, = struct.unpack_from('<I', b, 36)
print(len(b), hex(magic), version, hlen, flags >> 31, flags & 0x7fffffff, objsize, flags2, ser, user)
)";

TEST(ObjectStoreLayout, HeaderFieldsAndSizesMatchPythonStruct)
{
    StoreTempDir dir;
    std::string const bare = dir.file("bare.dat");
    std::string const withHeader = dir.file("header.dat");
    {
        Store store(0);
        std::uint32_t version = ObjectStoreSpeedTest::VERSION;
        ASSERT_FALSE(store.open(File(bare), ObjectStoreSpeedTest::MAGIC, version));
        store.flush(0);
        // While open the file carries the not-closed bit.
        EXPECT_EQ(runPython(dir, LAYOUT_SCRIPT, bare), "40 0x49fc3412 100 20 1 0 0 1 0 0\n");
        store.close(0);
    }
    EXPECT_EQ(runPython(dir, LAYOUT_SCRIPT, bare), "40 0x49fc3412 100 20 0 0 0 1 0 0\n");
    {
        Store store(Flags::NEW_FILE_GROUP);
        std::uint32_t version = 8;
        ObjectStoreHeader header{77};
        store.open(File(withHeader), 0x704CBAD2, version, header);
        store.close(0);
    }
    EXPECT_EQ(runPython(dir, LAYOUT_SCRIPT, withHeader), "48 0x704cbad2 8 20 0 2 0 1 0 8\n");
    EXPECT_EQ(runPython(dir, "import struct,sys\nprint(struct.unpack_from('<Q', open(sys.argv[1],'rb').read(), 40)[0])",
                        withHeader),
              "77\n");
}

TEST(ObjectStoreLayout, SizePrefixWidthFollowsFlags)
{
    struct Row {
        std::uint32_t flags;
        char const* format;
    } const rows[] = {
        {0, "<I"},                                                 // default: 32-bit prefix
        {Flags::OBJECT_SIZE_16_BITS, "<H"},                        // 16-bit prefix
        {Flags::OBJECT_SIZE_8_BITS, "<B"},                         // 8-bit prefix
        {Flags::OBJECT_SIZE_16_BITS | Flags::OBJECT_SIZE_8_BITS, "<H"}, // both: 16 wins
    };
    for (auto const& row : rows) {
        StoreTempDir dir;
        std::string const path = dir.file("w.dat");
        StoreRecord const record{5, "ab"}; // 4 + 4 + 2 = 10 bytes
        {
            Store store(row.flags);
            std::uint32_t version = 1;
            ObjectStoreHeader header;
            store.open(File(path), STORE_MAGIC, version, header);
            store.write(record);
            store.close(0);
        }
        std::string const script = std::string("import struct,sys\nb=open(sys.argv[1],'rb').read()\n") +
                                   "n,=struct.unpack_from('" + row.format + "', b, 48)\n" +
                                   "w=struct.calcsize('" + row.format + "')\n" +
                                   "print(n, len(b)-48-w, struct.unpack_from('<II', b, 48+w))";
        EXPECT_EQ(runPython(dir, script, path), "10 10 (5, 2)\n") << std::hex << row.flags;
    }
}

TEST(ObjectStoreLayout, BadHeaderLengthIsRefusedAndLeavesTheFileUntouched)
{
    for (std::uint32_t length : {15u, 257u}) {
        StoreTempDir dir;
        std::string const path = dir.file("h.dat");
        {
            Store store(0);
            std::uint32_t version = 1;
            ObjectStoreHeader header;
            store.open(File(path), STORE_MAGIC, version, header);
            store.write(makeRecord(1));
            store.close(0);
        }
        runPython(dir, "import struct,sys\nb=bytearray(open(sys.argv[1],'rb').read())\nstruct.pack_into('<I',b,8," +
                           std::to_string(length) + ")\nopen(sys.argv[1],'wb').write(b)",
                  path);
        std::string const before = storeCommandOutput("sha256sum " + path);
        Store store(0);
        store.setWriteCacheSize(4096); // would mark the file open if the header were accepted
        std::uint32_t version = 0;
        ObjectStoreHeader header;
        try {
            store.open(File(path), STORE_MAGIC, version, header);
            FAIL() << "header length " << length << " accepted";
        } catch (ObjectStoreHeaderError const& e) {
            EXPECT_NE(e.message().find("Invalid header length found in"), std::string::npos);
            EXPECT_NE(e.message().find("!= 20)"), std::string::npos);
        }
        EXPECT_FALSE(store.isOpen());
        EXPECT_EQ(storeCommandOutput("sha256sum " + path), before);
    }
}

TEST(ObjectStoreLayout, ShortFilesAndWrongMagicAreRefused)
{
    struct Row {
        std::size_t keep;
        char const* text;
    } const rows[] = {
        {3, "Could not read magic number"},     // inside the magic
        {7, "Could not read version number"},   // inside the version
        {15, "Could not read in created date"}, // inside the created field
        {22, "Could not read 1st flags number"}, // inside the flags
    };
    StoreTempDir dir;
    std::string const path = dir.file("s.dat");
    {
        Store store(0);
        std::uint32_t version = 1;
        ObjectStoreHeader header;
        store.open(File(path), STORE_MAGIC, version, header);
        store.close(0);
    }
    std::string const whole = readFileBytes(path);
    for (auto const& row : rows) {
        std::string const cut = dir.file("cut.dat");
        writeFileBytes(cut, whole.substr(0, row.keep));
        Store store(0);
        std::uint32_t version = 0;
        ObjectStoreHeader header;
        try {
            store.open(File(cut), STORE_MAGIC, version, header);
            FAIL() << row.text;
        } catch (ObjectStoreHeaderError const& e) {
            EXPECT_EQ(e.message(), row.text);
        }
    }
    Store store(0);
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    EXPECT_THROW(store.open(File(path), STORE_MAGIC + 1, version, header), ObjectStoreHeaderError);
}

TEST(ObjectStoreFlagsText, NamesInOrder)
{
    EXPECT_EQ(ObjectStoreFlags::toFlagsString(0), "NONE");
    EXPECT_EQ(ObjectStoreFlags::toFlagsString(static_cast<int>(0x80180001u)),
              "COMPRESSION_GZIP, BLOCK_COMPRESS_ZLIB, FILE_NOT_CLOSED_FLAG, OBJECT_SIZE_16_BITS");
    EXPECT_EQ(ObjectStoreFlags::toFlagsString(0x300), "");
    EXPECT_EQ(ObjectStoreFlags::toFlagsString(0x1010), "");
}

// ---- round trips over the flag combinations ----

class StoreRoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(StoreRoundTrip, WriteReopenAndReadByNumber)
{
    StoreTempDir dir;
    std::string const path = dir.file("rt.dat");
    std::vector<StoreRecord> written;
    {
        StoreIndexed index;
        index.setWriteCacheSize(GetParam() & Flags::BLOCK_COMPRESS_MASK ? 8192 : 0);
        openIndexed(index, path, GetParam(), 3);
        written = fill(index, 40);
        auto more = fill(index, 5, 40);
        written.insert(written.end(), more.begin(), more.end());
        EXPECT_EQ(index.total(), 45u);
        index.close(0);
    }
    StoreIndexed index;
    index.setWriteCacheSize(GetParam() & Flags::BLOCK_COMPRESS_MASK ? 8192 : 0);
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    index.setFlags(Flags::OPEN_READ_ONLY);
    ASSERT_TRUE(index.open(File(path), STORE_MAGIC, version, header));
    EXPECT_EQ(header.startingId, 1000u);
    EXPECT_EQ(version, 1u);
    ASSERT_EQ(index.total(), 45u);
    for (std::uint32_t n : {44u, 0u, 17u, 3u, 40u}) {
        StoreRecord record;
        ASSERT_EQ(index.read(n, record), 1u) << n;
        EXPECT_EQ(record, written[n]);
    }
    std::vector<StoreRecord> run;
    auto out = std::back_inserter(run);
    EXPECT_EQ(index.read(40, 10, {}, out), 5u);
    EXPECT_EQ(std::vector<StoreRecord>(written.begin() + 40, written.end()), run);
    StoreRecord none;
    EXPECT_EQ(index.read(45, none), 0u);
    EXPECT_EQ(index.getStoreFlags() & Flags::FILE_NOT_CLOSED_FLAG, 0u);
}

INSTANTIATE_TEST_SUITE_P(Flags, StoreRoundTrip,
                         ::testing::Values(0u,                                              // 32-bit prefixes
                                           Flags::OBJECT_SIZE_16_BITS,                      // 16-bit prefixes
                                           Flags::OBJECT_SIZE_8_BITS,                       // 8-bit prefixes
                                           Flags::COMPRESSION_GZIP,                         // gzip payloads
                                           Flags::COMPRESSION_GZIP | Flags::ENCRYPTION_SIMPLE, // gzip, then XOR
                                           Flags::ENCRYPTION_SIMPLE,                        // XOR alone
                                           Flags::LENGTH_OPTIMIZATION_MODE,                 // record's own length
                                           Flags::BLOCK_COMPRESS_ZLIB,                      // each block codec
                                           Flags::BLOCK_COMPRESS_LZMA, Flags::BLOCK_COMPRESS_BZIP2,
                                           Flags::BLOCK_COMPRESS_ZSTD,
                                           Flags::BLOCK_COMPRESS_ZSTD | Flags::OBJECT_SIZE_16_BITS));

// ---- a run of appends on an unbuffered file is gathered in memory, slice by slice ----

std::string fileWithoutCreationTime(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() >= 20)
        std::fill(bytes.begin() + 12, bytes.begin() + 20, '\0');
    return bytes;
}

class GatheredRun : public ::testing::TestWithParam<std::uint32_t> {};

// More than one slice of records written as one run leaves the same store and index bytes as the
// same records written one at a time.
TEST_P(GatheredRun, LeavesTheFilesOfObjectByObjectWrites)
{
    StoreTempDir dir;
    std::vector<StoreRecord> records;
    std::mt19937 random(29);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        records.push_back(StoreRecord{i, std::string(300 + i % 400, ' ')});
        for (char& c : records.back().text)
            c = static_cast<char>(' ' + random() % 95); // scarcely compressible, so gzip stays over a slice
    }
    for (char const* name : {"run.dat", "single.dat"}) {
        StoreIndexed index;
        openIndexed(index, dir.file(name), GetParam(), 3);
        if (std::string(name) == "run.dat") {
            EXPECT_EQ(index.write(records.begin(), records.begin() + 2000), 0u);
            EXPECT_EQ(index.write(records.begin() + 2000, records.end()), 2000u);
        } else {
            for (auto const& record : records)
                index.write(record);
        }
        EXPECT_EQ(index.total(), records.size());
        index.close(0);
    }
    ASSERT_GT(std::filesystem::file_size(dir.file("run.dat")), 1u << 20);
    EXPECT_TRUE(fileWithoutCreationTime(dir.file("run.dat")) == fileWithoutCreationTime(dir.file("single.dat")));
    EXPECT_TRUE(fileWithoutCreationTime(dir.file("run.datindex")) == fileWithoutCreationTime(dir.file("single.datindex")));
    StoreIndexed index;
    openIndexed(index, dir.file("run.dat"), Flags::OPEN_READ_ONLY, 3);
    for (std::uint32_t n : {2999u, 0u, 1999u, 2000u, 1234u}) {
        StoreRecord record;
        ASSERT_EQ(index.read(n, record), 1u) << n;
        EXPECT_EQ(record, records[n]);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, GatheredRun,
                         ::testing::Values(0u,                                                 // 32-bit prefixes
                                           Flags::OBJECT_SIZE_16_BITS,                         // 16-bit prefixes
                                           Flags::LENGTH_OPTIMIZATION_MODE,                    // record's own length
                                           Flags::COMPRESSION_GZIP | Flags::ENCRYPTION_SIMPLE)); // gzip, then XOR

// An object that cannot be stored ends the run: the objects before it are stored and indexed, the
// error carries the store's path, and the store goes on from there.
TEST(GatheredRunFailure, ObjectThatCannotBeStoredEndsTheRun)
{
    StoreTempDir dir;
    std::string const path = dir.file("short.dat");
    std::vector<StoreRecord> records;
    for (std::uint32_t i = 0; i < 10; ++i)
        records.push_back(makeRecord(i));
    records[6].text.assign(300, 'L'); // beyond an 8-bit size prefix
    {
        StoreIndexed index;
        openIndexed(index, path, Flags::OBJECT_SIZE_8_BITS);
        try {
            index.write(records.begin(), records.end());
            FAIL() << "an object beyond its size prefix was stored";
        } catch (ObjectStoreError const& e) {
            std::string const* where = boost::get_error_info<StorePathnameErrorTag>(e);
            ASSERT_NE(where, nullptr);
            EXPECT_EQ(*where, path);
        }
        EXPECT_EQ(index.total(), 6u);
        std::vector<StoreRecord> more{makeRecord(100), makeRecord(101)};
        EXPECT_EQ(index.write(more.begin(), more.end()), 6u);
        index.close(0);
    }
    StoreIndexed index;
    openIndexed(index, path, Flags::OPEN_READ_ONLY);
    ASSERT_EQ(index.total(), 8u);
    std::vector<StoreRecord> expected(records.begin(), records.begin() + 6);
    expected.push_back(makeRecord(100));
    expected.push_back(makeRecord(101));
    for (std::uint32_t n = 0; n < 8; ++n) {
        StoreRecord record;
        ASSERT_EQ(index.read(n, record), 1u) << n;
        EXPECT_EQ(record, expected[n]) << n;
    }
}

TEST(ObjectStorePayload, GzipPayloadOpensWithPythonGzip)
{
    StoreTempDir dir;
    std::string const path = dir.file("gz.dat");
    for (std::uint32_t flags : {std::uint32_t(Flags::COMPRESSION_GZIP),
                                std::uint32_t(Flags::COMPRESSION_GZIP | Flags::ENCRYPTION_SIMPLE)}) {
        {
            Store store(flags | Flags::OPEN_TRUNCATE);
            std::uint32_t version = 1;
            ObjectStoreHeader header;
            store.open(File(path), STORE_MAGIC, version, header);
            store.write(StoreRecord{9, "hello gzip"});
            store.close(0);
        }
        std::string const key = (flags & Flags::ENCRYPTION_SIMPLE) ? "0x5A" : "0";
        std::string const script = "import struct,sys,gzip\nb=open(sys.argv[1],'rb').read()\n"
                                   "n,=struct.unpack_from('<I',b,48)\np=bytes(x ^ " +
                                   key +
                                   " for x in b[52:52+n])\nd=gzip.decompress(p)\n"
                                   "i,l=struct.unpack_from('<II',d,0)\nprint(i, d[8:8+l].decode())";
        EXPECT_EQ(runPython(dir, script, path), "9 hello gzip\n") << flags;
    }
}

TEST(ObjectStoreFlagsRefused, InvalidCombinations)
{
    struct Row {
        std::uint32_t flags;
        char const* what;
    } const rows[] = {
        {Flags::LENGTH_OPTIMIZATION_MODE | Flags::COMPRESSION_GZIP, "length mode with gzip"},
        {Flags::LENGTH_OPTIMIZATION_MODE | Flags::ENCRYPTION_SIMPLE, "length mode with XOR"},
        {Flags::LENGTH_OPTIMIZATION_MODE | Flags::ENCRYPTION_AES_128, "length mode with AES"},
        {Flags::ENCRYPTION_AES_128, "AES without length mode would store the clear text"},
        {0x300, "unknown hash field"},
    };
    for (auto const& row : rows) {
        StoreTempDir dir;
        Store store(row.flags);
        std::uint32_t version = 1;
        ObjectStoreHeader header;
        EXPECT_THROW(store.open(File(dir.file("x.dat")), STORE_MAGIC, version, header), ObjectStoreError) << row.what;
        EXPECT_FALSE(store.isOpen()) << row.what;
    }
}

TEST(ObjectStoreHash, RecordsMatchCommandLineDigests)
{
    struct Row {
        std::uint32_t flags;
        char const* tool;
    } const rows[] = {{Flags::HASH_SHA256, "sha256sum"}, {Flags::HASH_SHA1, "sha1sum"}, {Flags::HASH_MD5, "md5sum"}};
    for (auto const& row : rows) {
        StoreTempDir dir;
        std::string const path = dir.file("h.ztpdb");
        {
            StoreIndexed index;
            index.setWriteCacheSize(4096);
            openIndexed(index, path, row.flags);
            fill(index, 25);
            index.close(0);
        }
        std::string const expected = storeCommandOutput(std::string(row.tool) + " " + path).substr(0, row.flags == Flags::HASH_SHA256 ? 64 : row.flags == Flags::HASH_SHA1 ? 40 : 32);
        std::string const record = readFileBytes(path + ".hash");
        auto const at = record.find("hexHash=\"");
        ASSERT_NE(at, std::string::npos) << record;
        std::string hex = record.substr(at + 9, expected.size());
        for (char& c : hex)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hex, expected) << row.tool;
        // A hashed file is never marked open, so its bytes and record stay in step.
        EXPECT_EQ(runPython(dir, "import struct,sys\nprint(struct.unpack_from('<I',open(sys.argv[1],'rb').read(),20)[0]>>31)", path),
                  "0\n");
    }
}

// ---- index repair ----

enum class IndexDamage { MissingIndex, ShortEntry, CorruptObject7, StaleEntries, NoEntries, CountPastLimit };

struct RepairRow {
    IndexDamage damage;
    std::uint16_t fidelity;
    std::uint32_t total;     // objects after the repair
    bool storeCut;           // the store lost its tail
    bool recovery;           // a recovery copy of the index was kept
};

class IndexRepair : public ::testing::TestWithParam<RepairRow> {};

TEST_P(IndexRepair, RebuildsWithRightTotalsAndReads)
{
    RepairRow const row = GetParam();
    StoreTempDir dir;
    std::string const path = dir.file("r.dat");
    std::vector<StoreRecord> written;
    std::uint64_t object7 = 0;
    {
        StoreIndexed index;
        openIndexed(index, path, 0, row.fidelity);
        written = fill(index, 10);
        index.close(0);
        Store probe(Flags::OPEN_READ_ONLY);
        std::uint32_t version = 0;
        ObjectStoreHeader header;
        probe.open(File(path), STORE_MAGIC, version, header);
        probe.resetPos();
        for (int i = 0; i < 7; ++i)
            probe.skipObject();
        object7 = probe.getPos();
    }
    std::string const indexPath = path + "index";
    switch (row.damage) {
    case IndexDamage::MissingIndex: std::filesystem::remove(indexPath); break;
    case IndexDamage::ShortEntry: std::filesystem::resize_file(indexPath, std::filesystem::file_size(indexPath) - 3); break;
    case IndexDamage::CorruptObject7: {
        std::string bytes = readFileBytes(path);
        bytes.replace(object7, 4, std::string(4, '\0')); // a zero size prefix
        writeFileBytes(path, bytes);
        break;
    }
    case IndexDamage::StaleEntries: std::filesystem::resize_file(indexPath, 14 + 8 * (row.fidelity == 1 ? 6 : 1)); break;
    case IndexDamage::NoEntries: std::filesystem::resize_file(indexPath, 14); break;
    case IndexDamage::CountPastLimit: {
        // Fidelity 65535 and 65539 entries, all at object 0: (65539 - 1) * 65535 objects wrap 32 bits.
        std::string const bytes = readFileBytes(indexPath);
        std::string damaged = bytes.substr(0, 8) + std::string("\xff\xff", 2) + bytes.substr(10, 4);
        for (int i = 0; i < 65539; ++i)
            damaged += bytes.substr(14, 8);
        writeFileBytes(indexPath, damaged);
        break;
    }
    }
    StoreIndexed index;
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    index.open(File(path), STORE_MAGIC, version, header);
    // The open check looks at the last object only; a damaged middle object is found by a rebuild.
    if (row.damage == IndexDamage::CorruptObject7) {
        EXPECT_TRUE(index.validateAndFix());
    }
    ASSERT_EQ(index.total(), row.total);
    for (std::uint32_t n = 0; n < row.total; ++n) {
        StoreRecord record;
        ASSERT_EQ(index.read(n, record), 1u) << n;
        EXPECT_EQ(record, written[n]);
    }
    index.close(0);
    EXPECT_EQ(std::filesystem::exists(path + "recovery"), row.storeCut);
    EXPECT_EQ(std::filesystem::exists(indexPath + "recovery"), row.recovery);
    if (row.storeCut) {
        EXPECT_EQ(std::filesystem::file_size(path), object7);
    }
}

INSTANTIATE_TEST_SUITE_P(IndexDamage, IndexRepair,
                         ::testing::Values(RepairRow{IndexDamage::MissingIndex, 1, 10, false, false},  // rebuilt silently
                                           RepairRow{IndexDamage::ShortEntry, 1, 10, false, true},     // uneven entries
                                           RepairRow{IndexDamage::ShortEntry, 4, 10, false, true},     // at fidelity 4
                                           RepairRow{IndexDamage::CorruptObject7, 1, 7, true, false},  // cut before 7
                                           RepairRow{IndexDamage::CorruptObject7, 3, 7, true, false},  // at fidelity 3
                                           RepairRow{IndexDamage::StaleEntries, 1, 10, false, true},   // last entry not at end
                                           RepairRow{IndexDamage::StaleEntries, 4, 10, false, true},   // missing groups
                                           RepairRow{IndexDamage::NoEntries, 1, 10, false, true},      // claims empty
                                           RepairRow{IndexDamage::NoEntries, 4, 10, false, true},
                                           RepairRow{IndexDamage::CountPastLimit, 1, 10, false, true}));

TEST(IndexRepair, ReadOnlyOpenNeverWrites)
{
    StoreTempDir dir;
    std::string const path = dir.file("ro.dat");
    {
        StoreIndexed index;
        openIndexed(index, path, 0);
        fill(index, 6);
        index.close(0);
    }
    std::filesystem::remove(path + "index");
    std::string const before = storeCommandOutput("sha256sum " + path);
    StoreIndexed index;
    index.setWriteCacheSize(4096);
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    index.setFlags(Flags::OPEN_READ_ONLY);
    index.open(File(path), STORE_MAGIC, version, header);
    EXPECT_EQ(index.total(), 6u);
    StoreRecord record;
    EXPECT_EQ(index.read(5, record), 1u);
    index.close(0);
    EXPECT_FALSE(std::filesystem::exists(path + "index"));
    EXPECT_EQ(storeCommandOutput("sha256sum " + path), before);
}

TEST(IndexedStore, FidelityEntriesRewriteAndTrim)
{
    StoreTempDir dir;
    std::string const path = dir.file("f.dat");
    StoreIndexed index;
    openIndexed(index, path, 0, 2);
    EXPECT_EQ(std::filesystem::file_size(path + "index"), 14u);
    EXPECT_EQ(fill(index, 3).size(), 3u);
    std::vector<StoreRecord> two{makeRecord(3), makeRecord(4)};
    EXPECT_EQ(index.write(two.begin(), two.end()), 3u);
    index.flush(0);
    EXPECT_EQ(index.indexSize(), 14u + 3 * 8);

    // Same stored length: rewritten in place; other length: refused, object kept.
    StoreRecord same = makeRecord(1);
    same.text[0] = 'Z';
    EXPECT_EQ(index.write(1, same), 1u);
    StoreRecord longer = makeRecord(2);
    longer.text += "x";
    EXPECT_THROW(index.write(2, longer), ObjectStoreError);
    EXPECT_THROW(index.write(5, same), ObjectStoreError);
    StoreRecord back;
    ASSERT_EQ(index.read(1, back), 1u);
    EXPECT_EQ(back, same);
    ASSERT_EQ(index.read(2, back), 1u);
    EXPECT_EQ(back, makeRecord(2));
    EXPECT_EQ(index.total(), 5u);

    index.trim(3);
    index.close(0);
    EXPECT_TRUE(std::filesystem::exists(path + "indexrecovery"));
    StoreIndexed reopened;
    std::uint32_t version = 0;
    ObjectStoreHeader header;
    reopened.open(File(path), STORE_MAGIC, version, header);
    EXPECT_EQ(reopened.total(), 3u);
    reopened.trim(0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + "index"));
}

// Trimming to no objects deletes the store and its index, but like every other trim it first keeps
// a recovery copy of each: the store copy is the whole closed file and opens with every object.
struct EmptyTrimRow {
    char const* what;
    std::uint32_t flags;
    std::uint32_t writeCache;
};

class EmptyTrim : public ::testing::TestWithParam<EmptyTrimRow> {};

TEST_P(EmptyTrim, KeepsRecoveryCopiesOfStoreAndIndex)
{
    EmptyTrimRow const row = GetParam();
    StoreTempDir dir;
    std::string const path = dir.file("t.dat");
    std::vector<StoreRecord> written;
    {
        StoreIndexed index;
        index.setWriteCacheSize(row.writeCache);
        openIndexed(index, path, row.flags);
        written = fill(index, 12);
        index.close(0);
    }
    std::string const closedStore = readFileBytes(path);
    std::string const closedIndex = readFileBytes(path + "index");
    {
        StoreIndexed index;
        index.setWriteCacheSize(row.writeCache);
        openIndexed(index, path, row.flags);
        ASSERT_EQ(index.total(), 12u);
        index.trim(0);
        EXPECT_FALSE(index.isOpen());
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + "index"));
    EXPECT_EQ(readFileBytes(path + "recovery"), closedStore);
    EXPECT_EQ(readFileBytes(path + "indexrecovery"), closedIndex);

    std::string const restored = dir.file("restored.dat");
    std::filesystem::copy_file(path + "recovery", restored);
    StoreIndexed index;
    openIndexed(index, restored, row.flags | Flags::OPEN_READ_ONLY);
    ASSERT_EQ(index.total(), 12u);
    for (std::uint32_t n = 0; n < 12; ++n) {
        StoreRecord record;
        ASSERT_EQ(index.read(n, record), 1u) << n;
        EXPECT_EQ(record, written[n]);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, EmptyTrim,
                         ::testing::Values(EmptyTrimRow{"plain", 0, 0},                           // direct writes
                                           EmptyTrimRow{"cached", 0, 4096},                       // write cache
                                           EmptyTrimRow{"hashed", Flags::HASH_SHA256, 0},         // hashed file
                                           EmptyTrimRow{"zstd", Flags::BLOCK_COMPRESS_ZSTD, 0}), // block compressed
                         [](auto const& info) { return std::string(info.param.what); });

// An older recovery copy is the one that counts: an empty trim leaves it as it was.
TEST(IndexedStore, EmptyTrimKeepsAnEarlierRecoveryCopy)
{
    StoreTempDir dir;
    std::string const path = dir.file("e.dat");
    writeFileBytes(path + "recovery", "older copy");
    StoreIndexed index;
    openIndexed(index, path, 0);
    fill(index, 3);
    index.trim(0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(readFileBytes(path + "recovery"), "older copy");
}

TEST(IndexedStore, ClosedStoreRefusesUse)
{
    StoreIndexed index;
    StoreRecord record;
    EXPECT_THROW(index.write(record), ObjectStoreError);
    EXPECT_THROW(index.read(0, record), ObjectStoreError);
}

} // namespace
} // namespace zt::test
