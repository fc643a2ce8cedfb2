#include "ZtData/Database/AssemblerDatabase.h"

#include "DbTestFactory.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "ZtCore/Exception.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <string>
#include <vector>

using namespace zt;
using zt::test::DbTempDir;
using zt::test::hotDirs;
using zt::test::LogCapture;

namespace {

constexpr std::uint32_t ASSEMBLER_BASE_TIME = 1700000000;
constexpr std::uint32_t ASSEMBLER_PAYLOAD = 200;

// A packet with PAYLOAD payload bytes behind a 14-byte header.
PacketData makeAssemblerPacket(std::uint64_t prev, std::uint64_t next, std::uint32_t seconds, std::uint16_t flags = 0)
{
    PacketData packet;
    std::vector<std::uint8_t> data(14 + ASSEMBLER_PAYLOAD);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + prev);
    packet.setData(data.data(), data.size(), true);
    packet.setPayloadOffsetAndSize(14);
    packet.setTimestamp(ASSEMBLER_BASE_TIME + seconds, 0);
    packet.setSessionPrevId(prev);
    packet.setSessionNextId(next);
    packet.setFlags(flags);
    packet.setMedium(1);
    return packet;
}

std::uint64_t nextAssemblerId(std::uint64_t lastObjectNumber) { return lastObjectNumber ? lastObjectNumber : 1; }

struct Written {
    Session session;
    std::vector<Meta> meta;
    std::vector<std::vector<std::uint8_t>> packets;
};

class AssemblerDbTest : public ::testing::Test {
protected:
    void open(bool syncPackets = false)
    {
        db = std::make_unique<AssemblerDatabase>();
        db->open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), syncPackets);
    }
    void reopen(bool syncPackets = false)
    {
        db->close();
        open(syncPackets);
    }

    // Appends a whole session: a chain of packets, its meta and the session record, with the ids
    // the databases will give them, as the storage stages do.
    Written writeSession(std::uint32_t metaCount, std::uint32_t packetCount, std::uint32_t seconds = 0,
                         std::uint16_t service = 0)
    {
        Written w;
        std::uint64_t const sessionId = nextAssemblerId(db->lastSessionNumber());
        std::uint64_t const packet1 = packetCount ? nextAssemblerId(db->lastPacketNumber()) : 0;
        std::deque<PacketRecord> packets;
        for (std::uint32_t i = 0; i < packetCount; ++i) {
            std::uint64_t const id = packet1 + i;
            packets.push_back(makeAssemblerPacket(i ? id - 1 : 0, i + 1 < packetCount ? id + 1 : 0, seconds));
            w.packets.emplace_back(packets.back().getData(), packets.back().getData() + packets.back().getDataSize());
        }
        if (!packets.empty())
            db->getPacketDatabase().write(packets.begin(), packets.end());
        std::uint64_t const meta1 = nextAssemblerId(db->lastMetaNumber());
        for (std::uint32_t i = 0; i < metaCount; ++i) {
            Meta m(0, i == 0 && service ? "service" : ("k" + std::to_string(i % 5)).c_str(), sessionId);
            m.setValue(i == 0 && service ? std::uint32_t(service) : std::uint32_t(sessionId * 100 + i));
            w.meta.push_back(m);
        }
        if (!w.meta.empty()) {
            std::vector<Meta> copy = w.meta;
            EXPECT_EQ(db->write(copy), meta1);
        }
        w.session.zeroize();
        w.session.metaId1 = metaCount ? meta1 : 0;
        w.session.metaId2 = metaCount ? meta1 + metaCount - 1 : 0;
        w.session.firstPacketId = packet1;
        w.session.packetCount = packetCount;
        w.session.payloadSize = packetCount * ASSEMBLER_PAYLOAD;
        EXPECT_EQ(db->write(w.session), sessionId);
        w.session.id = sessionId;
        return w;
    }

    Session readSessionRecord(std::uint64_t id)
    {
        SessionData s;
        EXPECT_EQ(db->read(id, s), 1u);
        return s;
    }

    DbTempDir tmp;
    std::unique_ptr<AssemblerDatabase> db;
};

bool waitUntilUnlocked(std::string const& path)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        int const fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0)
            return false;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        bool const free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        ::close(fd);
        if (free)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Every store and side file below the root; state files are left out, as each open saves its
// database's state anew.
std::map<std::string, std::string> fileContents(std::string const& root)
{
    std::map<std::string, std::string> out;
    for (auto const& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() != ".state") {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    return out;
}

} // namespace

// ---- the facade

TEST(AssemblerDatabase, OpenWithoutLocationsIsANormalNoOp)
{
    LogCapture log;
    AssemblerDatabase db;
    db.open({}, {}, {}, false);
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.isOpenFailure());
    EXPECT_TRUE(log.contains("Database", "Databases cannot be opened because locations were not specified"));
    EXPECT_TRUE(db.getMostRecentFileCreatedTime().is_not_a_date_time());
    EXPECT_EQ(db.validateSessionRange(0, 0), std::make_pair(std::uint64_t(0), std::uint64_t(0)));
}

// setFlags takes session, meta, packet in that order; a meta word without the 16-bit object size
// flag would make the meta open fail later, so it is refused and nothing changes.
TEST(AssemblerDatabase, SetFlagsOrderAndMetaSizeBit)
{
    AssemblerDatabase db;
    std::uint32_t const meta = ObjectStoreFlags::OBJECT_SIZE_16_BITS | 2;
    db.setFlags(1, meta, 3);
    EXPECT_EQ(db.getSessionFlags(), 1u);
    EXPECT_EQ(db.getMetaFlags(), meta);
    EXPECT_EQ(db.getPacketFlags(), 3u);
    EXPECT_THROW(db.setFlags(4, 2, 5), ArgumentError);
    EXPECT_EQ(db.getSessionFlags(), 1u);
    EXPECT_EQ(db.getMetaFlags(), meta);
}

TEST(AssemblerDatabase, HashSettingsPerDatabase)
{
    DbTempDir tmp;
    AssemblerDatabase db;
    db.getPacketDatabase().setFlags(ObjectStoreFlags::HASH_MD5 | 1);
    db.setHash("sha1", "session, meta", File(tmp.path()));
    EXPECT_EQ(db.getSessionDatabase().getFlags() & 0xF00, std::uint32_t(ObjectStoreFlags::HASH_SHA1));
    EXPECT_EQ(db.getMetaDatabase().getFlags() & 0xF00, std::uint32_t(ObjectStoreFlags::HASH_SHA1));
    EXPECT_EQ(db.getPacketDatabase().getFlags(), 1u);

    try {
        db.setHash("SHA1", "packet", File(tmp.path()));
        FAIL() << "capitalised algorithm accepted";
    } catch (ArgumentError const& e) {
        EXPECT_STREQ(e.what(), "Unrecognized hash type SHA1");
    }
    EXPECT_EQ(db.getPacketDatabase().getFlags(), 1u); // refused before any change

    db.setHash("none", "", File(tmp.path()));
    EXPECT_EQ(db.getSessionDatabase().getFlags() & 0xF00, 0u);
    EXPECT_EQ(db.getMetaDatabase().getFlags() & 0xF00, 0u);
}

TEST_F(AssemblerDbTest, RangeReadsRefuseEmptyAndReversedRanges)
{
    open();
    for (int i = 0; i < 3; ++i)
        writeSession(3, 1);
    std::vector<Meta> meta(2);
    EXPECT_EQ(db->readMeta(5, 4, meta), 0u); // reversed
    EXPECT_TRUE(meta.empty());
    meta.resize(2);
    EXPECT_EQ(db->readMeta(0, 4, meta), 0u); // no first id
    EXPECT_TRUE(meta.empty());
    std::vector<SessionData> sessions(1);
    EXPECT_EQ(db->readSession(3, 2, sessions), 0u);
    EXPECT_EQ(sessions.size(), 1u); // left as it was

    std::deque<PacketData> packets;
    EXPECT_EQ(db->readPacket(2, 3, packets), 2u);
    EXPECT_THROW(db->readPacket(0, 3, packets), ArgumentError); // ids from a request, never asserted
    EXPECT_THROW(db->readPacket(3, 2, packets), ArgumentError);

    EXPECT_EQ(db->validateSessionRange(0, 0), std::make_pair(std::uint64_t(1), std::uint64_t(3)));
    EXPECT_EQ(db->validateSessionRange(2, 99), std::make_pair(std::uint64_t(2), std::uint64_t(3)));
    std::uint64_t first = 0, last = 100;
    db->validMetaRange(first, last);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 9u);
    EXPECT_FALSE(db->getMostRecentFileCreatedTime().is_not_a_date_time());
}

// ---- whole sessions

TEST_F(AssemblerDbTest, WholeSessionsRoundTripAfterReopen)
{
    open();
    std::vector<Written> written;
    for (std::uint32_t i = 0; i < 60; ++i)
        written.push_back(writeSession(1 + i % 20, 1 + i % 5, i, i % 3 == 0 ? 80 : 0));
    reopen();
    EXPECT_TRUE(db->isOpen());
    EXPECT_FALSE(db->isOpenFailure());
    ASSERT_EQ(db->totalSessions(), written.size());

    std::uint64_t expectedMeta = 1, expectedPacket = 1;
    for (auto const& w : written) {
        SessionData session;
        std::vector<Meta> meta;
        std::deque<PacketData> packets;
        ASSERT_EQ(db->readSession(w.session.id, 0, session, meta, packets), 1u);
        EXPECT_EQ(session.id, w.session.id);
        EXPECT_EQ(session.metaId1, expectedMeta); // ids contiguous across sessions
        EXPECT_EQ(session.firstPacketId, expectedPacket);
        expectedMeta += w.meta.size();
        expectedPacket += w.packets.size();
        ASSERT_EQ(meta.size(), w.meta.size());
        for (std::size_t i = 0; i < meta.size(); ++i) {
            EXPECT_EQ(meta[i].getType(), w.meta[i].getType());
            EXPECT_EQ(meta[i].getId(), session.metaId1 + i);
        }
        ASSERT_EQ(packets.size(), w.packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].getId(), session.firstPacketId + i);
            EXPECT_EQ(std::vector<std::uint8_t>(packets[i].getData(), packets[i].getData() + packets[i].getDataSize()),
                      w.packets[i]);
        }
        EXPECT_EQ(session.flags & (Session::INCOMPLETE | Session::TERMINATED), 0u);
        EXPECT_EQ(session.applicationType, w.meta[0].isType("service") ? 80 : 0);
    }
}

// The read walk: payload limits, broken chains and chains that leave the database.
TEST_F(AssemblerDbTest, PacketChainEdges)
{
    open();
    Written five = writeSession(1, 5);
    SessionData session;
    std::deque<PacketData> packets;

    // 300 bytes of limit with 200-byte payloads: two packets, the copy's chain ends at the second.
    ASSERT_EQ(db->readFullSession(five.session.id, 300, session, packets), 1u);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].getSessionNextId(), 0u);
    EXPECT_TRUE(session.flags & Session::INCOMPLETE);

    // A session without packets: nothing read, no incomplete or removed mark.
    Written none = writeSession(1, 0);
    ASSERT_EQ(db->readFullSession(none.session.id, 0, session, packets), 1u);
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(session.flags & (Session::INCOMPLETE | AssemblerDatabase::SESSION_PACKETS_REMOVED), 0u);

    // A third packet naming another previous packet: the chain stops at the second.
    std::uint64_t const p1 = nextAssemblerId(db->lastPacketNumber());
    std::deque<PacketRecord> bad{makeAssemblerPacket(0, p1 + 1, 0), makeAssemblerPacket(p1, p1 + 2, 0), makeAssemblerPacket(p1 + 7, 0, 0)};
    db->getPacketDatabase().write(bad.begin(), bad.end());
    Session broken;
    broken.zeroize();
    broken.metaId1 = broken.metaId2 = 1;
    broken.firstPacketId = p1;
    std::uint64_t const brokenId = db->write(broken);
    {
        LogCapture log;
        ASSERT_EQ(db->readFullSession(brokenId, 0, session, packets), 1u);
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[1].getSessionNextId(), 0u);
        EXPECT_TRUE(session.flags & Session::TERMINATED);
        EXPECT_TRUE(session.flags & Session::INCOMPLETE);
        EXPECT_TRUE(log.contains("Data", "Encounted corrupted packet for session " + std::to_string(brokenId) +
                                             " referencing packet " + std::to_string(p1 + 2)));
    }

    // A first packet beyond the packet database: incomplete unless filtered.
    for (std::uint32_t flags : {0u, std::uint32_t(Session::FILTER)}) {
        Session gone;
        gone.zeroize();
        gone.metaId1 = gone.metaId2 = 1;
        gone.firstPacketId = db->lastPacketNumber() + 50;
        gone.flags = flags;
        std::uint64_t const id = db->write(gone);
        ASSERT_EQ(db->readFullSession(id, 0, session, packets), 1u);
        EXPECT_TRUE(packets.empty());
        EXPECT_EQ(bool(session.flags & Session::INCOMPLETE), flags == 0);
    }

    // A chain whose next packet was never stored: everything up to the end, and incomplete.
    std::uint64_t const last = nextAssemblerId(db->lastPacketNumber());
    std::deque<PacketRecord> open{makeAssemblerPacket(0, last + 1, 0)};
    db->getPacketDatabase().write(open.begin(), open.end());
    Session cut;
    cut.zeroize();
    cut.metaId1 = cut.metaId2 = 1;
    cut.firstPacketId = last;
    std::uint64_t const cutId = db->write(cut);
    ASSERT_EQ(db->readFullSession(cutId, 0, session, packets), 1u);
    EXPECT_EQ(packets.size(), 1u);
    EXPECT_TRUE(session.flags & Session::INCOMPLETE);

    // The unjoined chain read stops at the same break, without flags.
    EXPECT_EQ(db->readPackets(0, p1, packets), 2u);
}

TEST(AssemblerDatabase, FindMetaItemAndAppType)
{
    std::vector<Meta> meta;
    for (char const* key : {"a", "service", "b", "service", "c"}) {
        meta.emplace_back(0, key, 1);
        meta.back().setValue(std::uint32_t(meta.size() * 10));
    }
    struct Row {
        std::uint32_t start, end;
        bool backwards;
        std::uint32_t want;
    } const rows[] = {
        {0, 4, false, 1},                           // first from the start
        {4, 0, true, 3},                            // last from the end
        {2, 4, false, 3},                           // inside a window
        {2, 2, false, AssemblerDatabase::NOT_FOUND}, // one position, other key
        {0, 0, true, AssemblerDatabase::NOT_FOUND}, // backwards over the first item only
    };
    for (auto const& r : rows)
        EXPECT_EQ(AssemblerDatabase::findMetaItem("service", meta, r.start, r.end, r.backwards), r.want)
            << r.start << "-" << r.end;
    EXPECT_EQ(AssemblerDatabase::findMetaItem("service", meta, false), 1u);
    EXPECT_EQ(AssemblerDatabase::findMetaItem("service", meta, true), 3u);
    EXPECT_EQ(AssemblerDatabase::findMetaItem("service", {}, true), AssemblerDatabase::NOT_FOUND);

    SessionData session;
    AssemblerDatabase::assignSessionAppType(session, meta);
    EXPECT_EQ(session.applicationType, 20);
    session.applicationType = 80;
    AssemblerDatabase::assignSessionAppType(session, meta);
    EXPECT_EQ(session.applicationType, 80);
}

TEST_F(AssemblerDbTest, WipesOverwriteInPlaceAndKeepIds)
{
    open();
    writeSession(2, 2);
    Written w = writeSession(5, 3);
    std::vector<Meta> batch;
    for (char const* key : {"ip.src", "ip.dst", "time", "other"}) {
        batch.emplace_back(0, key, w.session.id);
        batch.back().setValue(std::uint32_t(0x01020304));
    }
    // Give the session four named items of its own after its numbered ones.
    Session s = w.session;
    s.metaId1 = db->write(batch);
    s.metaId2 = s.metaId1 + batch.size() - 1;
    db->write(w.session.id, s);

    EXPECT_GT(db->wipeSessionMeta(w.session.id, "ip.src, ,ip.dst", "x"), 0);
    SessionData got;
    std::vector<Meta> meta;
    ASSERT_EQ(db->readSession(w.session.id, got, meta), 4u);
    std::vector<Meta> before = batch;
    for (std::size_t i = 0; i < meta.size(); ++i) {
        bool const wiped = i < 2;
        EXPECT_EQ(meta[i].getValue() == before[i].getValue(), !wiped) << meta[i].getType();
    }
    // An empty list wipes everything but the protected keys ("time" here).
    db->wipeSessionMeta(w.session.id, "", "");
    ASSERT_EQ(db->readSession(w.session.id, got, meta), 4u);
    EXPECT_TRUE(meta[2].getValue() == before[2].getValue());
    EXPECT_FALSE(meta[3].getValue() == before[3].getValue());

    // Payload-only wipe with the default pattern: NUL payload, headers kept.
    EXPECT_EQ(db->wipeSessionPackets(w.session.id, true, ""), int(3 * ASSEMBLER_PAYLOAD));
    std::deque<PacketData> packets;
    ASSERT_EQ(db->readFullSession(w.session.id, 0, got, packets), 1u);
    ASSERT_EQ(packets.size(), 3u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::vector<std::uint8_t> data(packets[i].getData(), packets[i].getData() + packets[i].getDataSize());
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 14, w.packets[i].begin()));
        EXPECT_TRUE(std::all_of(data.begin() + 14, data.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// ---- repair at open

// One of meta and session empty while the other holds data (a volume that did not mount): the
// open fails, naming the data reset, and no file changes.
TEST_F(AssemblerDbTest, OneEmptyDatabaseRefusesOpenAndKeepsData)
{
    open();
    for (int i = 0; i < 4; ++i)
        writeSession(2, 1);
    db->close();
    std::filesystem::remove_all(tmp.sub("m"));
    auto const before = fileContents(tmp.path());
    LogCapture log;
    db = std::make_unique<AssemblerDatabase>();
    try {
        db->open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), false);
        FAIL() << "opened with the meta database missing";
    } catch (Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("perform a data reset"), std::string::npos);
        EXPECT_EQ(e.code(), 1);
    }
    EXPECT_TRUE(db->isOpenFailure());
    EXPECT_FALSE(db->isOpen());
    auto after = fileContents(tmp.path());
    for (auto const& [path, bytes] : before)
        EXPECT_EQ(after[path], bytes) << path;
}

// Fix mode: sessions that name packets beyond the packet database keep their meta but lose the
// packet reference; chain validation then finds nothing more to correct.
TEST_F(AssemblerDbTest, SessionsBeyondPacketsAreFixedAtOpen)
{
    open();
    writeSession(2, 2);
    writeSession(2, 0);
    Written w3 = writeSession(2, 1);
    for (std::uint64_t id : {4u, 5u}) {
        Session s;
        s.zeroize();
        s.metaId1 = nextAssemblerId(db->lastMetaNumber());
        std::vector<Meta> m{Meta(0, "k0", id)};
        db->write(m);
        s.metaId2 = s.metaId1;
        s.firstPacketId = db->lastPacketNumber() + 10 * id;
        s.packetCount = 3;
        EXPECT_EQ(db->write(s), id);
    }
    LogCapture log;
    reopen();
    EXPECT_TRUE(db->isOpen());
    EXPECT_FALSE(db->isSessionDbTrimmed());
    EXPECT_EQ(readSessionRecord(4).firstPacketId, 0u);
    EXPECT_EQ(readSessionRecord(5).firstPacketId, 0u);
    EXPECT_EQ(readSessionRecord(5).metaId1, db->lastMetaNumber() - 1);
    EXPECT_EQ(readSessionRecord(3).firstPacketId, w3.session.firstPacketId);
    EXPECT_EQ(readSessionRecord(2).firstPacketId, 0u);
    EXPECT_TRUE(log.contains("Database", "Fixed sessions from 4 to 5 whose packets are no longer valid (last valid "
                                         "packet id is 3)"));
}

// Chain validation on its own: a session beyond the packet end loses its packet figures, and a
// packet whose next link points past the last packet is terminated; a link to the last packet
// itself stays.
TEST_F(AssemblerDbTest, ValidateChainsTerminatesDanglingLinks)
{
    open();
    writeSession(1, 2);
    std::deque<PacketRecord> packets{makeAssemblerPacket(0, 4, 0), makeAssemblerPacket(3, 99, 0)};
    db->getPacketDatabase().write(packets.begin(), packets.end());
    Session s;
    s.zeroize();
    s.metaId1 = s.metaId2 = 1;
    s.firstPacketId = 3;
    db->write(s);
    s.firstPacketId = 40;
    s.payloadSize = 5;
    s.dataSize = 6;
    s.packetCount = 7;
    std::uint64_t const beyond = db->write(s);

    LogCapture log;
    db->validateChains();
    Session fixed = readSessionRecord(beyond);
    EXPECT_EQ(fixed.firstPacketId, 0u);
    EXPECT_EQ(fixed.payloadSize + fixed.dataSize + fixed.packetCount, 0u);
    EXPECT_TRUE(log.contains("Database", "Found truncated packet for session " + std::to_string(beyond)));

    PacketData p;
    ASSERT_EQ(db->read(4, p), 1u);
    EXPECT_EQ(p.getSessionNextId(), 0u); // 99 is beyond the last packet
    ASSERT_EQ(db->read(3, p), 1u);
    EXPECT_EQ(p.getSessionNextId(), 4u); // names the last packet: left alone
    EXPECT_TRUE(log.contains("Packets", "Checked 4 packets and fixed 1 packet links to terminate properly"));
}

TEST_F(AssemblerDbTest, InvalidMetaRangeFailsChainValidation)
{
    open();
    writeSession(2, 1);
    Session s;
    s.zeroize();
    s.metaId1 = 2;
    s.metaId2 = 50;
    std::uint64_t const id = db->write(s);
    try {
        db->validateChains();
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()), "Session " + std::to_string(id) + " has an invalid meta range 2 50");
    }
}

// Only the newest store file is checked, chosen by the number in its name.
TEST_F(AssemblerDbTest, NewestFileCheckSkipsClosedAndEmptyFiles)
{
    open();
    writeSession(2, 1);
    db->close();
    std::filesystem::create_directories(tmp.sub("s2"));
    std::ofstream(tmp.sub("s2") + "/session-000000099.ztsdb").close(); // empty: not verified
    LogCapture log;
    AssemblerDatabase check;
    check.verifyLastObjectFile(hotDirs(tmp, "s;s2"), "*.ztsdb");
    check.verifyLastObjectFile(hotDirs(tmp, "s"), "*.ztsdb"); // closed properly: not scanned
    for (auto const& e : log.entries())
        EXPECT_EQ(e.text.find("was not closed properly"), std::string::npos) << e.text;
}

// A writer killed without closing: the next open reports the newest session and meta files as not
// closed, verifies them, and every flushed session reads back whole.
TEST_F(AssemblerDbTest, KilledWriterReopensWithFlushedData)
{
    ZT_SKIP_THREADED_CHILD_UNDER_TSAN();
    constexpr int SESSIONS = 30;
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            open();
            for (int i = 0; i < SESSIONS; ++i)
                writeSession(3, 2, i);
            db->flush();
            // An unflushed tail, so the newest files are open when the process dies.
            for (int i = 0; i < 5; ++i)
                writeSession(3, 2, i);
        } catch (...) {
            ::_exit(1);
        }
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    int const status = test::ChildProcess(child).waitFor(60);
    ASSERT_NE(status, -1) << "the writer hung";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The kernel may drop a killed process's file locks a moment after it is reaped.
    for (char const* file : {"s/session-000000001.ztsdb", "m/meta-000000001.ztmdb"})
        EXPECT_TRUE(waitUntilUnlocked(tmp.sub(file))) << file;

    LogCapture log;
    open();
    EXPECT_TRUE(log.contains("Database", "session-000000001.ztsdb was not closed properly.  Verifying integrity."));
    EXPECT_TRUE(log.contains("Database", "meta-000000001.ztmdb was not closed properly.  Verifying integrity."));
    ASSERT_GE(db->totalSessions(), std::uint64_t(SESSIONS));
    for (std::uint64_t id = 1; id <= SESSIONS; ++id) {
        SessionData session;
        std::vector<Meta> meta;
        std::deque<PacketData> packets;
        ASSERT_EQ(db->readSession(id, 0, session, meta, packets), 1u);
        EXPECT_EQ(meta.size(), 3u);
        EXPECT_EQ(packets.size(), 2u);
        EXPECT_EQ(session.flags & (Session::INCOMPLETE | Session::TERMINATED), 0u);
    }
}

// Meta far ahead of the sessions (the session volume lost its newest files): the trim would touch
// eleven meta files (cut one, delete ten), so the open fails naming the files and no store file
// changes.
TEST_F(AssemblerDbTest, TrimOverTenFilesIsRefusedAndChangesNothing)
{
    open();
    writeSession(2, 1);
    db->close();
    // Meta alone, past the repair: each first append after an open starts a new file.
    for (int round = 0; round < 11; ++round) {
        MetaDatabase meta;
        meta.setFlags(db->getMetaFlags());
        ASSERT_TRUE(meta.open(hotDirs(tmp, "m"), MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION));
        std::vector<Meta> extra{Meta(0, "k1", 99), Meta(0, "k2", 99)};
        meta.write(extra.begin(), extra.end());
    }
    auto const before = fileContents(tmp.path());
    db = std::make_unique<AssemblerDatabase>();
    try {
        db->open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), false);
        FAIL() << "trimmed eleven files";
    } catch (ObjectStoreError const& e) {
        EXPECT_EQ(e.code(), 139);
        EXPECT_EQ(e.module(), "meta");
        EXPECT_NE(std::string(e.what()).find("deleting 10 meta db files"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("manually delete meta files 3 through 12"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(db->isOpenFailure());
    auto after = fileContents(tmp.path());
    for (auto const& [path, bytes] : before)
        EXPECT_EQ(after[path], bytes) << path;
}

// A store file leaving a database reaches the one truncation listener with the database's name.
TEST_F(AssemblerDbTest, RemovedFilesReachTheTruncationCallback)
{
    open();
    for (int round = 0; round < 3; ++round) {
        writeSession(2, 1);
        reopen();
    }
    std::vector<std::pair<std::string, std::string>> events;
    db->setTruncCallback([&](std::string const& kind, std::string const& path, std::uint64_t, std::uint64_t,
                             std::uint64_t, std::uint64_t) { events.emplace_back(kind, path); });
    db->getSessionDatabase().removeOldestFile(tier::Hot);
    db->getMetaDatabase().removeOldestFile(tier::Hot);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "session");
    EXPECT_NE(events[0].second.find("session-000000001.ztsdb"), std::string::npos) << events[0].second;
    EXPECT_EQ(events[1].first, "meta");
    EXPECT_NE(events[1].second.find("meta-000000001.ztmdb"), std::string::npos) << events[1].second;
}

// Ageing out by creation time removes the oldest files of each database but always keeps the
// newest, reporting each removed file; a time before every file removes nothing.
TEST_F(AssemblerDbTest, RemovingFilesOlderThanKeepsTheNewest)
{
    open();
    for (int round = 0; round < 3; ++round) {
        writeSession(2, 1);
        reopen();
    }
    std::vector<std::string> events;
    db->setTruncCallback([&](std::string const& kind, std::string const&, std::uint64_t, std::uint64_t,
                             std::uint64_t, std::uint64_t) { events.push_back(kind); });
    auto const past = boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1));
    EXPECT_EQ(db->removePacketFilesOlderThan(past), 0u);
    EXPECT_EQ(db->removeMetaFilesOlderThan(past), 0u);
    EXPECT_EQ(db->removeSessionFilesOlderThan(past), 0u);
    EXPECT_TRUE(events.empty());

    auto const future = boost::posix_time::second_clock::universal_time() + boost::posix_time::hours(24);
    EXPECT_EQ(db->removePacketFilesOlderThan(future), 2u);
    EXPECT_EQ(db->removeMetaFilesOlderThan(future), 2u);
    EXPECT_EQ(db->removeSessionFilesOlderThan(future), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"packet", "packet", "meta", "meta", "session", "session"}));
    EXPECT_EQ(db->firstSessionNumber(), 3u);
    EXPECT_EQ(db->firstMetaNumber(), 5u);
    EXPECT_EQ(db->firstPacketNumber(), 3u);
    SessionData session;
    std::vector<Meta> meta;
    std::deque<PacketData> packets;
    ASSERT_EQ(db->readSession(3, 0, session, meta, packets), 1u);
    EXPECT_EQ(meta.size(), 2u);
    EXPECT_EQ(packets.size(), 1u);
}

// One writer appends whole sessions while four readers read the ones already written; each read
// sees a whole session. Meant to run under ThreadSanitizer as well.
TEST_F(AssemblerDbTest, OneWriterFourReaders)
{
    open();
    writeSession(2, 2);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            std::uint64_t n = r;
            while (!done.load()) {
                std::uint64_t const last = db->lastSessionNumber();
                if (last < 2)
                    continue;
                std::uint64_t const id = 1 + (n++ * 7) % (last - 1);
                SessionData session;
                std::vector<Meta> meta;
                std::deque<PacketData> packets;
                if (db->readSession(id, 0, session, meta, packets) != 1 ||
                    meta.size() != session.metaId2 - session.metaId1 + 1 || packets.size() != session.packetCount)
                    ++failures;
                std::vector<SessionData> range;
                db->readSession(1, last - 1, range);
                if (range.size() != last - 1)
                    ++failures;
            }
        });
    for (std::uint32_t i = 0; i < 150; ++i)
        writeSession(1 + i % 4, 1 + i % 3, i);
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
