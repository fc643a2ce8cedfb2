#include "ZtData/Database/MetaDatabaseImpl.h"
#include "ZtData/Database/SessionDatabaseImpl.h"

#include "DbTestFactory.h"
#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace zt;
using zt::test::DbTempDir;
using zt::test::hotDirs;

namespace {

Meta sessionMetaItem(std::uint64_t session, std::uint32_t n)
{
    std::string const key = "k" + std::to_string(n % 7);
    Meta m(0, key.c_str(), session);
    m.setValue(n);
    return m;
}

Session sessionRecord(std::uint64_t n)
{
    Session s;
    s.zeroize();
    s.metaId1 = n * 3 + 1;
    s.metaId2 = n * 3 + 3;
    s.firstPacketId = n * 5 + 1;
    s.payloadSize = static_cast<std::uint32_t>(n * 7);
    s.dataSize = static_cast<std::uint32_t>(n * 11);
    s.packetCount = static_cast<std::uint32_t>(n % 13 + 1);
    s.flags = static_cast<std::uint32_t>(n);
    return s;
}

std::size_t filesWithExtension(std::string const& dir, std::string const& ext)
{
    std::size_t n = 0;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        n += e.path().extension() == ext;
    return n;
}

void openMeta(MetaDatabase& db, DbTempDir const& tmp)
{
    db.setFlags(ObjectStoreFlags::OBJECT_SIZE_16_BITS);
    db.open(hotDirs(tmp, "meta"), MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION);
}

void openMetaSessions(SessionDatabase& db, DbTempDir const& tmp)
{
    db.open(hotDirs(tmp, "session"), SessionDatabase::FILE_NAME, SessionDatabase::FILE_EXTENSION);
}

// Writes `files` store files of `perFile` objects each (each first append after an open starts a
// new file), so that file k holds the ids (k - 1) * perFile + 1 to k * perFile.
void fillMeta(DbTempDir const& tmp, int files, int perFile)
{
    for (int f = 0; f < files; ++f) {
        MetaDatabase db;
        openMeta(db, tmp);
        std::vector<Meta> items;
        for (int i = 0; i < perFile; ++i)
            items.push_back(sessionMetaItem(f + 1, static_cast<std::uint32_t>(f * perFile + i)));
        db.write(items.begin(), items.end());
    }
}

void fillSessions(DbTempDir const& tmp, int files, int perFile)
{
    for (int f = 0; f < files; ++f) {
        SessionDatabase db;
        openMetaSessions(db, tmp);
        for (int i = 0; i < perFile; ++i) {
            Session s = sessionRecord(f * perFile + i);
            db.write(s);
        }
    }
}

std::string fileName(char const* prefix, int filenum, std::string const& suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s-%09d.%s", prefix, filenum, suffix.c_str());
    return name;
}

std::map<std::string, std::string> contents(std::string const& dir)
{
    std::map<std::string, std::string> out;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".state") {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return out;
}

} // namespace

// Appends over several open/close rounds (each first append after an open starts a new file),
// then reads everything back after a final reopen: ids are contiguous, every item and session
// equals what was written and carries its id, across file boundaries.
TEST(MetaSessionDatabase, RoundTripOverRolledFilesWithReopens)
{
    DbTempDir tmp;
    constexpr int ROUNDS = 3;
    constexpr std::uint64_t SESSIONS_PER_ROUND = 40;
    std::vector<Meta> allMeta;
    std::vector<Session> allSessions;
    for (int round = 0; round < ROUNDS; ++round) {
        MetaDatabase meta;
        SessionDatabase sessions;
        openMeta(meta, tmp);
        openMetaSessions(sessions, tmp);
        for (std::uint64_t i = 0; i < SESSIONS_PER_ROUND; ++i) {
            std::uint64_t const n = allSessions.size();
            std::uint64_t const sessionId = n + 1;
            ASSERT_EQ(sessions.lastObjectNumber() == 0 ? 1 : sessions.lastObjectNumber(), sessionId);
            std::vector<Meta> batch;
            for (std::uint32_t k = 0; k < n % 5 + 1; ++k)
                batch.push_back(sessionMetaItem(sessionId, static_cast<std::uint32_t>(n * 10 + k)));
            std::uint64_t const firstMeta = allMeta.size() + 1;
            EXPECT_EQ(meta.write(batch.begin(), batch.end()), firstMeta);
            allMeta.insert(allMeta.end(), batch.begin(), batch.end());
            Session s = sessionRecord(n);
            EXPECT_EQ(sessions.write(s), sessionId);
            allSessions.push_back(s);
        }
        meta.close();
        sessions.close();
    }
    EXPECT_EQ(filesWithExtension(tmp.sub("meta"), ".ztmdb"), std::size_t(ROUNDS));
    EXPECT_EQ(filesWithExtension(tmp.sub("session"), ".ztsdb"), std::size_t(ROUNDS));
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("meta/meta-000000001.ztmdbindex")));
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("session/session-000000003.ztsdb.manifest")));

    MetaDatabase meta;
    SessionDatabase sessions;
    openMeta(meta, tmp);
    openMetaSessions(sessions, tmp);
    ASSERT_EQ(meta.firstObjectNumber(), 1u);
    ASSERT_EQ(meta.lastObjectNumber(), allMeta.size() + 1);
    ASSERT_EQ(sessions.lastObjectNumber(), allSessions.size() + 1);

    std::vector<Meta> metaBack;
    ASSERT_EQ(meta.read(1, static_cast<std::uint32_t>(allMeta.size()), metaBack), allMeta.size());
    for (std::size_t i = 0; i < allMeta.size(); ++i) {
        EXPECT_EQ(metaBack[i].getId(), i + 1);
        EXPECT_EQ(metaBack[i].getType(), allMeta[i].getType()) << i;
        EXPECT_EQ(metaBack[i].getSession(), allMeta[i].getSession()) << i;
        EXPECT_TRUE(metaBack[i].getValue() == allMeta[i].getValue()) << i;
    }
    std::vector<SessionData> sessionsBack;
    ASSERT_EQ(sessions.read(1, static_cast<std::uint32_t>(allSessions.size()), sessionsBack), allSessions.size());
    for (std::size_t i = 0; i < allSessions.size(); ++i) {
        SessionData const& got = sessionsBack[i];
        Session const& want = allSessions[i];
        EXPECT_EQ(got.id, i + 1);
        EXPECT_EQ(got.metaId1, want.metaId1);
        EXPECT_EQ(got.metaId2, want.metaId2);
        EXPECT_EQ(got.firstPacketId, want.firstPacketId);
        EXPECT_EQ(got.payloadSize, want.payloadSize);
        EXPECT_EQ(got.dataSize, want.dataSize);
        EXPECT_EQ(got.packetCount, want.packetCount);
        EXPECT_EQ(got.flags, want.flags);
    }

    // A list read across a file boundary (ids 39..42 span files 1 and 2), appended.
    std::vector<std::uint64_t> ids{5, 6, 7, 39, 40, 41, 42};
    std::vector<SessionData> listed;
    EXPECT_EQ(sessions.read(ids.begin(), ids.end(), std::back_inserter(listed)), ids.size());
    ASSERT_EQ(listed.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(listed[i].id, ids[i]);
        EXPECT_EQ(listed[i].firstPacketId, allSessions[ids[i] - 1].firstPacketId);
    }

    // The meta of a list of sessions, through the session-to-meta id iterator's ids.
    std::vector<std::uint64_t> metaIds{1, 2, allMeta.size()};
    std::vector<Meta> metaListed;
    EXPECT_EQ(meta.read(metaIds.begin(), metaIds.end(), std::back_inserter(metaListed)), 3u);
    ASSERT_EQ(metaListed.size(), 3u);
    EXPECT_EQ(metaListed[2].getId(), allMeta.size());
    EXPECT_EQ(metaListed[2].getSession(), allMeta.back().getSession());
}

// Single and range reads at and past the ends: counts, packing and the ids they stamp.
TEST(MetaSessionDatabase, ReadsPastTheEnd)
{
    DbTempDir tmp;
    MetaDatabase meta;
    SessionDatabase sessions;
    openMeta(meta, tmp);
    openMetaSessions(sessions, tmp);
    std::vector<Meta> batch{sessionMetaItem(1, 1), sessionMetaItem(1, 2), sessionMetaItem(1, 3)};
    meta.write(batch.begin(), batch.end());
    Session s = sessionRecord(0);
    sessions.write(s);

    struct Case {
        std::uint64_t first;
        std::uint32_t count;
        std::uint32_t expected;
    };
    Case const cases[] = {
        {1, 3, 3}, // everything
        {2, 5, 2}, // runs past the end: shrinks to what was read
        {4, 2, 0}, // wholly past the end
        {1, 0, 0}, // nothing asked
    };
    for (auto const& c : cases) {
        std::vector<Meta> out;
        EXPECT_EQ(meta.read(c.first, c.count, out), c.expected) << c.first << "+" << c.count;
        ASSERT_EQ(out.size(), c.expected);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].getId(), c.first + i);
    }

    Meta missing;
    EXPECT_EQ(meta.read(99, missing), 0u);
    EXPECT_EQ(missing.getId(), 99u);
    SessionData one;
    EXPECT_EQ(sessions.read(1, one), 1u);
    EXPECT_EQ(one.id, 1u);
    EXPECT_EQ(one.metaId2, s.metaId2);
    SessionData none;
    EXPECT_EQ(sessions.read(7, none), 0u);
    EXPECT_EQ(none.id, 7u);
    std::vector<SessionData> range;
    EXPECT_EQ(sessions.read(1, 4, range), 1u);
    EXPECT_EQ(range.size(), 1u);
}

// Sessions written as a range get consecutive ids from the one the range's write answers, after
// those written one by one, and read back equal after a reopen; an empty range writes nothing.
TEST(MetaSessionDatabase, SessionRangeWriteContinuesTheIdsAndReadsBack)
{
    DbTempDir tmp;
    {
        SessionDatabase sessions;
        openMetaSessions(sessions, tmp);
        Session single = sessionRecord(0);
        EXPECT_EQ(sessions.write(single), 1u);
        EXPECT_EQ(sessions.write(std::vector<Session const*>{}), 0u);
        std::vector<Session> records{sessionRecord(1), sessionRecord(2), sessionRecord(3)};
        std::vector<Session const*> range;
        for (Session const& r : records)
            range.push_back(&r);
        EXPECT_EQ(sessions.write(range), 2u);
        EXPECT_EQ(sessions.lastObjectNumber(), 5u);
    }
    SessionDatabase sessions;
    openMetaSessions(sessions, tmp);
    std::vector<SessionData> back;
    ASSERT_EQ(sessions.read(1, 5, back), 4u);
    for (std::uint64_t n = 0; n < back.size(); ++n) {
        Session const expected = sessionRecord(n);
        EXPECT_EQ(back[n].id, n + 1);
        EXPECT_EQ(back[n].metaId1, expected.metaId1) << n;
        EXPECT_EQ(back[n].metaId2, expected.metaId2) << n;
        EXPECT_EQ(back[n].payloadSize, expected.payloadSize) << n;
        EXPECT_EQ(back[n].flags, expected.flags) << n;
    }
}

// More distinct keys than one file's key table holds: the writer rolls to a new file instead of
// writing items whose key ids the header could not keep; every item reads back with its key.
TEST(MetaSessionDatabase, FullKeyTableRollsToNewFile)
{
    DbTempDir tmp;
    std::vector<Meta> items;
    for (std::uint32_t i = 0; i < 1300; ++i) {
        std::string const key = "key" + std::to_string(i);
        Meta m(0, key.c_str(), 1 + i / 10);
        m.setValue(i);
        items.push_back(m);
    }
    {
        MetaDatabase meta;
        openMeta(meta, tmp);
        for (std::size_t i = 0; i < items.size(); i += 10)
            meta.write(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(i + 10));
        EXPECT_EQ(meta.getFileCount(), 2u);
        EXPECT_EQ(meta.getAllLanguageKeys().size(), 1300u - 1024u);
        meta.close();
    }
    MetaDatabase meta;
    openMeta(meta, tmp);
    std::vector<Meta> back;
    ASSERT_EQ(meta.read(1, 1300, back), 1300u);
    for (std::size_t i = 0; i < back.size(); ++i) {
        ASSERT_EQ(back[i].getType(), items[i].getType()) << i;
        ASSERT_TRUE(back[i].getValue() == items[i].getValue()) << i;
    }
}

// The removal hook reports the file leaving with its id range; nothing without a handler.
TEST(MetaSessionDatabase, RemovalReportsTruncation)
{
    DbTempDir tmp;
    SessionDatabase sessions;
    struct Event {
        std::string kind, path;
        std::uint64_t first, last, reference;
    };
    std::vector<Event> events;
    sessions.setTruncEventHandler([&](std::string const& kind, std::string const& path, std::uint64_t,
                                      std::uint64_t first, std::uint64_t last, std::uint64_t reference) {
        events.push_back({kind, path, first, last, reference});
    });
    for (int round = 0; round < 2; ++round) {
        openMetaSessions(sessions, tmp);
        for (std::uint64_t i = 0; i < 4; ++i) {
            Session s = sessionRecord(round * 4 + i);
            sessions.write(s);
        }
        sessions.close();
    }
    openMetaSessions(sessions, tmp);
    sessions.removeOldestFile(tier::Hot);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, "session");
    EXPECT_NE(events[0].path.find("session-000000001.ztsdb"), std::string::npos);
    EXPECT_EQ(events[0].first, 1u);
    EXPECT_EQ(events[0].last, 4u);
    EXPECT_EQ(sessions.firstObjectNumber(), 5u);
}

// With more than ten store files the state file is kept: it starts with its magic and version,
// carries the files' first and last objects, and a reopen from it reads every object back.
TEST(MetaSessionDatabase, StateFileOverElevenFiles)
{
    DbTempDir tmp;
    constexpr int ROUNDS = 11;
    for (int round = 0; round < ROUNDS; ++round) {
        MetaDatabase meta;
        SessionDatabase sessions;
        openMeta(meta, tmp);
        openMetaSessions(sessions, tmp);
        for (std::uint64_t i = 0; i < 3; ++i) {
            std::uint64_t const n = round * 3 + i;
            std::vector<Meta> batch{sessionMetaItem(n + 1, static_cast<std::uint32_t>(n))};
            meta.write(batch.begin(), batch.end());
            Session s = sessionRecord(n);
            sessions.write(s);
        }
        // Only the file being written is open; a fresh database starts its first file's key table empty.
        EXPECT_EQ(meta.getAllLanguageKeys().size(), 3u) << round;
        meta.close();
        sessions.close();
    }
    struct Case {
        char const* path;
    };
    Case const states[] = {{"meta/meta-database.state"}, {"session/session-database.state"}};
    for (auto const& c : states) {
        std::string const path = tmp.sub(c.path);
        ASSERT_TRUE(std::filesystem::exists(path)) << c.path;
        std::ifstream in(path, std::ios::binary);
        std::uint32_t words[2] = {0, 0};
        in.read(reinterpret_cast<char*>(words), sizeof words);
        EXPECT_EQ(words[0], 0x08F3B211u) << c.path;
        EXPECT_EQ(words[1], 1u) << c.path;
    }

    MetaDatabase meta;
    SessionDatabase sessions;
    openMeta(meta, tmp);
    openMetaSessions(sessions, tmp);
    EXPECT_EQ(meta.getFileCount(), std::size_t(ROUNDS));
    EXPECT_EQ(sessions.getFileCount(), std::size_t(ROUNDS));
    std::vector<SessionData> back;
    ASSERT_EQ(sessions.read(1, ROUNDS * 3, back), std::uint32_t(ROUNDS * 3));
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].id, i + 1);
        EXPECT_EQ(back[i].metaId2, sessionRecord(i).metaId2);
        EXPECT_EQ(back[i].firstPacketId, sessionRecord(i).firstPacketId);
    }
    std::vector<Meta> metaBack;
    ASSERT_EQ(meta.read(1, ROUNDS * 3, metaBack), std::uint32_t(ROUNDS * 3));
    EXPECT_EQ(metaBack.back().getSession(), std::uint64_t(ROUNDS * 3));
}

// Before any store is open nothing is visited.
TEST(MetaSessionDatabase, NoOpenStoreNoKeys)
{
    DbTempDir tmp;
    MetaDatabase meta;
    int calls = 0;
    EXPECT_EQ(meta.engine().iterateOpenObjectStores([&](MetaStoreFactory::Store const&) { ++calls; }), 0u);
    openMeta(meta, tmp);
    EXPECT_EQ(meta.engine().iterateOpenObjectStores([&](MetaStoreFactory::Store const&) { ++calls; }), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(meta.getAllLanguageKeys().empty());
}

// The preview of a trim lists copies of the file holding the point (or the first after it) and of
// every later file, oldest first; it is empty on a closed database and past the last id. The
// copies keep their values after the trim, which leaves the database closed.
TEST(MetaSessionDatabase, TrimPreviewListsTheFilesTrimWouldTouch)
{
    DbTempDir tmp;
    fillSessions(tmp, 5, 20); // files 1-5: ids 1-20, 21-40, 41-60, 61-80, 81-100
    SessionDatabase db;
    EXPECT_TRUE(db.getFilesAffectedByTrim(1).empty()); // closed
    openMetaSessions(db, tmp);
    struct Case {
        std::uint64_t point;
        std::vector<std::uint32_t> files;
    };
    Case const cases[] = {
        {50, {3, 4, 5}},       // inside file 3
        {41, {3, 4, 5}},       // file 3's first id
        {100, {5}},            // the last id
        {101, {}},             // past the end
        {1, {1, 2, 3, 4, 5}},  // everything
    };
    for (auto const& c : cases) {
        std::vector<std::uint32_t> got;
        for (auto const& table : db.getFilesAffectedByTrim(c.point)) {
            got.push_back(table->filenum);
            EXPECT_EQ(table->total.load(), 20u);
            EXPECT_FALSE(table->first);
        }
        EXPECT_EQ(got, c.files) << c.point;
    }

    auto const preview = db.getFilesAffectedByTrim(50);
    db.trim(50);
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(preview.front()->total.load(), 20u);
    openMetaSessions(db, tmp);
    EXPECT_EQ(db.lastObjectNumber(), 50u);
    std::vector<SessionData> back;
    EXPECT_EQ(db.read(1, 60, back), 49u);
    EXPECT_EQ(back.back().metaId2, sessionRecord(48).metaId2);
}

// A trim in file 7 of 9 cuts file 7 and deletes files 8 and 9, keeping recovery copies of their
// store (and meta index) files and their manifests; each deleted file is reported once, oldest
// first, the newest with no next file. Meta and session databases alike.
TEST(MetaSessionDatabase, TrimDeletesLaterFilesWithRecoveryCopies)
{
    struct Removed {
        std::string path;
        std::uint64_t first, last, reference;
    };
    auto expectTrimmed = [](DbTempDir const& tmp, char const* dir, char const* prefix, std::string const& ext,
                            bool index, std::vector<Removed> const& removed) {
        ASSERT_EQ(removed.size(), 2u);
        EXPECT_NE(removed[0].path.find(fileName(prefix, 8, ext)), std::string::npos) << removed[0].path;
        EXPECT_EQ(removed[0].first, 22u);
        EXPECT_EQ(removed[0].last, 24u);
        EXPECT_NE(removed[1].path.find(fileName(prefix, 9, ext)), std::string::npos) << removed[1].path;
        EXPECT_EQ(removed[1].first, 25u);
        EXPECT_EQ(removed[1].last, 27u);
        EXPECT_EQ(removed[1].reference, 0u);
        for (int filenum : {8, 9}) {
            std::string const base = std::string(dir) + "/" + fileName(prefix, filenum, ext);
            EXPECT_FALSE(std::filesystem::exists(tmp.sub(base))) << base;
            EXPECT_TRUE(std::filesystem::exists(tmp.sub(base + "recovery"))) << base;
            EXPECT_TRUE(std::filesystem::exists(tmp.sub(base + ".manifest"))) << base;
            EXPECT_FALSE(std::filesystem::exists(tmp.sub(base + "index"))) << base;
            EXPECT_EQ(std::filesystem::exists(tmp.sub(base + "indexrecovery")), index) << base;
        }
        std::string const cut = std::string(dir) + "/" + fileName(prefix, 7, ext);
        EXPECT_TRUE(std::filesystem::exists(tmp.sub(cut))) << cut;
        EXPECT_TRUE(std::filesystem::exists(tmp.sub(cut + "recovery"))) << cut;
    };
    auto recorder = [](std::vector<Removed>& out) {
        return [&out](std::string const&, std::string const& path, std::uint64_t, std::uint64_t first,
                      std::uint64_t last, std::uint64_t reference) { out.push_back({path, first, last, reference}); };
    };
    {
        SCOPED_TRACE("meta");
        DbTempDir tmp;
        fillMeta(tmp, 9, 3);
        MetaDatabase db;
        std::vector<Removed> removed;
        db.setTruncEventHandler(recorder(removed));
        openMeta(db, tmp);
        ASSERT_EQ(db.getFilesAffectedByTrim(20).size(), 3u);
        db.trim(20);
        expectTrimmed(tmp, "meta", "meta", MetaDatabase::FILE_EXTENSION, true, removed);
        openMeta(db, tmp);
        EXPECT_EQ(db.lastObjectNumber(), 20u);
        std::vector<Meta> back;
        EXPECT_EQ(db.read(1, 27, back), 19u);
        EXPECT_TRUE(back.back().getValue() == sessionMetaItem(7, 18).getValue());
    }
    {
        SCOPED_TRACE("session");
        DbTempDir tmp;
        fillSessions(tmp, 9, 3);
        SessionDatabase db;
        std::vector<Removed> removed;
        db.setTruncEventHandler(recorder(removed));
        openMetaSessions(db, tmp);
        db.trim(20);
        expectTrimmed(tmp, "session", "session", SessionDatabase::FILE_EXTENSION, false, removed);
        openMetaSessions(db, tmp);
        EXPECT_EQ(db.lastObjectNumber(), 20u);
        std::vector<SessionData> back;
        EXPECT_EQ(db.read(1, 27, back), 19u);
        EXPECT_EQ(back.back().firstPacketId, sessionRecord(18).firstPacketId);
    }
}

// Damaging store files is refused until allowed explicitly, and the refusal changes no file.
TEST(MetaSessionDatabase, FaultInjectionOnlyWhenAllowed)
{
    DbTempDir tmp;
    fillSessions(tmp, 3, 4);
    SessionDatabase db;
    openMetaSessions(db, tmp);
    auto const before = contents(tmp.sub("session"));
    EXPECT_THROW(db.corrupt(StringParams()), LogicError);
    EXPECT_EQ(contents(tmp.sub("session")), before);

    db.setAllowFaultInjection(true);
    db.corrupt(StringParams());
    // Every file but the newest is saved first, so each run starts from the same data.
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("session/" + fileName("session", 1, "ztsdb.uncorrupted"))));
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("session/" + fileName("session", 2, "ztsdb.uncorrupted"))));
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("session/" + fileName("session", 3, "ztsdb.uncorrupted"))));
}

// Removing the oldest hot meta file: with a warm tier its store, index and manifest files move
// together to the warm directory and nothing is reported; without one they are deleted after one
// report, naming the file and its id range.
TEST(MetaSessionDatabase, OldestMetaFileMovesOrGoesWithItsSideFiles)
{
    std::string const name = fileName("meta", 1, MetaDatabase::FILE_EXTENSION);
    for (bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "warm tier" : "no warm tier");
        DbTempDir tmp;
        fillMeta(tmp, 3, 3);
        DbStorageLocations locations = hotDirs(tmp, "meta");
        if (warm)
            for (auto const& d : DbDirectory::parseLocations(tmp.sub("warm"), "MB", tier::Warm))
                locations.push_back(d);
        std::vector<std::string> reports;
        MetaDatabase db;
        db.setTruncEventHandler([&](std::string const& kind, std::string const& path, std::uint64_t,
                                    std::uint64_t first, std::uint64_t last, std::uint64_t) {
            reports.push_back(kind + " " + std::filesystem::path(path).filename().string() + " " +
                              std::to_string(first) + "-" + std::to_string(last));
        });
        db.setFlags(ObjectStoreFlags::OBJECT_SIZE_16_BITS);
        ASSERT_TRUE(db.open(locations, MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION));
        db.removeOldestFile(tier::Hot);
        db.close(); // waits for the background file work
        for (char const* suffix : {"", "index", ".manifest"}) {
            EXPECT_FALSE(std::filesystem::exists(tmp.sub("meta/" + name + suffix))) << suffix;
            EXPECT_EQ(std::filesystem::exists(tmp.sub("warm/" + name + suffix)), warm) << suffix;
        }
        if (warm) {
            EXPECT_TRUE(reports.empty());
            ASSERT_TRUE(db.open(locations, MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION));
            EXPECT_EQ(db.firstObjectNumber(), 1u);
            Meta m;
            EXPECT_EQ(db.read(1, m), 1u);
        } else {
            EXPECT_EQ(reports, std::vector<std::string>{"meta " + name + " 1-3"});
        }
    }
}
