#include "ZtData/Database/PacketDatabase.h"

#include "DbTestFactory.h"
#include "support/TestSupport.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

using namespace zt;
using zt::test::DbTempDir;
using zt::test::hotDirs;

namespace {

constexpr std::uint32_t PACKET_DB_BASE_TIME = 1700000000;

PacketData makeDatabasePacket(std::uint64_t n)
{
    PacketData packet;
    std::vector<std::uint8_t> data(n % 97 + 14);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3 + n);
    packet.setData(data.data(), data.size(), true);
    // Two packets per second, in time order.
    packet.setTimestamp(PACKET_DB_BASE_TIME + static_cast<std::uint32_t>(n / 2), static_cast<std::uint32_t>(n % 2) * 500000);
    packet.setSessionPrevId(n > 1 ? n - 1 : 0);
    packet.setSessionNextId(n + 1);
    packet.setMedium(1);
    return packet;
}

void expectSamePacket(PacketData const& got, PacketData const& want, std::uint64_t id, bool pcap)
{
    EXPECT_EQ(got.getId(), id);
    ASSERT_EQ(got.getDataSize(), want.getDataSize()) << id;
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(got.getData()), got.getDataSize()),
              std::string(reinterpret_cast<char const*>(want.getData()), want.getDataSize()))
        << id;
    EXPECT_EQ(got.getTimestamp().tv_sec, want.getTimestamp().tv_sec) << id;
    EXPECT_EQ(got.getTimestamp().tv_usec, want.getTimestamp().tv_usec) << id;
    if (!pcap) {
        EXPECT_EQ(got.getSessionPrevId(), want.getSessionPrevId()) << id;
        EXPECT_EQ(got.getSessionNextId(), want.getSessionNextId()) << id;
    }
}

std::vector<std::string> packetStoreFiles(std::string const& dir)
{
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir)) {
        auto ext = e.path().extension().string();
        if (ext == ".ztpdb" || ext == ".pcapng")
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Packets appended over three open/close rounds, the store kind switched between them: each
// round starts a file of the kind chosen then, older files stay readable as their own kind, and
// every packet reads back by id, singly and by range, after a final reopen.
TEST(PacketDatabase, RoundTripOverKindsAndReopens)
{
    DbTempDir tmp;
    bool const kinds[] = {false, true, false}; // native, pcapng, native again
    std::vector<PacketData> written;
    for (bool pcap : kinds) {
        PacketDatabase db;
        db.setPCap(pcap);
        ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
        std::deque<PacketData> batch;
        for (int i = 0; i < 25; ++i)
            batch.push_back(makeDatabasePacket(written.size() + batch.size() + 1));
        EXPECT_EQ(db.write(batch.begin(), batch.end()), written.size() + 1);
        written.insert(written.end(), batch.begin(), batch.end());
        db.close();
    }
    EXPECT_EQ(packetStoreFiles(tmp.sub("p")),
              (std::vector<std::string>{"packet-000000001.ztpdb", "packet-000000002.pcapng", "packet-000000003.ztpdb"}));
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("p/packet-000000002.pcapngindex")));

    PacketDatabase db;
    ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
    ASSERT_EQ(db.lastObjectNumber(), written.size() + 1);
    for (std::uint64_t id = 1; id <= written.size(); ++id) {
        PacketData packet;
        ASSERT_EQ(db.read(id, packet), 1u) << id;
        expectSamePacket(packet, written[id - 1], id, id > 25 && id <= 50);
    }
    std::deque<PacketData> range;
    EXPECT_EQ(db.read(20, 40, range), 40u); // crosses both file boundaries
    ASSERT_EQ(range.size(), 40u);
    for (std::size_t i = 0; i < range.size(); ++i)
        expectSamePacket(range[i], written[19 + i], 20 + i, 20 + i > 25 && 20 + i <= 50);

    PacketData missing;
    EXPECT_EQ(db.read(1000, missing), 0u);
    EXPECT_EQ(missing.getId(), 1000u);

    if (File("/usr/bin/capinfos").exists()) {
        std::string const env = "HOME=" + tmp.path() + " XDG_CONFIG_HOME=" + tmp.path() + " ";
        std::string const path = tmp.sub("p/packet-000000002.pcapng");
        EXPECT_EQ(zt::test::runCommand(env + "capinfos -T -r -c " + path + " 2>/dev/null"), path + "\t25\n");
    }
}

// Time range and the positions by time, over two files.
TEST(PacketDatabase, TimeLookups)
{
    DbTempDir tmp;
    PacketDatabase db;
    std::int64_t first = -1, last = -1;
    std::uint64_t id = 99;
    ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
    EXPECT_FALSE(db.getTimeRange(first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(db.getLowerBoundPacketPositionByTime(timeval32{PACKET_DB_BASE_TIME, 0}, id));
    EXPECT_EQ(id, 0u);
    db.close();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
        std::deque<PacketData> batch;
        for (std::uint64_t n = round * 20 + 1; n <= std::uint64_t(round * 20 + 20); ++n)
            batch.push_back(makeDatabasePacket(n));
        db.write(batch.begin(), batch.end());
        db.close();
    }
    ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
    ASSERT_TRUE(db.getTimeRange(first, last));
    EXPECT_EQ(first, PACKET_DB_BASE_TIME);      // packet 1
    EXPECT_EQ(last, PACKET_DB_BASE_TIME + 20);  // packet 40

    struct Case {
        timeval32 time;
        bool upper;
        std::uint64_t id;
    };
    // Packet n has the time BASE_TIME + n/2 s (+0.5 s for odd n).
    Case const cases[] = {
        {{PACKET_DB_BASE_TIME + 5, 0}, false, 10},      // first packet not earlier: exact hit
        {{PACKET_DB_BASE_TIME + 5, 0}, true, 11},       // first packet later
        {{PACKET_DB_BASE_TIME + 12, 0}, false, 24},     // in the second file
        {{PACKET_DB_BASE_TIME + 100, 0}, false, 41},    // later than all: one past the last id
        {{PACKET_DB_BASE_TIME - 100, 0}, true, 1},      // earlier than all: the oldest file's first id
        {{PACKET_DB_BASE_TIME + 10, 250000}, false, 21}, // between the files' packets
    };
    for (auto const& c : cases) {
        std::uint64_t found = 0;
        bool const ok = c.upper ? db.getUpperBoundPacketPositionByTime(c.time, found)
                                : db.getLowerBoundPacketPositionByTime(c.time, found);
        EXPECT_TRUE(ok);
        EXPECT_EQ(found, c.id) << c.time.tv_sec << "." << c.time.tv_usec << (c.upper ? " upper" : " lower");
    }
}

// Index offsets of 4 bytes only when the file's maximum size and compression allow.
TEST(PacketDatabase, FactoryIndexFlagsAndExistingFile)
{
    DbTempDir tmp;
    PacketDatabaseFactory factory(PacketDatabase::MAGIC, PacketDatabase::VERSION);
    struct Case {
        std::uint64_t maxSize;
        std::uint32_t flags;
        std::uint32_t indexFlags;
    };
    Case const cases[] = {
        {0xDFFFFFFFull, 0, 1},                                   // largest size with 4-byte offsets
        {0xE0000000ull, 0, 0},                                   // one more: 8-byte offsets
        {1000, ObjectStoreFlags::BLOCK_COMPRESS_ZSTD, 0},        // block compression: 8-byte offsets
    };
    for (auto const& c : cases) {
        auto reader = factory.createStore(File(tmp.sub("x.ztpdb")), c.flags, c.maxSize);
        EXPECT_EQ(reader->store.getIndexFlags(), c.indexFlags) << c.maxSize;
        EXPECT_EQ(reader->version, 8u);
    }
    File const path(tmp.sub("packet-000000001.ztpdb"));
    {
        auto reader = factory.create(path, 0, 1, 1 << 20);
        PacketData packet = makeDatabasePacket(1);
        std::vector<PacketData> one{packet};
        reader->store.write(one.begin(), one.end());
        reader->store.close(0);
    }
    try {
        factory.create(path, 0, 1, 1 << 20);
        FAIL() << "no error";
    } catch (std::exception const& e) {
        EXPECT_NE(std::string(e.what()).find("ERROR: New object store exists when it shouldn't - " +
                                             path.getPathnameString()),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(std::filesystem::file_size(path.getPathnameString()) > 0, true);
    auto reopened = factory.open(path, ObjectStoreFlags::OPEN_READ_ONLY);
    EXPECT_EQ(reopened->store.total(), 1u);
    EXPECT_EQ(reopened->header.startingId, 1u);
}

// The removal hook reports the packet file leaving with its id range and reference 0.
TEST(PacketDatabase, RemovalReportsTruncation)
{
    DbTempDir tmp;
    PacketDatabase db;
    std::vector<std::string> events;
    db.setTruncEventHandler([&](std::string const& kind, std::string const& path, std::uint64_t, std::uint64_t first,
                                std::uint64_t last, std::uint64_t reference) {
        events.push_back(kind + " " + std::filesystem::path(path).filename().string() + " " + std::to_string(first) +
                         "-" + std::to_string(last) + " " + std::to_string(reference));
    });
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
        std::deque<PacketData> batch{makeDatabasePacket(1), makeDatabasePacket(2), makeDatabasePacket(3)};
        db.write(batch.begin(), batch.end());
        db.close();
    }
    ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
    db.removeOldestFile(tier::Hot);
    EXPECT_EQ(events, (std::vector<std::string>{"packet packet-000000001.ztpdb 1-3 0"}));
}

// Trimming a packet database of either store kind: the file holding the point keeps the packets
// before it, later files go (each reported, each leaving a recovery copy), the database closes,
// and after a reopen the ids end at the point and the packets before it read back unchanged.
TEST(PacketDatabase, TrimOverStoreKinds)
{
    struct Case {
        bool pcap;
        std::uint64_t point;
        char const* ext;
    };
    Case const cases[] = {
        {false, 15, "ztpdb"},  // inside file 2
        {false, 11, "ztpdb"},  // file 2's first packet: nothing of it is kept
        {true, 15, "pcapng"},  // the same in pcapng files
        {true, 11, "pcapng"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " at " + std::to_string(c.point));
        DbTempDir tmp;
        std::vector<PacketData> written;
        for (int round = 0; round < 3; ++round) { // files 1-3: packets 1-10, 11-20, 21-30
            PacketDatabase db;
            db.setPCap(c.pcap);
            ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
            std::deque<PacketData> batch;
            for (int i = 0; i < 10; ++i)
                batch.push_back(makeDatabasePacket(written.size() + batch.size() + 1));
            db.write(batch.begin(), batch.end());
            written.insert(written.end(), batch.begin(), batch.end());
            db.close();
        }
        PacketDatabase db;
        db.setPCap(c.pcap);
        std::vector<std::string> removed;
        db.setTruncEventHandler([&](std::string const&, std::string const& path, std::uint64_t, std::uint64_t first,
                                    std::uint64_t last, std::uint64_t) {
            removed.push_back(std::filesystem::path(path).filename().string() + " " + std::to_string(first) + "-" +
                              std::to_string(last));
        });
        ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
        db.trim(c.point);
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(removed, std::vector<std::string>{"packet-000000003." + std::string(c.ext) + " 21-30"});
        EXPECT_FALSE(std::filesystem::exists(tmp.sub("p/packet-000000003." + std::string(c.ext))));
        EXPECT_TRUE(std::filesystem::exists(tmp.sub("p/packet-000000003." + std::string(c.ext) + "recovery")));

        ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
        EXPECT_EQ(db.lastObjectNumber(), c.point);
        for (std::uint64_t id = 1; id < c.point; ++id) {
            PacketData packet;
            ASSERT_EQ(db.read(id, packet), 1u) << id;
            expectSamePacket(packet, written[id - 1], id, c.pcap);
        }
        PacketData gone;
        EXPECT_EQ(db.read(c.point, gone), 0u);
        // The next packet continues the ids from the point.
        std::deque<PacketData> next{makeDatabasePacket(99)};
        EXPECT_EQ(db.write(next.begin(), next.end()), c.point);
    }
}

// Packet reads pass the shared throttle once per call; the base throttle never pauses.
TEST(PacketDatabase, ReadsPassTheThrottle)
{
    struct Counting : Throttle {
        std::uint64_t throttle() override
        {
            ++calls;
            return 0;
        }
        int calls = 0;
    };
    EXPECT_EQ(Throttle().throttle(), 0u);
    DbTempDir tmp;
    PacketDatabase db;
    ASSERT_TRUE(db.open(hotDirs(tmp, "p")));
    std::deque<PacketData> batch;
    for (int i = 0; i < 5; ++i)
        batch.push_back(makeDatabasePacket(i + 1));
    db.write(batch.begin(), batch.end());
    auto counting = std::make_shared<Counting>();
    std::shared_ptr<Throttle> throttle = counting;
    db.setThrottle(throttle);
    PacketData packet;
    EXPECT_EQ(db.read(2, packet), 1u);
    std::deque<PacketData> range;
    EXPECT_EQ(db.read(1, 5, range), 5u);
    EXPECT_EQ(counting->calls, 2);
}
