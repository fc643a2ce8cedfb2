#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStoreFS.h"
#include "ZtData/Records/SessionData.h"
#include "ObjectStoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

namespace zt::test {
namespace {

using Flags = ObjectStoreFlags;
constexpr unsigned int FS_MAGIC = 0x704CBAD7;
constexpr unsigned int VERSION = 10;
constexpr unsigned int RECORD = 34; // a version 10 session
constexpr unsigned int DATA_START = 40;

// Records what the store tells its manifest; write() leaves the record count in the side file.
class CountingManifest {
public:
    void reset() { _numbers.clear(); }
    void setFlags(std::uint32_t flags) { _flags = flags; }
    template <class Object>
    void update(std::uint32_t n, Object const&)
    {
        _numbers.push_back(n);
    }
    void write(std::string const& path, std::string const& name, std::int64_t, std::uint64_t, std::uint64_t)
    {
        if (!_numbers.empty())
            std::ofstream(path) << name << " " << _numbers.size() << "\n";
    }
    std::vector<std::uint32_t> const& numbers() const { return _numbers; }
    std::uint32_t flags() const { return _flags; }

private:
    std::vector<std::uint32_t> _numbers;
    std::uint32_t _flags = 0;
};

using SessionStore = ObjectStoreFS<Session, CountingManifest>;

Session makeSession(std::uint32_t i)
{
    Session s{};
    s.metaId1 = 1000 + 10 * i;
    s.metaId2 = s.metaId1 + 9;
    s.firstPacketId = 50000 + i;
    s.payloadSize = 100 * i;
    s.dataSize = 200 * i;
    s.packetCount = i + 1;
    s.flags = Session::PARSED | i;
    return s;
}

void expectSameFs(Session const& a, Session const& b, std::string const& what)
{
    EXPECT_EQ(a.metaId1, b.metaId1) << what;
    EXPECT_EQ(a.metaId2, b.metaId2) << what;
    EXPECT_EQ(a.firstPacketId, b.firstPacketId) << what;
    EXPECT_EQ(a.payloadSize, b.payloadSize) << what;
    EXPECT_EQ(a.dataSize, b.dataSize) << what;
    EXPECT_EQ(a.packetCount, b.packetCount) << what;
    EXPECT_EQ(a.flags, b.flags) << what;
}

// Opens path (creating it when missing) with first record number 7000.
bool openFsSessions(SessionStore& store, std::string const& path, unsigned int flags = 0, unsigned int cache = 0)
{
    store.setFlags(flags);
    store.setWriteCacheSize(cache);
    unsigned int version = VERSION;
    ObjectStoreHeader header{7000};
    return store.open(File(path), FS_MAGIC, version, header);
}

void makeFile(std::string const& path, std::uint32_t count, unsigned int flags = 0)
{
    SessionStore store;
    openFsSessions(store, path, flags);
    for (std::uint32_t i = 0; i < count; ++i)
        store.write(makeSession(i));
    store.close(0);
}

// Collects the warnings a store logs.
struct LogCapture {
    explicit LogCapture(SessionStore& store)
    {
        store.logSignal.connect([this](LogLevel level, std::string const& module, std::string const& text) {
            if (level == LogLevel::Warning && module == "ObjectStoreFS")
                warnings.push_back(text);
        });
    }
    std::vector<std::string> warnings;
};

char const* HEADER_SCRIPT = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
magic, version, hlen, created, flags, objsize, usize, start = struct.unpack_from('<IIIQIIIQ', b, 0)
print(len(b), hex(magic), version, hlen, flags >> 31, flags & 0x7fffffff, objsize, usize, start)
)";

std::string notClosedBit(StoreTempDir const& dir, std::string const& path)
{
    return runPython(dir, "import struct,sys\nprint(struct.unpack_from('<I',open(sys.argv[1],'rb').read(),20)[0]>>31,end='')",
                     path);
}

// ---- byte layout ----

TEST(ObjectStoreFSLayout, HeaderFieldsMatchPythonStruct)
{
    StoreTempDir dir;
    std::string const path = dir.file("session-1.ztsdb");
    SessionStore store;
    EXPECT_FALSE(openFsSessions(store, path, Flags::NEW_FILE_GROUP));
    EXPECT_EQ(store.total(), 0u);
    EXPECT_EQ(store.getDataStart(), DATA_START);
    // A new file is marked open and has no record length yet.
    EXPECT_EQ(runPython(dir, HEADER_SCRIPT, path), "40 0x704cbad7 10 16 1 2 0 8 7000\n");
    EXPECT_EQ(store.write(makeSession(0)), 0u);
    EXPECT_EQ(store.write(makeSession(1)), 1u);
    EXPECT_EQ(store.objectSize(), RECORD);
    // The first record fixes the length at offset 24.
    EXPECT_EQ(runPython(dir, HEADER_SCRIPT, path), "108 0x704cbad7 10 16 1 2 34 8 7000\n");
    store.close(0);
    EXPECT_EQ(runPython(dir, HEADER_SCRIPT, path), "108 0x704cbad7 10 16 0 2 34 8 7000\n");
    // Record 1 starts at data start + one record: span (u16) then the first meta id (u64).
    EXPECT_EQ(runPython(dir, "import struct,sys\nprint(struct.unpack_from('<HQ',open(sys.argv[1],'rb').read(),74))", path),
              "(9, 1010)\n");
}

TEST(ObjectStoreFSLayout, ReopenReadsBackRecordsHeaderAndVersion)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 6);
    SessionStore store;
    unsigned int version = 0;
    ObjectStoreHeader header{0};
    store.setFlags(Flags::OPEN_READ_ONLY);
    ASSERT_TRUE(store.open(File(path), FS_MAGIC, version, header));
    EXPECT_EQ(version, VERSION);
    EXPECT_EQ(header.startingId, 7000u);
    EXPECT_EQ(store.total(), 6u);
    EXPECT_EQ(store.objectSize(), RECORD);
    std::vector<SessionData> out(6);
    auto it = out.begin();
    EXPECT_EQ(store.read(0, 6, {}, it), 6u);
    EXPECT_EQ(it, out.end());
    for (std::uint32_t i = 0; i < 6; ++i)
        expectSameFs(out[i], makeSession(i), "record " + std::to_string(i));
}

// ---- reading ----

TEST(ObjectStoreFSRead, CountsStopAtTheLastRecord)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 5);
    SessionStore store;
    openFsSessions(store, path, Flags::OPEN_READ_ONLY);
    struct Row {
        unsigned int first, count, expected;
    } const rows[] = {
        {0, 5, 5},   // everything
        {3, 10, 2},  // a long request from the middle
        {4, 1, 1},   // the last record
        {5, 1, 0},   // just past the last record
        {9, 3, 0},   // far past it
        {2, 0, 0},   // nothing asked
    };
    for (auto const& row : rows) {
        std::vector<Session> out;
        std::vector<unsigned int> seen;
        auto inserter = std::back_inserter(out);
        unsigned int const n = store.read(row.first, row.count,
                                          [&](unsigned int number, Session&) { seen.push_back(number); }, inserter);
        EXPECT_EQ(n, row.expected) << row.first << "+" << row.count;
        ASSERT_EQ(out.size(), row.expected);
        for (unsigned int i = 0; i < n; ++i) {
            EXPECT_EQ(seen[i], row.first + i);
            expectSameFs(out[i], makeSession(row.first + i), "read");
        }
    }
    Session one{};
    EXPECT_EQ(store.read(5, one), 0u);
    EXPECT_EQ(store.read(2, one), 1u);
    expectSameFs(one, makeSession(2), "single");
}

// ---- writing in place ----

TEST(ObjectStoreFSWrite, PositionedWrites)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    SessionStore store;
    openFsSessions(store, path);
    for (std::uint32_t i = 0; i < 3; ++i)
        store.write(makeSession(i));
    ASSERT_EQ(store.getManifest().numbers().size(), 3u);

    // n < count overwrites in place; the manifest is left as it was.
    EXPECT_EQ(store.write(1, makeSession(41)), 1u);
    EXPECT_EQ(store.total(), 3u);
    EXPECT_EQ(store.getManifest().numbers().size(), 3u);
    // n == count appends.
    EXPECT_EQ(store.write(3, makeSession(43)), 3u);
    EXPECT_EQ(store.total(), 4u);
    // n == count + 1 is outside the file.
    try {
        store.write(5, makeSession(45));
        ADD_FAILURE() << "write past the end accepted";
    } catch (ObjectStoreError const& e) {
        EXPECT_EQ(e.code(), 4);
        EXPECT_NE(std::string(e.what()).find("object position 5 is outside the valid range"), std::string::npos);
    }
    EXPECT_EQ(store.total(), 4u);
    EXPECT_EQ(store.size(), DATA_START + 4 * RECORD);

    Session s{};
    std::uint32_t const expected[] = {0, 41, 2, 43};
    for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(store.read(i, s), 1u);
        expectSameFs(s, makeSession(expected[i]), "after positioned writes " + std::to_string(i));
    }
}

TEST(ObjectStoreFSWrite, RecordOfAnotherLengthIsRefusedAndNothingWritten)
{
    StoreTempDir dir;
    std::string const path = dir.file("v.dat");
    ObjectStoreFS<StoreRecord, data::NullManifest> store;
    unsigned int version = 1;
    ObjectStoreHeader header{0};
    store.open(File(path), FS_MAGIC, version, header);
    store.write(StoreRecord{1, "abc"});
    std::uint64_t const size = store.size();
    struct Row {
        char const* what;
        std::function<void()> call;
    } const rows[] = {
        {"append longer", [&] { store.write(StoreRecord{2, "abcd"}); }},
        {"append shorter", [&] { store.write(StoreRecord{2, "ab"}); }},
        {"overwrite longer", [&] { store.write(0u, StoreRecord{2, "abcd"}); }},
    };
    for (auto const& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.what << " accepted";
        } catch (ObjectStoreError const& e) {
            EXPECT_EQ(e.code(), 115) << row.what;
        }
        EXPECT_EQ(store.size(), size) << row.what;
        EXPECT_EQ(store.total(), 1u) << row.what;
    }
    StoreRecord back;
    ASSERT_EQ(store.read(0, back), 1u);
    EXPECT_EQ(back, (StoreRecord{1, "abc"}));
}

// ---- opening ----

// Builds a header-only variant of a 3-record file for the open table.
struct OpenRow {
    char const* what;
    std::function<std::string(std::string)> damage;
    int code;         // 0: opens; else the error code
    bool headerError; // ObjectStoreHeaderError rather than ObjectStoreError
};

std::string setU32(std::string bytes, std::size_t at, std::uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
}

TEST(ObjectStoreFSOpen, HeaderTableLeavesDamagedFilesUntouched)
{
    OpenRow const rows[] = {
        {"good file", [](std::string b) { return b; }, 0, false},
        // A longer fixed header: 4 extra bytes before the user header are skipped.
        {"header length 20", [](std::string b) { return setU32(b, 8, 20).insert(28, 4, '\x55'); }, 0, false},
        {"header length 15", [](std::string b) { return setU32(b, 8, 15); }, 2, true},
        {"header length 257", [](std::string b) { return setU32(b, 8, 257); }, 2, true},
        {"wrong magic", [](std::string b) { return setU32(b, 0, 0x704CBAD2); }, 5, false},
        {"empty file", [](std::string) { return std::string(); }, 2, true},
        {"cut in the version", [](std::string b) { return b.substr(0, 6); }, 2, true},
        {"cut in the header length", [](std::string b) { return b.substr(0, 10); }, 2, true},
        {"cut in the created date", [](std::string b) { return b.substr(0, 15); }, 2, true},
        {"cut in the flags", [](std::string b) { return b.substr(0, 22); }, 2, true},
        {"cut in the object size", [](std::string b) { return b.substr(0, 26); }, 2, true},
        {"cut in the user header size", [](std::string b) { return b.substr(0, 30); }, 2, true},
        // Another user header layout would put the data start elsewhere and cut good records.
        {"user header of 4 bytes", [](std::string b) { return setU32(b, 28, 4); }, 2, true},
    };
    StoreTempDir dir;
    std::string const good = dir.file("good.ztsdb");
    makeFile(good, 3);
    std::string const original = readFileBytes(good);
    for (auto const& row : rows) {
        std::string const path = dir.file("case.ztsdb");
        writeFileBytes(path, row.damage(original));
        std::string const before = readFileBytes(path);
        SessionStore store;
        store.setWriteCacheSize(4096); // a writable open with a cache would mark the file
        try {
            EXPECT_TRUE(openFsSessions(store, path, 0, 4096)) << row.what;
            EXPECT_EQ(row.code, 0) << row.what << " opened";
            EXPECT_EQ(store.total(), 3u) << row.what;
            Session s{};
            ASSERT_EQ(store.read(2, s), 1u) << row.what;
            expectSameFs(s, makeSession(2), row.what);
        } catch (ObjectStoreError const& e) {
            EXPECT_EQ(e.code(), row.code) << row.what << ": " << e.what();
            EXPECT_EQ(dynamic_cast<ObjectStoreHeaderError const*>(&e) != nullptr, row.headerError) << row.what;
            EXPECT_FALSE(store.isOpen()) << row.what;
            EXPECT_EQ(readFileBytes(path), before) << row.what << ": a refused file must not be written";
        }
    }
}

TEST(ObjectStoreFSOpen, PartialLastRecord)
{
    struct Row {
        char const* what;
        unsigned int flags;
        std::uint64_t sizeAfter; // file size once the store is closed again
    } const rows[] = {
        {"writable open cuts to the last whole record", 0, DATA_START + 2 * RECORD},
        {"read-only open counts whole records and writes nothing", Flags::OPEN_READ_ONLY,
         DATA_START + 2 * RECORD + RECORD / 2},
    };
    for (auto const& row : rows) {
        StoreTempDir dir;
        std::string const path = dir.file("s.ztsdb");
        makeFile(path, 3);
        std::string const full = readFileBytes(path);
        writeFileBytes(path, full.substr(0, DATA_START + 2 * RECORD + RECORD / 2));
        std::string const before = readFileBytes(path);
        {
            SessionStore store;
            LogCapture log(store);
            openFsSessions(store, path, row.flags);
            EXPECT_EQ(store.total(), 2u) << row.what;
            ASSERT_EQ(log.warnings.size(), 1u) << row.what;
            EXPECT_NE(log.warnings[0].find("is not evenly divisible by the object length 34"), std::string::npos);
            std::vector<Session> out;
            auto inserter = std::back_inserter(out);
            EXPECT_EQ(store.read(0, 5, {}, inserter), 2u) << row.what;
            store.close(0);
        }
        EXPECT_EQ(File(path).getSize(), row.sizeAfter) << row.what;
        if (row.flags & Flags::OPEN_READ_ONLY) {
            EXPECT_EQ(readFileBytes(path), before) << row.what;
        }
    }
}

TEST(ObjectStoreFSOpen, NotClosedMarking)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 2);
    auto notClosed = [&] { return notClosedBit(dir, path); };
    ASSERT_EQ(notClosed(), "0");
    {
        // A writable open with a write cache marks the file until close.
        SessionStore store;
        openFsSessions(store, path, 0, 4096);
        store.write(makeSession(2));
        store.flush(0);
        EXPECT_EQ(notClosed(), "1");
    }
    EXPECT_EQ(notClosed(), "0");
    // A file left marked opens with a warning; a read-only open and close leave it byte for byte.
    writeFileBytes(path, setU32(readFileBytes(path), 20, 0x80000000u));
    std::string const before = readFileBytes(path);
    {
        SessionStore store;
        LogCapture log(store);
        store.setWriteCacheSize(4096);
        openFsSessions(store, path, Flags::OPEN_READ_ONLY, 4096);
        EXPECT_EQ(store.total(), 3u);
        ASSERT_EQ(log.warnings.size(), 1u);
        EXPECT_EQ(log.warnings[0], "The file " + path + " was not properly closed.");
        EXPECT_TRUE(store.getFlags() & Flags::OPEN_READ_ONLY);
        store.close(0);
    }
    EXPECT_EQ(readFileBytes(path), before);
}

TEST(ObjectStoreFSOpen, ExistingOnlyAndFlagChanges)
{
    StoreTempDir dir;
    std::string const path = dir.file("missing.ztsdb");
    SessionStore store;
    EXPECT_FALSE(openFsSessions(store, path, Flags::OPEN_EXISTING_ONLY));
    EXPECT_FALSE(store.isOpen());
    EXPECT_FALSE(File(path).exists());

    openFsSessions(store, path);
    ASSERT_TRUE(store.isOpen());
    unsigned int const flags = store.getFlags();
    try {
        store.setFlags(Flags::HASH_SHA1);
        ADD_FAILURE() << "flags changed while open";
    } catch (ObjectStoreError const& e) {
        EXPECT_EQ(e.code(), 4);
    }
    EXPECT_EQ(store.getFlags(), flags);
    // OPEN_TRUNCATE creates a new file over an existing one.
    store.write(makeSession(0));
    store.close(0);
    EXPECT_FALSE(openFsSessions(store, path, Flags::OPEN_TRUNCATE));
    EXPECT_EQ(store.total(), 0u);
    EXPECT_EQ(store.size(), DATA_START);
}

// ---- manifest, write cache, hashing ----

TEST(ObjectStoreFSSideFiles, ManifestWrittenOnceAtCloseOfWritableStores)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 4);
    EXPECT_EQ(readFileBytes(path + ".manifest"), "s.ztsdb 4\n");
    // An existing manifest is kept as it is.
    {
        SessionStore store;
        openFsSessions(store, path);
        store.write(makeSession(4));
    }
    EXPECT_EQ(readFileBytes(path + ".manifest"), "s.ztsdb 4\n");
}

TEST(ObjectStoreFSSideFiles, WriteCacheFlushCallbackAndBufferReuse)
{
    StoreTempDir dir;
    HugeBuffer buffer;
    {
        SessionStore store;
        int flushed = 0;
        store.setFlushCallback([&] { ++flushed; });
        openFsSessions(store, dir.file("a.ztsdb"), 0, 4096);
        for (std::uint32_t i = 0; i < 10; ++i)
            store.write(makeSession(i));
        store.flush(0);
        EXPECT_EQ(flushed, 1);
        EXPECT_EQ(File(dir.file("a.ztsdb")).getSize(), DATA_START + 10 * RECORD);
        store.close(0);
        store.retrieveWriteCacheBuffer(buffer);
    }
    ASSERT_NE(buffer.size(), 0u);
    SessionStore next;
    next.setWriteCacheSize(4096);
    unsigned int version = VERSION;
    ObjectStoreHeader header{9000};
    EXPECT_FALSE(next.open(File(dir.file("b.ztsdb")), FS_MAGIC, version, header, std::move(buffer)));
    next.write(makeSession(1));
    next.close(0);
    SessionStore back;
    openFsSessions(back, dir.file("b.ztsdb"), Flags::OPEN_READ_ONLY);
    Session s{};
    ASSERT_EQ(back.read(0, s), 1u);
    expectSameFs(s, makeSession(1), "through a reused buffer");
}

TEST(ObjectStoreFSSideFiles, HashedStoresAreNeverMarkedAndMatchDigestTools)
{
    struct Row {
        unsigned int flags;
        char const* tool;
        std::size_t hexLength;
    } const rows[] = {
        {Flags::HASH_SHA256, "sha256sum", 64},
        {Flags::HASH_SHA1, "sha1sum", 40},
        {Flags::HASH_MD5, "md5sum", 32},
    };
    for (auto const& row : rows) {
        StoreTempDir dir;
        std::string const path = dir.file("h.ztsdb");
        {
            SessionStore store;
            openFsSessions(store, path, row.flags);
            for (std::uint32_t i = 0; i < 7; ++i)
                store.write(makeSession(i));
            EXPECT_EQ(notClosedBit(dir, path), "0") << row.tool;
            store.close(0);
        }
        std::string const expected = storeCommandOutput(std::string(row.tool) + " " + path).substr(0, row.hexLength);
        std::string const record = readFileBytes(path + ".hash");
        auto const at = record.find("hexHash=\"");
        ASSERT_NE(at, std::string::npos) << record;
        std::string hex = record.substr(at + 9, row.hexLength);
        for (char& c : hex)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(hex, expected) << row.tool;
        EXPECT_EQ(notClosedBit(dir, path), "0") << row.tool;
    }
}

// ---- trimming and repair ----

TEST(ObjectStoreFSTrim, CutsAndKeepsTheFirstRecoveryCopy)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 5);
    std::string const original = readFileBytes(path);
    SessionStore store;
    openFsSessions(store, path);

    // At or past the count: the copy is made, nothing is cut, the manifest stays.
    store.trim(5);
    EXPECT_EQ(readFileBytes(path + "recovery"), original);
    EXPECT_EQ(store.size(), original.size());
    EXPECT_TRUE(File(path + ".manifest").exists());

    store.trim(3);
    EXPECT_EQ(store.size(), DATA_START + 3 * RECORD);
    EXPECT_FALSE(File(path + ".manifest").exists());
    store.trim(1);
    EXPECT_EQ(store.size(), DATA_START + RECORD);
    // The copy keeps the state from before the first trim.
    EXPECT_EQ(readFileBytes(path + "recovery"), original);
    store.close(0);

    SessionStore back;
    openFsSessions(back, path, Flags::OPEN_READ_ONLY);
    EXPECT_EQ(back.total(), 1u);
}

TEST(ObjectStoreFSTrim, HashedTrimRewritesTheRecordAndWritesNothingAtClose)
{
    StoreTempDir dir;
    std::string const path = dir.file("h.ztsdb");
    makeFile(path, 5, Flags::HASH_SHA256);
    SessionStore store;
    openFsSessions(store, path);
    store.trim(2);
    store.close(0);
    EXPECT_EQ(File(path).getSize(), DATA_START + 2 * RECORD);
    std::string const record = readFileBytes(path + ".hash");
    std::string const expected = storeCommandOutput("sha256sum " + path).substr(0, 64);
    std::string upper = expected;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(record.find(upper), std::string::npos) << record;
}

TEST(ObjectStoreFSRepair, ValidateAndFix)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    SessionStore store;
    openFsSessions(store, path);
    for (std::uint32_t i = 0; i < 3; ++i)
        store.write(makeSession(i));
    // Another writer left half a record behind the store's back.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(RECORD / 2, '\x7f');
    std::ofstream(path + ".manifest") << "stale\n";
    EXPECT_TRUE(store.validateAndFix());
    EXPECT_EQ(store.total(), 3u);
    EXPECT_EQ(store.size(), DATA_START + 3 * RECORD);
    EXPECT_FALSE(File(path + ".manifest").exists());
    EXPECT_EQ(store.getManifest().numbers(), (std::vector<std::uint32_t>{0, 1, 2}));
    store.close(0);
    // The next clean close writes the manifest again from the surviving records.
    EXPECT_EQ(readFileBytes(path + ".manifest"), "s.ztsdb 3\n");
}

TEST(ObjectStoreFSRepair, UnreadableVersionOrReadOnlyIsNotCut)
{
    StoreTempDir dir;
    std::string const path = dir.file("s.ztsdb");
    makeFile(path, 3);
    struct Row {
        char const* what;
        unsigned int version; // patched into the header
        unsigned int flags;
    } const rows[] = {
        {"a record version this build cannot read", 11, 0},
        {"a read-only store", VERSION, Flags::OPEN_READ_ONLY},
    };
    for (auto const& row : rows) {
        writeFileBytes(path, setU32(readFileBytes(path), 4, row.version));
        std::string const before = readFileBytes(path);
        {
            SessionStore store;
            openFsSessions(store, path, row.flags);
            EXPECT_FALSE(store.validateAndFix()) << row.what;
            EXPECT_EQ(store.size(), before.size()) << row.what;
            store.close(0);
        }
        // Only the not-closed bit may differ after a writable close.
        std::string after = readFileBytes(path);
        EXPECT_EQ(after.size(), before.size()) << row.what;
        EXPECT_EQ(after.substr(24), before.substr(24)) << row.what;
    }
}

} // namespace
} // namespace zt::test
