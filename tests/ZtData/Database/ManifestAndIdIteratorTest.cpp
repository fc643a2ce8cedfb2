#include "ZtData/Database/MetaManifest.h"
#include "ZtData/Database/MetaSerializer.h"
#include "ZtData/Database/PacketManifest.h"
#include "ZtData/Database/SessionManifest.h"
#include "ZtData/Database/SessionToMetaIDIterator.h"

#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/Records/MetaArchive.h"
#include "ZtData/Records/SessionData.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zt;

namespace {

using zt::test::TempDir;

// The manifests as Python's json module reads them: one line per file, "key=value" per member in
// file order. One interpreter for all files keeps the test fast.
std::vector<std::string> pythonViews(std::vector<std::string> const& paths)
{
    std::string cmd = "/usr/bin/python3 -c \"import json,sys\n"
                      "for f in sys.argv[1:]: print(';'.join('%s=%r' % kv for kv in json.load(open(f)).items()))\"";
    for (auto const& path : paths)
        cmd += " '" + path + "'";
    std::istringstream lines(zt::test::runCommand(cmd));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
        out.push_back(line);
    out.resize(paths.size());
    return out;
}

Meta manifestMetaItem(char const* key, uint64_t session, int64_t timeValue)
{
    Meta m(0, key, session);
    m.setTime(timeValue);
    return m;
}

Session session(uint64_t meta1, uint64_t meta2, uint64_t packet1)
{
    Session s;
    s.zeroize();
    s.metaId1 = meta1;
    s.metaId2 = meta2;
    s.firstPacketId = packet1;
    return s;
}

struct FakeProgress {
    int calls = 0;
    int cancelAfter = -1;
    void throwIfCanceled(bool)
    {
        if (++calls == cancelAfter)
            throw std::runtime_error("Canceled");
    }
};

using Iter = BasicSessionToMetaIDIterator<std::vector<Session>, FakeProgress>;

std::vector<unsigned long> walk(std::vector<Session> const& v, FakeProgress* progress = nullptr)
{
    std::vector<unsigned long> out;
    for (Iter it(v.begin(), v.end(), progress), end(v.end(), v.end(), progress); it != end; ++it)
        out.push_back(*it);
    return out;
}

} // namespace

// Each kind writes its keys in order; Python parses the files and sees numbers as integers and
// text as strings.
TEST(Manifest, WritesJsonThatPythonReads)
{
    TempDir dir;
    PacketManifest packets;
    packets.setStartingId(100);
    PacketData p;
    p.setTimestamp(timeval32{1700000000, 5});
    packets.update(0, p);
    p.setTimestamp(timeval32{1600000000, 0});
    packets.update(3, p);
    packets.write(dir.file("p.manifest"), "packet-000000001.ztpdb", 1234, 4096, 9999);

    MetaManifest meta;
    meta.setStartingId(1);
    meta.update(0, manifestMetaItem("ip.src", 7, 0));
    meta.update(1, manifestMetaItem("time", 5, 300));
    meta.update(2, manifestMetaItem("time", 9, 200));
    meta.write(dir.file("m.manifest"), "meta-000000001.ztmdb", -5, 10, 5);

    SessionManifest sessions;
    sessions.setStartingId(50);
    sessions.update(0, session(10, 12, 0));
    sessions.update(1, session(13, 20, 77));
    sessions.update(2, session(21, 21, 0)); // a zero packet id does not lower packetId1
    sessions.update(3, session(22, 22, 70));
    sessions.write(dir.file("s.manifest"), "session-000000001.ztsdb", 1, 2, 0);

    auto views = pythonViews({dir.file("p.manifest"), dir.file("m.manifest"), dir.file("s.manifest")});
    EXPECT_EQ(views[0], "filename='packet-000000001.ztpdb';size=4096;fileTime=1234;"
                        "id1=100;id2=103;time1=1600000000;time2=1700000000");
    EXPECT_EQ(views[1], "filename='meta-000000001.ztmdb';size=10;fileTime='-5';id1=1;id2=3;"
                        "session1=5;session2=9;time1=200;time2=300");
    EXPECT_EQ(views[2], "filename='session-000000001.ztsdb';size=2;fileTime=1;id1=50;"
                        "id2=53;metaId1=10;metaId2=22;packetId1=70;packetId2=77");
    EXPECT_EQ(zt::test::readFile(dir.file("p.manifest")).back(), '\n');
}

// Compression key and uncompressed size, one row per flag combination.
TEST(Manifest, CompressionKeys)
{
    struct Row {
        uint32_t flags;
        unsigned long size;
        unsigned long uncompressed;
        char const* tail;
    };
    Row const rows[] = {
        {0, 10, 500, "time2=1"},                                               // uncompressed: neither key
        {ObjectStoreFlags::BLOCK_COMPRESS_ZSTD, 10, 500, "compression='zstd';uncompressedSize=500"},
        {ObjectStoreFlags::BLOCK_COMPRESS_ZSTD, 10, 10, "time2=1;compression='zstd'"}, // not above size
        {ObjectStoreFlags::BLOCK_COMPRESS_ZLIB | ObjectStoreFlags::BLOCK_COMPRESS_ZSTD, 10, 0, "compression='gzip'"},
        {ObjectStoreFlags::BLOCK_COMPRESS_LZMA | ObjectStoreFlags::BLOCK_COMPRESS_BZIP2, 10, 0, "compression='lzma'"},
        {ObjectStoreFlags::BLOCK_COMPRESS_BZIP2, 10, 0, "compression='bzip2'"},
    };
    TempDir dir;
    std::vector<std::string> files;
    for (auto const& row : rows) {
        PacketManifest m;
        m.setFlags(row.flags);
        m.setStartingId(1);
        PacketData p;
        p.setTimestamp(timeval32{1, 0});
        m.update(0, p);
        files.push_back(dir.file(std::to_string(files.size()) + ".manifest"));
        m.write(files.back(), "x", 0, row.size, row.uncompressed);
    }
    auto views = pythonViews(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string const tail = rows[i].tail;
        ASSERT_GE(views[i].size(), tail.size()) << views[i];
        EXPECT_EQ(views[i].substr(views[i].size() - tail.size()), tail) << views[i];
    }
}

// Objects fed before the starting id is known (an index rebuilt while its file opens) keep their
// positions, the first object's 0 included, and are shifted once when the id arrives.
TEST(Manifest, IdsRecordedBeforeTheStartingIdShiftOnce)
{
    TempDir dir;
    MetaManifest m;
    m.update(0, manifestMetaItem("a", 3, 0));
    m.update(1, manifestMetaItem("a", 4, 0));
    m.update(2, manifestMetaItem("a", 2, 0));
    // Ids are not known yet: no file.
    m.write(dir.file("early.manifest"), "early", 0, 1, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("early.manifest")));
    m.setStartingId(1000);
    EXPECT_EQ(m.getId1(), 1000u);
    EXPECT_EQ(m.getId2(), 1002u);
    m.setStartingId(2000);
    EXPECT_EQ(m.getId1(), 1000u);
    // The session range starts from the first recorded item.
    EXPECT_EQ(m.getSession1(), 2u);
    EXPECT_EQ(m.getSession2(), 4u);

    // Only the first object, fed at position 0, still counts.
    PacketManifest p;
    PacketData packet;
    packet.setTimestamp(timeval32{1, 0});
    p.update(0, packet);
    p.setStartingId(7);
    EXPECT_EQ(p.getId1(), 7u);
    EXPECT_EQ(p.getId2(), 7u);
}

// A meta store whose index is rebuilt while it opens: the rebuild feeds every object to the
// manifest and writes its file, which must name the file's ids from the first object on.
TEST(Manifest, IndexRebuiltAtOpenCoversTheFirstObject)
{
    using MetaIndex = ObjectStoreIndex<ObjectStore<Meta>, MetaManifest, NullObjectStoreIndexHeader<Meta>>;
    TempDir dir;
    std::string const path = dir.file("meta-000000001.ztmdb");
    auto open = [&path](MetaIndex& index, std::uint64_t startingId) {
        index.setObjectStoreSerializer(std::make_shared<MetaSerializer>());
        std::uint32_t version = metaarchive::VERSION_10_5;
        ObjectStoreHeader header;
        header.startingId = startingId;
        index.open(File(path), 0x704CBAD5, version, header);
    };
    std::vector<Meta> items{manifestMetaItem("a", 3, 0), manifestMetaItem("b", 4, 0), manifestMetaItem("c", 5, 0)};
    {
        MetaIndex index;
        open(index, 500);
        index.write(items.begin(), items.end());
        index.close(0);
    }
    std::string const manifest = path + ".manifest";
    std::string const ids = ";id1=500;id2=502;session1=3;session2=5";
    EXPECT_NE(pythonViews({manifest})[0].find(ids), std::string::npos) << pythonViews({manifest})[0];
    std::filesystem::remove(path + "index");
    std::filesystem::remove(manifest);
    {
        MetaIndex index;
        open(index, 0); // an existing file: the header read from it gives 500
        ASSERT_EQ(index.total(), 3u);
        EXPECT_EQ(index.getManifest().getId1(), 500u);
        index.close(0);
    }
    EXPECT_NE(pythonViews({manifest})[0].find(ids), std::string::npos) << pythonViews({manifest})[0];
}

TEST(Manifest, NothingRecordedWritesNoFileAndResetForgets)
{
    TempDir dir;
    MetaManifest m;
    m.setStartingId(5);
    m.write(dir.file("a.manifest"), "a", 0, 1, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.manifest")));

    // Only "time" items with a positive value give time1/time2.
    m.update(0, manifestMetaItem("time", 1, 0));
    m.update(1, manifestMetaItem("time", 1, -7));
    m.write(dir.file("a.manifest"), "a", 0, 1, 1);

    m.reset();
    m.update(4, manifestMetaItem("time", 3, 50));
    m.write(dir.file("b.manifest"), "b", 0, 1, 1);
    auto views = pythonViews({dir.file("a.manifest"), dir.file("b.manifest")});
    EXPECT_EQ(views[0], "filename='a';size=1;fileTime=0;id1=5;id2=6;session1=1;session2=1");
    EXPECT_EQ(views[1], "filename='b';size=1;fileTime=0;id1=9;id2=9;session1=3;session2=3;time1=50;time2=50");
}

TEST(SessionToMetaIDIterator, WalksEveryOwnedId)
{
    struct Row {
        char const* name;
        std::vector<Session> sessions;
        std::vector<unsigned long> ids;
    };
    Row const rows[] = {
        {"empty list", {}, {}},
        {"adjacent ranges", {session(5, 7, 0), session(8, 8, 0)}, {5, 6, 7, 8}},
        {"gap between ranges", {session(5, 6, 0), session(20, 21, 0)}, {5, 6, 20, 21}},
        {"single id", {session(3, 3, 0)}, {3}},
    };
    for (auto const& row : rows)
        EXPECT_EQ(walk(row.sessions), row.ids) << row.name;
}

TEST(SessionToMetaIDIterator, ProgressIsAskedAtEverySessionChange)
{
    std::vector<Session> v{session(5, 7, 0), session(8, 8, 0), session(9, 10, 0)};
    FakeProgress progress;
    walk(v, &progress);
    EXPECT_EQ(progress.calls, 3); // two moves between sessions and the move onto the end

    FakeProgress cancel;
    cancel.cancelAfter = 2;
    EXPECT_THROW(walk(v, &cancel), std::runtime_error);
}

TEST(SessionToMetaIDIterator, WalksBackwards)
{
    std::vector<Session> v{session(5, 7, 0), session(8, 8, 0)};
    FakeProgress progress;
    Iter it(v.begin(), v.end(), &progress);
    ++it, ++it, ++it;
    ASSERT_EQ(*it, 8u);
    std::vector<unsigned long> back;
    for (int i = 0; i < 3; ++i)
        back.push_back(*--it);
    EXPECT_EQ(back, (std::vector<unsigned long>{7, 6, 5}));
    EXPECT_EQ(progress.calls, 2);
    --it; // before the first id: id 0, position stays
    EXPECT_EQ(*it, 0u);
    // From the end reached by walking, back onto the last id.
    Iter walked(v.begin(), v.end(), nullptr);
    for (int i = 0; i < 4; ++i)
        ++walked;
    ASSERT_TRUE(walked == Iter(v.end(), v.end(), nullptr));
    EXPECT_EQ(*--walked, 8u);
}
