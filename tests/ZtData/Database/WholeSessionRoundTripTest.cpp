// Whole sessions (meta items, the session record and its packet chain) written through the
// assembler database over many rolled store files, read back after a reopen, and the files
// themselves read by independent readers (Python, capinfos, tshark).

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Database/MetaDatabaseImpl.h"
#include "ZtData/Database/PacketRecord.h"
#include "ZtData/Database/SessionDatabaseImpl.h"

#include "DbTestFactory.h"
#include "support/TestSupport.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zt;
using zt::test::DbTempDir;
using zt::test::hotDirs;

namespace {

constexpr std::uint32_t ROUND_TRIP_BASE_TIME = 1700000000;
constexpr std::uint16_t PACKET_ALERT = 0x10;

struct WrittenPacket {
    std::vector<std::uint8_t> data;
    std::uint64_t prev = 0, next = 0;
    std::uint32_t seconds = 0, micros = 0;
    std::uint16_t flags = 0;
};

struct WrittenSession {
    Session record; // with its id
    std::vector<Meta> meta;
    std::uint16_t service = 0; // value of the first "service" item, 0 when none
};

// What a run of sessions put into the three databases, indexed by id (index 0 unused).
struct Expected {
    std::vector<WrittenSession> sessions{1};
    std::vector<WrittenPacket> packets{1};
    std::vector<std::uint64_t> metaSession{0};
    std::vector<std::int64_t> metaTime{0}; // value of a "time" item, 0 for other keys

    std::uint64_t lastSessionId() const { return sessions.size() - 1; }
};

std::uint64_t nextRoundTripId(std::uint64_t lastObjectNumber) { return lastObjectNumber ? lastObjectNumber : 1; }

// Writes sessions as the storage stages do: ids predicted from the databases' next numbers,
// packets first, then the meta, then the session record naming both.
class SessionWriter {
public:
    explicit SessionWriter(Expected& expected, std::uint32_t seed = 20240611) : _expected(expected), _random(seed) {}

    void write(AssemblerDatabase& db, std::uint32_t packetSizeMin = 40, std::uint32_t packetSizeMax = 400)
    {
        WrittenSession w;
        std::uint64_t const sessionId = nextRoundTripId(db.lastSessionNumber());
        std::uint64_t const packet1 = nextRoundTripId(db.lastPacketNumber());
        std::uint64_t const meta1 = nextRoundTripId(db.lastMetaNumber());
        ASSERT_EQ(sessionId, _expected.sessions.size());
        ASSERT_EQ(packet1, _expected.packets.size());
        ASSERT_EQ(meta1, _expected.metaSession.size());
        std::uint32_t const seconds = ROUND_TRIP_BASE_TIME + static_cast<std::uint32_t>(sessionId);

        std::uint32_t const packetCount = pick(1, 5);
        std::deque<PacketRecord> packets;
        std::uint32_t payload = 0, data = 0;
        for (std::uint32_t i = 0; i < packetCount; ++i) {
            WrittenPacket p;
            p.data.resize(pick(packetSizeMin, packetSizeMax));
            for (auto& b : p.data)
                b = static_cast<std::uint8_t>(_random());
            p.prev = i ? packet1 + i - 1 : 0;
            p.next = i + 1 < packetCount ? packet1 + i + 1 : 0;
            p.seconds = seconds;
            p.micros = i * 1000;
            p.flags = i > 0 && i + 1 == packetCount && pick(0, 7) == 0 ? PACKET_ALERT : 0;
            PacketRecord record;
            record.setData(p.data.data(), p.data.size(), true);
            record.setPayloadOffsetAndSize(14);
            record.setTimestamp(p.seconds, p.micros);
            record.setSessionPrevId(p.prev);
            record.setSessionNextId(p.next);
            record.setFlags(p.flags);
            record.setMedium(1);
            payload += record.getPayloadSize();
            data += record.getDataSize();
            packets.push_back(record);
            _expected.packets.push_back(std::move(p));
        }
        ASSERT_EQ(db.getPacketDatabase().write(packets.begin(), packets.end()), packet1);

        std::uint32_t const metaCount = pick(1, 20);
        for (std::uint32_t i = 0; i < metaCount; ++i) {
            std::uint64_t const id = meta1 + i;
            std::int64_t time = 0;
            Meta m;
            switch (i == 0 ? 0 : pick(1, 4)) {
            case 0:
                m = Meta(id, "time", sessionId);
                m.setTime(seconds);
                time = seconds;
                break;
            case 1:
                m = Meta(id, "ip.src", sessionId);
                m.setValue(static_cast<std::uint32_t>(_random()));
                break;
            case 2: {
                m = Meta(id, "alias.host", sessionId);
                std::string host(pick(1, 60), 'a');
                for (auto& c : host)
                    c = static_cast<char>('a' + _random() % 26);
                m.setValue(host, ztText);
                break;
            }
            case 3:
                m = Meta(id, "service", sessionId);
                m.setValue(static_cast<std::uint16_t>(pick(0, 1) ? 80 : 443));
                if (w.service == 0)
                    w.service = m.getValue().getUInt16();
                break;
            default:
                m = Meta(id, "payload", sessionId);
                m.setValue(static_cast<std::uint64_t>(_random()) << 20);
                break;
            }
            w.meta.push_back(m);
            _expected.metaSession.push_back(sessionId);
            _expected.metaTime.push_back(time);
        }
        std::vector<Meta> copy = w.meta;
        ASSERT_EQ(db.write(copy), meta1);

        w.record.zeroize();
        w.record.metaId1 = meta1;
        w.record.metaId2 = meta1 + metaCount - 1;
        w.record.firstPacketId = packet1;
        w.record.packetCount = packetCount;
        w.record.payloadSize = payload;
        w.record.dataSize = data;
        std::uint32_t const sides[] = {0, Session::CLIENT_SIDE, Session::SERVER_SIDE};
        w.record.flags = sides[pick(0, 2)];
        ASSERT_EQ(db.write(w.record), sessionId);
        w.record.id = sessionId;
        _expected.sessions.push_back(std::move(w));
    }

private:
    std::uint32_t pick(std::uint32_t low, std::uint32_t high)
    {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(_random);
    }

    Expected& _expected;
    std::mt19937 _random;
};

std::uint32_t crcOf(std::uint8_t const* data, std::size_t size)
{
    return static_cast<std::uint32_t>(::crc32(0, data, static_cast<uInt>(size)));
}

std::pair<char const*, char const*> const NATIVE_STORES[] = {{"p", ".ztpdb"}, {"m", ".ztmdb"}, {"s", ".ztsdb"}};

std::vector<std::string> roundTripStoreFiles(std::string const& dir, std::string const& extension)
{
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == extension)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A whole session read back equals what was written: record, meta in id order, the packet
// chain with its bytes, and the marks a complete chain gives.
void expectSameSession(AssemblerDatabase& db, Expected const& expected, std::uint64_t id)
{
    WrittenSession const& w = expected.sessions[id];
    SessionData session;
    std::vector<Meta> meta;
    std::deque<PacketData> packets;
    ASSERT_EQ(db.readSession(id, 0, session, meta, packets), 1u) << id;
    EXPECT_EQ(session.id, id);
    EXPECT_EQ(session.metaId1, w.record.metaId1) << id;
    EXPECT_EQ(session.metaId2, w.record.metaId2) << id;
    EXPECT_EQ(session.firstPacketId, w.record.firstPacketId) << id;
    EXPECT_EQ(session.packetCount, w.record.packetCount) << id;
    EXPECT_EQ(session.payloadSize, w.record.payloadSize) << id;
    EXPECT_EQ(session.dataSize, w.record.dataSize) << id;
    // A stored side mark decides the sides; without one the join decides them itself.
    if (w.record.flags != 0) {
        EXPECT_EQ(session.flags & (Session::CLIENT_SIDE | Session::SERVER_SIDE), w.record.flags) << id;
    }
    EXPECT_EQ(session.flags & (Session::INCOMPLETE | Session::TERMINATED | AssemblerDatabase::SESSION_PACKETS_REMOVED),
              0u)
        << id;
    EXPECT_EQ(session.applicationType, w.service) << id;

    ASSERT_EQ(meta.size(), w.meta.size()) << id;
    for (std::size_t i = 0; i < meta.size(); ++i) {
        EXPECT_EQ(meta[i].getId(), w.record.metaId1 + i) << id;
        EXPECT_EQ(meta[i].getSession(), id);
        EXPECT_EQ(meta[i].getType(), w.meta[i].getType()) << id;
        EXPECT_TRUE(meta[i].getValue() == w.meta[i].getValue()) << id << " " << meta[i].getType();
    }

    ASSERT_EQ(packets.size(), w.record.packetCount) << id;
    bool alert = false;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        std::uint64_t const packetId = w.record.firstPacketId + i;
        WrittenPacket const& p = expected.packets[packetId];
        EXPECT_EQ(packets[i].getId(), packetId);
        EXPECT_EQ(packets[i].getSessionPrevId(), p.prev) << packetId;
        EXPECT_EQ(packets[i].getSessionNextId(), p.next) << packetId;
        EXPECT_EQ(packets[i].getTimestamp().tv_sec, std::int32_t(p.seconds)) << packetId;
        EXPECT_EQ(packets[i].getTimestamp().tv_usec, std::int32_t(p.micros)) << packetId;
        EXPECT_EQ(packets[i].getFlags(), p.flags) << packetId;
        ASSERT_EQ(packets[i].getDataSize(), p.data.size()) << packetId;
        EXPECT_TRUE(std::equal(p.data.begin(), p.data.end(), packets[i].getData())) << packetId;
        alert = alert || (i > 0 && (p.flags & PACKET_ALERT));
    }
    EXPECT_EQ(bool(session.flags & AssemblerDatabase::SESSION_ALERT), alert) << id;
}

// Reads every store file of the three databases (native packet files) below `root` the way an
// outside tool would, checking headers, record sizes and the manifest beside each file. Output,
// one line each:
//   F <db> <name> <flags> <id1> <id2> <kind fields of the manifest...>
//   S <id> <metaId1> <metaId2> <packetId1> <payloadSize> <dataSize> <packetCount> <flags>
//   P <id> <prev> <next> <size> <payloadPos> <payloadSize> <seconds> <micros> <flags> <crc32>
//   H <name> <serializer version> <base session id> <entries> <keys used>
char const* const STORE_READER = R"PY(
import json, os, struct, sys, zlib
root = open(sys.argv[1]).read()
out = []
def emit(*fields):
    out.append(' '.join(map(str, fields)))
KINDS = {'p': ('ztpdb', 0x704CBAD2, 8, 20, ['time1', 'time2']),
         'm': ('ztmdb', 0x704CBAD5, 10, 20, ['session1', 'session2', 'time1', 'time2']),
         's': ('ztsdb', 0x704CBAD7, 10, 16, ['metaId1', 'metaId2', 'packetId1', 'packetId2'])}
for db, (ext, magic, version, hlen, fields) in sorted(KINDS.items()):
    d = os.path.join(root, db)
    for name in sorted(os.listdir(d)):
        if not name.endswith('.' + ext):
            continue
        path = os.path.join(d, name)
        m = json.load(open(path + '.manifest'))
        assert m['filename'] == name, (name, m)
        assert m['size'] >= os.path.getsize(path), (name, m)
        data = open(path, 'rb').read()
        assert struct.unpack_from('<III', data, 0) == (magic, version, hlen), name
        flags, = struct.unpack_from('<I', data, 20)
        id1, id2 = m['id1'], m['id2']
        count = id2 - id1 + 1
        emit('F', db, name, flags, id1, id2, *[m.get(f, '-') for f in fields])
        if db == 's':
            size, user, start = struct.unpack_from('<IIQ', data, 24)
            assert (size, user, start) == (34, 8, id1), (name, size, user, start)
            assert len(data) == 40 + 34 * count, (name, len(data), count)
            for i in range(count):
                span, meta1, packet1, psize, dsize, pcount, sflags = struct.unpack_from('<HQQIIII', data, 40 + 34 * i)
                emit('S', id1 + i, meta1, meta1 + span, packet1, psize, dsize, pcount, sflags)
        elif db == 'm':
            slen, = struct.unpack_from('<I', data, 32)
            sver, base, n = struct.unpack_from('<HQH', data, 36)
            assert slen == 12 + 19 * n == 19468, (name, slen, n)
            entries = [struct.unpack_from('<H16sB', data, 48 + 19 * k) for k in range(n)]
            used = [e for e in entries if e[0]]
            assert len(set(e[0] for e in used)) == len(used), name
            assert all(e == (0, bytes(16), 0) for e in entries if not e[0]), name
            user, start = struct.unpack_from('<IQ', data, 36 + slen)
            assert (user, start) == (8, id1), (name, user, start)
            emit('H', name, sver, base, n, len(used))
        else:
            index = open(path + 'index', 'rb').read()
            fixed, iflags, fidelity, ihl = struct.unpack_from('<IIHI', index, 0)
            assert (fixed, fidelity, ihl) == (6, 1, 0), (name, fixed, fidelity, ihl)
            width = 4 if iflags & 1 else 8
            assert len(index) == 14 + width * count, (name, len(index), count)
            offsets = struct.unpack_from('<%d%s' % (count, 'I' if width == 4 else 'Q'), index, 14)
            for i, off in enumerate(offsets):
                (length, prev, nxt, medium, tcp, size, seq, ppos, psize, sec, usec,
                 pflags) = struct.unpack_from('<IQQBBHIHHiiH', data, off)
                assert length == size + 38, (name, i, length, size)
                assert ppos + psize <= size, (name, i)
                body = data[off + 42:off + 42 + size]
                assert len(body) == size, (name, i)
                emit('P', id1 + i, prev, nxt, size, ppos, psize, sec, usec, pflags, zlib.crc32(body))
sys.stdout.write('\n'.join(out) + '\n')  # one write: the reader is a pipe
)PY";

struct FileLine {
    std::string db, name;
    std::uint32_t flags = 0;
    std::uint64_t id1 = 0, id2 = 0;
    std::vector<std::string> fields;
};

std::string roundTripField(std::int64_t v) { return std::to_string(v); }

// Checks the Python reader's view of every file against what was written.
void checkStoreFiles(std::string const& root, Expected const& expected, std::size_t openRounds)
{
    std::string const output = zt::test::runPython(STORE_READER, root);
    std::istringstream lines(output);
    std::string line;
    std::map<std::string, std::vector<FileLine>> files;
    std::uint64_t sessionsSeen = 0, packetsSeen = 0;
    std::size_t headers = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "F") {
            FileLine f;
            in >> f.db >> f.name >> f.flags >> f.id1 >> f.id2;
            for (std::string v; in >> v;)
                f.fields.push_back(v);
            files[f.db].push_back(f);
        } else if (tag == "S") {
            std::uint64_t id, meta1, meta2, packet1;
            std::uint32_t payload, data, count, flags;
            in >> id >> meta1 >> meta2 >> packet1 >> payload >> data >> count >> flags;
            ASSERT_LE(id, expected.lastSessionId());
            Session const& s = expected.sessions[id].record;
            EXPECT_EQ(id, ++sessionsSeen);
            EXPECT_EQ(meta1, s.metaId1) << id;
            EXPECT_EQ(meta2, s.metaId2) << id;
            EXPECT_EQ(packet1, s.firstPacketId) << id;
            EXPECT_EQ(payload, s.payloadSize) << id;
            EXPECT_EQ(data, s.dataSize) << id;
            EXPECT_EQ(count, s.packetCount) << id;
            EXPECT_EQ(flags, s.flags) << id;
        } else if (tag == "P") {
            std::uint64_t id, prev, next;
            std::uint32_t size, payloadPos, payloadSize, flags, crc;
            std::int32_t seconds, micros;
            in >> id >> prev >> next >> size >> payloadPos >> payloadSize >> seconds >> micros >> flags >> crc;
            ASSERT_LT(id, expected.packets.size());
            WrittenPacket const& p = expected.packets[id];
            EXPECT_EQ(id, ++packetsSeen);
            EXPECT_EQ(prev, p.prev) << id;
            EXPECT_EQ(next, p.next) << id;
            EXPECT_EQ(size, p.data.size()) << id;
            EXPECT_EQ(payloadPos, 14u) << id;
            EXPECT_EQ(payloadSize, p.data.size() - 14) << id;
            EXPECT_EQ(seconds, std::int32_t(p.seconds)) << id;
            EXPECT_EQ(micros, std::int32_t(p.micros)) << id;
            EXPECT_EQ(flags, p.flags) << id;
            EXPECT_EQ(crc, crcOf(p.data.data(), p.data.size())) << id;
        } else if (tag == "H") {
            std::string name;
            std::uint32_t version, entries, used;
            std::uint64_t base;
            in >> name >> version >> base >> entries >> used;
            EXPECT_EQ(version, 1u) << name;
            EXPECT_EQ(entries, 1024u) << name;
            EXPECT_GE(used, 1u) << name;
            auto const& meta = files["m"];
            ASSERT_FALSE(meta.empty());
            ASSERT_EQ(meta.back().name, name);
            // The base session id is that of the file's first meta item.
            EXPECT_EQ(base, expected.metaSession[meta.back().id1]) << name;
            ++headers;
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(sessionsSeen, expected.lastSessionId());
    EXPECT_EQ(packetsSeen, expected.packets.size() - 1);
    EXPECT_EQ(headers, files["m"].size());

    std::uint64_t const lastIds[] = {expected.packets.size() - 1, expected.metaSession.size() - 1,
                                     expected.lastSessionId()};
    char const* const dbs[] = {"p", "m", "s"};
    for (int k = 0; k < 3; ++k) {
        auto const& list = files[dbs[k]];
        SCOPED_TRACE(dbs[k]);
        ASSERT_GE(list.size(), 3u); // rolled over at least three files
        std::uint64_t next = 1;
        std::size_t groups = 0;
        for (auto const& f : list) {
            EXPECT_EQ(f.id1, next) << f.name; // each file continues where the one before ended
            EXPECT_GE(f.id2, f.id1) << f.name;
            next = f.id2 + 1;
            EXPECT_EQ(f.flags & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG, 0u) << f.name;
            groups += (f.flags & ObjectStoreFlags::NEW_FILE_GROUP) != 0;

            std::vector<std::string> want;
            if (k == 0) {
                std::int64_t t1 = 0, t2 = 0;
                for (std::uint64_t id = f.id1; id <= f.id2; ++id) {
                    std::int64_t const t = expected.packets[id].seconds;
                    t1 = t1 ? std::min(t1, t) : t;
                    t2 = std::max(t2, t);
                }
                want = {roundTripField(t1), roundTripField(t2)};
            } else if (k == 1) {
                std::int64_t t1 = 0, t2 = 0;
                for (std::uint64_t id = f.id1; id <= f.id2; ++id)
                    if (std::int64_t const t = expected.metaTime[id]; t > 0) {
                        t1 = t1 ? std::min(t1, t) : t;
                        t2 = std::max(t2, t);
                    }
                want = {roundTripField(std::int64_t(expected.metaSession[f.id1])),
                        roundTripField(std::int64_t(expected.metaSession[f.id2])), t1 ? roundTripField(t1) : "-",
                        t1 ? roundTripField(t2) : "-"};
            } else {
                Session const& first = expected.sessions[f.id1].record;
                Session const& last = expected.sessions[f.id2].record;
                want = {roundTripField(std::int64_t(first.metaId1)), roundTripField(std::int64_t(last.metaId2)),
                        roundTripField(std::int64_t(first.firstPacketId)), roundTripField(std::int64_t(last.firstPacketId))};
            }
            EXPECT_EQ(f.fields, want) << f.name;
        }
        EXPECT_EQ(next, lastIds[k] + 1);
        // The first file of each open carries the group mark; size rolls do not.
        EXPECT_EQ(groups, openRounds);
    }
}

class WholeSessionRoundTrip : public ::testing::Test {
protected:
    std::unique_ptr<AssemblerDatabase> openDb(bool pcap = false)
    {
        auto db = std::make_unique<AssemblerDatabase>();
        db->setMaxFileSize(1, 1, 1); // megabytes: packet and meta files roll by size
        db->getPacketDatabase().setPCap(pcap);
        db->open(hotDirs(tmp, "p"), hotDirs(tmp, "m"), hotDirs(tmp, "s"), false);
        EXPECT_TRUE(db->isOpen());
        EXPECT_FALSE(db->isOpenFailure());
        return db;
    }

    DbTempDir tmp;
    Expected expected;
};

} // namespace

// 10,000 sessions of 1-20 meta items and 1-5 chained packets, written over three opens (each
// open starts a new file group; packet and meta files also roll by size within an open), then
// checked on disk, reopened and read back whole; the first append after the reopen starts a new
// file in every database and the ids go on without a gap.
TEST_F(WholeSessionRoundTrip, TenThousandSessionsOverRolledFiles)
{
    constexpr std::uint64_t SESSIONS = 10000;
    constexpr std::size_t ROUNDS = 3;
    SessionWriter writer(expected);
    for (std::size_t round = 0; round < ROUNDS; ++round) {
        auto db = openDb();
        std::uint64_t const until = SESSIONS * (round + 1) / ROUNDS;
        while (expected.lastSessionId() < until) {
            writer.write(*db);
            if (HasFatalFailure())
                return;
        }
        db->close();
    }

    checkStoreFiles(tmp.path(), expected, ROUNDS);

    auto db = openDb();
    ASSERT_EQ(db->totalSessions(), SESSIONS);
    ASSERT_EQ(db->totalMetas(), expected.metaSession.size() - 1);
    ASSERT_EQ(db->totalPackets(), expected.packets.size() - 1);

    // All session records by one range read: ids, meta and packet ids contiguous from session to
    // session, across every file boundary.
    std::vector<SessionData> all;
    ASSERT_EQ(db->readSession(1, SESSIONS, all), SESSIONS);
    std::uint64_t nextMeta = 1, nextPacket = 1;
    for (std::uint64_t i = 0; i < SESSIONS; ++i) {
        ASSERT_EQ(all[i].id, i + 1);
        ASSERT_EQ(all[i].metaId1, nextMeta) << all[i].id;
        ASSERT_EQ(all[i].firstPacketId, nextPacket) << all[i].id;
        nextMeta = all[i].metaId2 + 1;
        nextPacket += all[i].packetCount;
    }
    EXPECT_EQ(nextMeta, db->lastMetaNumber());
    EXPECT_EQ(nextPacket, db->lastPacketNumber());

    // Sampled whole-session reads, the first and last sessions among them.
    std::mt19937 sample(99);
    std::vector<std::uint64_t> ids{1, SESSIONS / ROUNDS, SESSIONS / ROUNDS + 1, SESSIONS};
    for (int i = 0; i < 1000; ++i)
        ids.push_back(1 + sample() % SESSIONS);
    for (std::uint64_t id : ids) {
        expectSameSession(*db, expected, id);
        if (HasFatalFailure())
            return;
    }

    // The first append after the reopen: a new file in each database, marked as a new group.
    std::map<std::string, std::vector<std::string>> before;
    for (auto const& [dir, ext] : NATIVE_STORES)
        before[dir] = roundTripStoreFiles(tmp.sub(dir), ext);
    writer.write(*db);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(expected.lastSessionId(), SESSIONS + 1);
    expectSameSession(*db, expected, SESSIONS + 1);
    db->close();
    for (auto const& [dir, ext] : NATIVE_STORES) {
        auto after = roundTripStoreFiles(tmp.sub(dir), ext);
        ASSERT_EQ(after.size(), before[dir].size() + 1) << dir;
        EXPECT_TRUE(std::equal(before[dir].begin(), before[dir].end(), after.begin())) << dir;
    }
    checkStoreFiles(tmp.path(), expected, ROUNDS + 1);
}

// pcapng packet files: capinfos and tshark see every frame written with its length and time, an
// independent reader of the blocks finds the same bytes and session links, and whole sessions
// read back through the database carry those bytes.
TEST_F(WholeSessionRoundTrip, PcapngPacketFilesReadByCaptureTools)
{
    if (!std::filesystem::exists("/usr/bin/capinfos") || !std::filesystem::exists("/usr/bin/tshark"))
        GTEST_SKIP() << "capinfos or tshark not installed";
    SessionWriter writer(expected, 7);
    // Two opens, so two files (tshark takes a second to start: one run per file is enough).
    for (int round = 0; round < 2; ++round) {
        auto db = openDb(true);
        for (int i = 0; i < 90; ++i) {
            writer.write(*db, 60, 1500);
            ASSERT_FALSE(HasFatalFailure());
        }
        db->close();
    }
    auto const files = roundTripStoreFiles(tmp.sub("p"), ".pcapng");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(roundTripStoreFiles(tmp.sub("p"), ".ztpdb").empty());

    // capinfos and tshark keep their settings below HOME: point it at the scratch folder.
    std::string const env = "HOME=" + tmp.path() + " XDG_CONFIG_HOME=" + tmp.path() + " ";
    std::uint64_t id = 1;
    for (auto const& name : files) {
        std::string const path = tmp.sub("p/" + name);
        std::string const manifest = zt::test::runPython(
            "import json,sys\nm=json.load(open(open(sys.argv[1]).read()+'.manifest'))\nprint(m['id1'],m['id2'])\n",
            path);
        std::uint64_t id1 = 0, id2 = 0;
        std::istringstream(manifest) >> id1 >> id2;
        ASSERT_EQ(id1, id) << name;
        std::uint64_t const frames = id2 - id1 + 1;

        EXPECT_EQ(zt::test::runCommand(env + "capinfos -T -r -c '" + path + "' 2>/dev/null"),
                  path + "\t" + std::to_string(frames) + "\n");

        std::istringstream shown(zt::test::runCommand(
            env + "tshark -r '" + path + "' -T fields -e frame.cap_len -e frame.len -e frame.time_epoch 2>/dev/null"));
        // Enhanced packet blocks as written: captured bytes, and the packet record option with the
        // session links.
        std::istringstream blocks(zt::test::runPython(R"PY(
import struct, sys, zlib
data = open(open(sys.argv[1]).read(), 'rb').read()
pos = 0
while pos < len(data):
    btype, blen = struct.unpack_from('<II', data, pos)
    if btype == 6:
        ts_hi, ts_lo, cap, orig = struct.unpack_from('<IIII', data, pos + 12)
        body = data[pos + 28:pos + 28 + cap]
        opt = pos + 28 + cap + (-cap % 4)
        code, olen = struct.unpack_from('<HH', data, opt)
        assert (code, olen) == (0xCE02, 28), (code, olen)
        prev, nxt = struct.unpack_from('<QQ', data, opt + 4)
        print(cap, orig, (ts_hi << 32) | ts_lo, prev, nxt, zlib.crc32(body))
    assert struct.unpack_from('<I', data, pos + blen - 4)[0] == blen
    pos += blen
)PY",
                                                      path));
        for (std::uint64_t n = 0; n < frames; ++n, ++id) {
            WrittenPacket const& p = expected.packets[id];
            std::uint32_t capLen = 0, frameLen = 0;
            std::string epoch;
            ASSERT_TRUE(shown >> capLen >> frameLen >> epoch) << name << " frame " << n;
            EXPECT_EQ(capLen, p.data.size()) << id;
            EXPECT_EQ(frameLen, p.data.size()) << id;
            char micros[8];
            std::snprintf(micros, sizeof micros, "%06u", p.micros);
            EXPECT_EQ(epoch.substr(0, epoch.find('.') + 7), std::to_string(p.seconds) + "." + micros) << id;

            std::uint64_t stamp = 0, prev = 0, next = 0;
            std::uint32_t cap = 0, orig = 0, crc = 0;
            ASSERT_TRUE(blocks >> cap >> orig >> stamp >> prev >> next >> crc) << name << " block " << n;
            EXPECT_EQ(cap, p.data.size()) << id;
            EXPECT_EQ(orig, p.data.size()) << id;
            EXPECT_EQ(stamp, std::uint64_t(p.seconds) * 1000000 + p.micros) << id;
            EXPECT_EQ(prev, p.prev) << id;
            EXPECT_EQ(next, p.next) << id;
            EXPECT_EQ(crc, crcOf(p.data.data(), p.data.size())) << id;
        }
        std::string extra;
        EXPECT_FALSE(shown >> extra) << name << " shows more frames than written";
    }
    EXPECT_EQ(id, expected.packets.size());

    auto db = openDb(true);
    for (std::uint64_t s = 1; s <= expected.lastSessionId(); ++s) {
        expectSameSession(*db, expected, s);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// One writer appends whole sessions, rolling packet files as it goes, while four readers do
// range reads (sessions, meta, packets) and list reads by id (sessions and meta) of what is
// already written. Every read returns whole, correctly stamped objects. Also run under
// ThreadSanitizer.
TEST_F(WholeSessionRoundTrip, OneWriterWhileFourReadersReadRangesAndLists)
{
    auto db = openDb();
    SessionWriter writer(expected, 3);
    for (int i = 0; i < 5; ++i)
        writer.write(*db, 800, 1500);
    ASSERT_FALSE(HasFatalFailure());

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<std::uint64_t> reads{0};
    auto check = [&](bool ok) {
        if (!ok)
            ++failures;
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            std::mt19937 random(r);
            // At least one full pass after the writer finished, so the last files are read too.
            for (bool last = false; !last;) {
                last = done.load();
                std::uint64_t const sessions = db->lastSessionNumber() - 1;
                std::uint64_t const first = 1 + random() % sessions;
                std::uint64_t const end = std::min(sessions, first + 20);

                std::vector<SessionData> range;
                check(db->readSession(first, end, range) == end - first + 1);
                for (std::size_t i = 0; i < range.size(); ++i)
                    check(range[i].id == first + i && range[i].metaId2 >= range[i].metaId1);
                if (range.empty())
                    continue;

                std::vector<std::uint64_t> sessionIds{end, first, (first + end) / 2};
                std::vector<SessionData> listed;
                check(db->getSessionDatabase().read(sessionIds.begin(), sessionIds.end(),
                                                    std::back_inserter(listed)) == sessionIds.size());
                for (std::size_t i = 0; i < listed.size(); ++i)
                    check(listed[i].id == sessionIds[i]);

                std::vector<Meta> meta;
                check(db->readMeta(range.front().metaId1, range.back().metaId2, meta) ==
                      range.back().metaId2 - range.front().metaId1 + 1);
                for (std::size_t i = 0; i < meta.size(); ++i)
                    check(meta[i].getId() == range.front().metaId1 + i &&
                          meta[i].getSession() >= first && meta[i].getSession() <= end);

                std::vector<std::uint64_t> metaIds;
                for (auto const& s : range)
                    metaIds.push_back(s.metaId2);
                std::vector<Meta> metaListed;
                check(db->getMetaDatabase().read(metaIds.begin(), metaIds.end(), std::back_inserter(metaListed)) ==
                      metaIds.size());
                for (std::size_t i = 0; i < metaListed.size(); ++i)
                    check(metaListed[i].getId() == metaIds[i] && metaListed[i].getSession() == range[i].id);

                std::uint64_t const packet1 = range.front().firstPacketId;
                std::uint64_t const packet2 = range.back().firstPacketId + range.back().packetCount - 1;
                std::deque<PacketData> packets;
                check(db->readPacket(packet1, packet2, packets) == packet2 - packet1 + 1);
                for (std::size_t i = 0; i < packets.size(); ++i)
                    check(packets[i].getId() == packet1 + i && packets[i].getDataSize() >= 800);
                ++reads;
            }
        });
    for (int i = 0; i < 600; ++i) {
        writer.write(*db, 800, 1500);
        if (HasFatalFailure())
            break;
    }
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_GE(roundTripStoreFiles(tmp.sub("p"), ".ztpdb").size(), 2u); // the writer rolled while they read
}
