// Repair at open, one case per way the three databases fall out of step: each case builds the
// databases on disk, opens them, and checks what the repair cut or rewrote, what it logged, and
// that a second open finds nothing left to repair. Refused repairs change no file.

#include "ZtData/Database/AssemblerDatabase.h"

#include "DbTestFactory.h"
#include "support/LogCapture.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtUtils/Crypto/EVPMD.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace zt;
using zt::test::DbTempDir;
using zt::test::hotDirs;
using zt::test::LogCapture;

namespace {

constexpr std::uint32_t REPAIR_PAYLOAD = 100;

PacketData makeRepairPacket(std::uint64_t prev, std::uint64_t next)
{
    PacketData packet;
    std::vector<std::uint8_t> data(14 + REPAIR_PAYLOAD, static_cast<std::uint8_t>(prev));
    packet.setData(data.data(), data.size(), true);
    packet.setPayloadOffsetAndSize(14);
    packet.setTimestamp(1700000000, 0);
    packet.setSessionPrevId(prev);
    packet.setSessionNextId(next);
    packet.setMedium(1);
    return packet;
}

std::uint64_t nextRepairId(std::uint64_t lastObjectNumber) { return lastObjectNumber ? lastObjectNumber : 1; }

// Writes the databases of a case. Whole sessions go through an assembler database (which repairs
// nothing while the data agree); the parts that disagree are written through it without checks,
// or through one database opened alone, whose first append starts a new store file.
class Builder {
public:
    explicit Builder(DbTempDir const& tmp) : _tmp(tmp) {}

    void open()
    {
        _db = std::make_unique<AssemblerDatabase>();
        _db->open(hotDirs(_tmp, "p"), hotDirs(_tmp, "m"), hotDirs(_tmp, "s"), false);
    }
    void close()
    {
        _db->close();
        _db.reset();
    }

    // A session with its meta and a chain of packets.
    void sound(std::uint32_t metaCount, std::uint32_t packetCount)
    {
        std::uint64_t const packet1 = packetCount ? nextRepairId(_db->lastPacketNumber()) : 0;
        std::deque<PacketRecord> packets;
        for (std::uint32_t i = 0; i < packetCount; ++i) {
            std::uint64_t const id = packet1 + i;
            packets.push_back(makeRepairPacket(i ? id - 1 : 0, i + 1 < packetCount ? id + 1 : 0));
        }
        if (!packets.empty())
            _db->getPacketDatabase().write(packets.begin(), packets.end());
        sessionWithMeta(metaCount, packet1, packetCount);
    }
    // A session whose meta is stored and whose first packet is the one given.
    void sessionWithMeta(std::uint32_t metaCount, std::uint64_t packet1, std::uint32_t packetCount = 1)
    {
        std::uint64_t const meta1 = nextRepairId(_db->lastMetaNumber());
        meta(metaCount);
        session(meta1, meta1 + metaCount - 1, packet1, packetCount);
    }
    // Meta items that no session names.
    void meta(std::uint32_t count)
    {
        std::vector<Meta> items;
        for (std::uint32_t i = 0; i < count; ++i) {
            items.emplace_back(0, ("k" + std::to_string(i % 3)).c_str(), nextRepairId(_db->lastSessionNumber()));
            items.back().setValue(i);
        }
        _db->write(items);
    }
    // A session record naming what it is given, stored or not.
    void session(std::uint64_t meta1, std::uint64_t meta2, std::uint64_t packet1, std::uint32_t packetCount = 0)
    {
        Session s = makeSession(meta1, meta2, packet1, packetCount);
        _db->write(s);
    }

    // Meta items alone in a new meta store file.
    void metaFile(std::uint32_t count)
    {
        MetaDatabase db;
        db.setFlags(AssemblerDatabase().getMetaFlags());
        ASSERT_TRUE(db.open(hotDirs(_tmp, "m"), MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION));
        std::vector<Meta> items;
        for (std::uint32_t i = 0; i < count; ++i) {
            items.emplace_back(0, "k1", 99);
            items.back().setValue(i);
        }
        db.write(items.begin(), items.end());
        db.close();
    }
    // A session record alone in a new session store file.
    void sessionFile(std::uint64_t meta1, std::uint64_t meta2)
    {
        SessionDatabase db;
        ASSERT_TRUE(db.open(hotDirs(_tmp, "s"), SessionDatabase::FILE_NAME, SessionDatabase::FILE_EXTENSION));
        Session s = makeSession(meta1, meta2, 0, 0);
        db.write(s);
        db.close();
    }

private:
    static Session makeSession(std::uint64_t meta1, std::uint64_t meta2, std::uint64_t packet1,
                               std::uint32_t packetCount)
    {
        Session s;
        s.zeroize();
        s.metaId1 = meta1;
        s.metaId2 = meta2;
        s.firstPacketId = packet1;
        s.packetCount = packetCount;
        s.payloadSize = packetCount * REPAIR_PAYLOAD;
        return s;
    }

    DbTempDir const& _tmp;
    std::unique_ptr<AssemblerDatabase> _db;
};

// Three sessions with two meta items and one packet each: sessions 1-3, meta 1-6, packets 1-3,
// all in the first file of each database. The builder stays open.
void threeSound(Builder& b)
{
    b.open();
    for (int i = 0; i < 3; ++i)
        b.sound(2, 1);
}

struct Removal {
    std::string kind;
    std::string path;
};

struct RepairCase {
    char const* name;
    void (*build)(Builder&);
    bool syncPackets = false;
    // After a successful repair: one past the last stored session, meta and packet.
    std::uint64_t sessionEnd = 0;
    std::uint64_t metaEnd = 0;
    std::uint64_t packetEnd = 0;
    bool sessionTrimmed = false;
    std::vector<std::pair<char const*, char const*>> logged = {}; // module, text
    std::vector<char const*> present = {}; // files below the test folder
    std::vector<char const*> absent = {};
    void (*check)(AssemblerDatabase&, std::vector<Removal> const&) = nullptr;
    // A refused repair: the error's module and parts of its text.
    char const* errorModule = nullptr;
    std::vector<char const*> errorTexts = {};
};

void PrintTo(RepairCase const& row, std::ostream* out) { *out << row.name; }

std::string sha256(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string const bytes((std::istreambuf_iterator<char>(in)), {});
    openssl::EVPMD md;
    md.Init(EVP_sha256());
    md.Update(bytes.data(), bytes.size());
    unsigned char digest[64];
    unsigned int size = 0;
    md.Final(digest, &size);
    static char const hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The digest of every store and side file; state files are left out, as each open saves them anew.
std::map<std::string, std::string> digests(std::string const& root)
{
    std::map<std::string, std::string> out;
    for (auto const& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() != ".state")
            out[std::filesystem::relative(e.path(), root).string()] = sha256(e.path());
    return out;
}

Session sessionAt(AssemblerDatabase& db, std::uint64_t id)
{
    SessionData s;
    EXPECT_EQ(db.read(id, s), 1u) << id;
    return s;
}

RepairCase const repairCases[] = {
    // Sessions 4-6 name no meta (written before their meta reached disk): they are cut, the meta stays.
    {.name = "TrailingSessionsWithoutMeta",
     .build = [](Builder& b) {
         threeSound(b);
         for (int i = 0; i < 3; ++i)
             b.session(0, 0, 0);
         b.close();
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true,
     .logged = {{"sessiondb", "The sessions 4-6 are corrupt and will be truncated"}}},

    // Meta 7-9 belong to no session, in the file the sessions' meta are in: cut back to 6, and the
    // cut file keeps its recovery copies.
    {.name = "MetaAheadInTheSameFile",
     .build = [](Builder& b) {
         threeSound(b);
         b.meta(3);
         b.close();
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4,
     .logged = {{"Database", "The session and meta databases are out of sync by 3 entries"},
                {"Database", "Removing meta entries 7 to 9 for missing session entries"}},
     .present = {"m/meta-000000001.ztmdb", "m/meta-000000001.ztmdbrecovery", "m/meta-000000001.ztmdbindexrecovery"}},

    // Meta 7-10 alone in a second file: the trim point is that file's start, so the file goes
    // whole (a cut to no objects), still leaving recovery copies of its store and index files.
    {.name = "MetaAheadInANewFileKeepsRecoveryCopies",
     .build = [](Builder& b) {
         threeSound(b);
         b.close();
         b.metaFile(4);
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4,
     .logged = {{"Database", "The session and meta databases are out of sync by 4 entries"},
                {"Database", "Removing meta entries 7 to 10 for missing session entries"}},
     .present = {"m/meta-000000002.ztmdbrecovery", "m/meta-000000002.ztmdbindexrecovery"},
     .absent = {"m/meta-000000002.ztmdb"}},

    // Sessions 4 and 5 name meta 7-10, none of which was stored: the sessions are cut, no meta is.
    {.name = "SessionsAheadOfAllTheirMeta",
     .build = [](Builder& b) {
         threeSound(b);
         b.session(7, 8, 0);
         b.session(9, 10, 0);
         b.close();
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true,
     .logged = {{"Database", "The session and meta databases are out of sync by 4 entries"},
                {"Database", "Not removing any meta entries.  Removing session entries 4 to 5."}}},

    // As above, but meta 7 (the first of session 4) was stored: it goes with the sessions.
    {.name = "SessionsAheadOfPartOfTheirMeta",
     .build = [](Builder& b) {
         threeSound(b);
         b.meta(1);
         b.session(7, 8, 0);
         b.session(9, 10, 0);
         b.close();
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true,
     .logged = {{"Database", "The session and meta databases are out of sync by 3 entries"},
                {"Database", "Removing meta entries 7 to 7.  Removing session entries 4 to 5."}}},

    // Fix mode: sessions 4 and 6 name packets never stored; they keep their meta and lose the
    // packet reference. Session 5 between them names a stored packet and stays as it was.
    {.name = "DanglingPacketReferencesFixed",
     .build = [](Builder& b) {
         threeSound(b);
         b.sessionWithMeta(2, 20);
         b.sessionWithMeta(2, 2);
         b.sessionWithMeta(2, 30);
         b.close();
     },
     .sessionEnd = 7, .metaEnd = 13, .packetEnd = 4,
     .logged = {{"Database", "Checking session database for invalid packet references beyond trimmed packet id 3"},
                {"Database", "Fixed sessions from 4 to 6 whose packets are no longer valid (last valid packet id is 3)"}},
     .check = [](AssemblerDatabase& db, std::vector<Removal> const&) {
         EXPECT_EQ(sessionAt(db, 4).firstPacketId, 0u);
         EXPECT_EQ(sessionAt(db, 5).firstPacketId, 2u);
         EXPECT_EQ(sessionAt(db, 6).firstPacketId, 0u);
         EXPECT_EQ(sessionAt(db, 6).metaId1, 11u);
         EXPECT_EQ(sessionAt(db, 3).firstPacketId, 3u);
     }},

    // Sync mode: sessions 4 and 5 name packets never stored; session 3 starts at the last packet,
    // so everything after it goes, sessions and their meta.
    {.name = "SyncModeCutsBackToTheLastPacket",
     .build = [](Builder& b) {
         threeSound(b);
         b.sessionWithMeta(2, 20);
         b.sessionWithMeta(2, 30);
         b.close();
     },
     .syncPackets = true, .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true,
     .logged = {{"Database", "Checking session database for invalid packet references beyond trimmed packet id 3"}}},

    // Sync mode: session 4 starts at the last packet but names no meta, so it cannot place the meta
    // cut (every meta item would go); the walk passes it and cuts back to session 3.
    {.name = "SyncModePassesASessionWithoutMeta",
     .build = [](Builder& b) {
         threeSound(b);
         b.session(0, 0, 3, 1);
         b.sessionWithMeta(2, 20);
         b.close();
     },
     .syncPackets = true, .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true},

    // Sync mode: session 3's chain starts before the last packet: the packets after its first go
    // too, and chain validation then ends its first packet's link.
    {.name = "SyncModeCutsPacketsAfterTheSessionsFirst",
     .build = [](Builder& b) {
         b.open();
         b.sound(2, 1);
         b.sound(2, 1);
         b.sound(2, 2);
         b.sessionWithMeta(2, 20);
         b.close();
     },
     .syncPackets = true, .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4, .sessionTrimmed = true,
     .logged = {{"Database", "Stopping valid packet ID search at Session 3, Packet 3"},
                {"Packets", "fixed 1 packet links to terminate properly"}},
     .check = [](AssemblerDatabase& db, std::vector<Removal> const&) {
         PacketData p;
         ASSERT_EQ(db.read(3, p), 1u);
         EXPECT_EQ(p.getSessionNextId(), 0u);
     }},

    // Meta ahead over ten files (the one holding the trim point and nine after it): allowed. The
    // nine later files are deleted, each reported once and each leaving its recovery copies.
    {.name = "MetaTrimOverTenFilesIsAllowed",
     .build = [](Builder& b) {
         threeSound(b);
         b.close();
         for (int i = 0; i < 10; ++i)
             b.metaFile(2);
     },
     .sessionEnd = 4, .metaEnd = 7, .packetEnd = 4,
     .logged = {{"Database", "Removing meta entries 7 to 26 for missing session entries"}},
     .present = {"m/meta-000000003.ztmdbrecovery", "m/meta-000000011.ztmdbrecovery",
                 "m/meta-000000011.ztmdbindexrecovery"},
     .absent = {"m/meta-000000002.ztmdb", "m/meta-000000003.ztmdb", "m/meta-000000011.ztmdb",
                "m/meta-000000011.ztmdbindex"},
     .check = [](AssemblerDatabase&, std::vector<Removal> const& removals) {
         ASSERT_EQ(removals.size(), 9u);
         for (std::size_t i = 0; i < removals.size(); ++i) {
             char name[32];
             std::snprintf(name, sizeof name, "meta-%09zu.ztmdb", i + 3);
             EXPECT_EQ(removals[i].kind, "meta");
             EXPECT_NE(removals[i].path.find(name), std::string::npos) << removals[i].path;
         }
     }},

    // Meta ahead over eleven files: refused, naming the ten files it would delete; nothing changes.
    {.name = "MetaTrimOverElevenFilesIsRefused",
     .build = [](Builder& b) {
         threeSound(b);
         b.close();
         for (int i = 0; i < 11; ++i)
             b.metaFile(2);
     },
     .errorModule = "meta",
     .errorTexts = {"Unable to trim meta database because it would involve deleting 10 meta db files.",
                    "manually delete meta files 3 through 12 to correct."}},

    // Sessions ahead over eleven session files while the meta trim alone (one item) would be
    // allowed: the session trim is refused, and the meta is not cut either.
    {.name = "SessionTrimOverElevenFilesIsRefusedBeforeAnyCut",
     .build = [](Builder& b) {
         threeSound(b);
         b.meta(1);
         b.close();
         for (std::uint64_t meta1 = 7; meta1 < 7 + 2 * 11; meta1 += 2)
             b.sessionFile(meta1, meta1 + 1);
     },
     .errorModule = "session",
     .errorTexts = {"Unable to trim session database because it would involve deleting 10 session db files.",
                    "manually delete session files 3 through 12 to correct."}},
};

class AssemblerRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(AssemblerRepair, RepairsAtOpen)
{
    RepairCase const& row = GetParam();
    DbTempDir tmp;
    {
        Builder builder(tmp);
        row.build(builder);
        if (HasFatalFailure())
            return;
    }
    auto const before = digests(tmp.path());

    LogCapture log;
    std::vector<Removal> removals;
    AssemblerDatabase db;
    db.setTruncCallback([&removals](std::string const& kind, std::string const& path, std::uint64_t, std::uint64_t,
                                    std::uint64_t, std::uint64_t) { removals.push_back({kind, path}); });
    if (row.errorModule) {
        try {
            db.open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), row.syncPackets);
            FAIL() << "the repair went ahead";
        } catch (ObjectStoreError const& e) {
            EXPECT_EQ(e.module(), row.errorModule);
            EXPECT_EQ(e.code(), 139);
            for (char const* text : row.errorTexts)
                EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
        EXPECT_TRUE(db.isOpenFailure());
        EXPECT_FALSE(db.isOpen());
        EXPECT_TRUE(removals.empty());
        EXPECT_EQ(digests(tmp.path()), before);
        return;
    }

    db.open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), row.syncPackets);
    ASSERT_TRUE(db.isSessionOpen() && db.isMetaOpen() && db.isPacketOpen());
    EXPECT_EQ(db.lastSessionNumber(), row.sessionEnd);
    EXPECT_EQ(db.lastMetaNumber(), row.metaEnd);
    EXPECT_EQ(db.lastPacketNumber(), row.packetEnd);
    EXPECT_EQ(db.isSessionDbTrimmed(), row.sessionTrimmed);
    for (auto const& [module, text] : row.logged)
        EXPECT_TRUE(log.contains(module, text)) << module << ": " << text;
    for (char const* file : row.present)
        EXPECT_TRUE(std::filesystem::exists(tmp.sub(file))) << file;
    for (char const* file : row.absent)
        EXPECT_FALSE(std::filesystem::exists(tmp.sub(file))) << file;
    if (row.check)
        row.check(db, removals);
    // What is left is whole: every session's meta reads back.
    for (std::uint64_t id = db.firstSessionNumber(); id < db.lastSessionNumber(); ++id) {
        SessionData session;
        std::vector<Meta> meta;
        std::uint32_t const read = db.readSession(id, session, meta);
        ASSERT_EQ(read, session.metaId2 - session.metaId1 + 1) << id;
    }
    db.close();

    // The databases now agree: the next open repairs nothing and warns of nothing.
    LogCapture again;
    AssemblerDatabase second;
    second.open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), row.syncPackets);
    EXPECT_FALSE(second.isSessionDbTrimmed());
    EXPECT_EQ(second.lastSessionNumber(), row.sessionEnd);
    EXPECT_EQ(second.lastMetaNumber(), row.metaEnd);
    EXPECT_EQ(second.lastPacketNumber(), row.packetEnd);
    for (auto const& e : again.entries())
        EXPECT_LT(static_cast<int>(e.level), static_cast<int>(LogLevel::Warning)) << e.module << ": " << e.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, AssemblerRepair, ::testing::ValuesIn(repairCases),
                         [](::testing::TestParamInfo<RepairCase> const& info) { return info.param.name; });

} // namespace
