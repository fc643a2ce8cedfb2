// The packet write stage on real packet databases: rule dispositions cut packets in place,
// packets with ids reach their collection's database, and the counters say what happened.

#include "PcsTestPools.h"
#include "support/TestSupport.h"
#include "../support/LogCapture.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/PacketWriteWork.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;

constexpr uint32_t HEADER = 14;

struct PacketFields {
    uint64_t id = 1;
    uint8_t collection = 0;
    uint32_t actions = 0;
    uint16_t payload = 100;
    uint16_t appSize = 0;
    uint16_t flags = 0;
    uint32_t medium = PacketData::MEDIUM_ETHERNET;
    uint32_t seconds = 1700000000;
    uint32_t micros = 0;
};

class PacketWriteWorkTest : public ::testing::Test {
protected:
    PacketWriteWorkTest() : _pools(16, 8), _bytes(4096)
    {
        for (size_t i = 0; i < _bytes.size(); ++i) {
            _bytes[i] = static_cast<uint8_t>(i * 13);
        }
        for (char const* name : {"a", "b"}) {
            auto db = std::make_unique<AssemblerDatabase>();
            auto dirs = [&](char const* kind) {
                return DbDirectory::parseLocations(_tmp.file(std::string(name) + kind), "MB", tier::Hot);
            };
            db->open(dirs("packet"), dirs("meta"), dirs("session"), false);
            _collections.push_back(std::make_unique<DataCollection>(name, db.get(), nullptr));
            _map.assign_and_push(name, _collections.back().get());
            _dbs.push_back(std::move(db));
        }
    }

    void startWork(CaptureMode mode, bool writeFlows = false)
    {
        _work = std::make_unique<PacketWriteWork>();
        _work->setManager(&_pools.manager);
        _work->setPipelines(PCS::PACKET_WRITE, PCS::PACKET_EXPORT);
        _work->setCaptureMode(mode);
        _work->setDataCollectionMap(_map);
        _work->setWriteNetFlowPackets(writeFlows);
        _work->setCloseOnStop(false);
        _work->init(&_pools.manager.getState());
        _work->validate();
        _work->start();
    }

    /// Pages of 114 bytes a millisecond apart, over a limit of 100000 bytes a second.
    void runOverALimitOf100000BytesASecond()
    {
        startWork(CaptureMode::NETWORK);
        _work->setPacketBytesPerSecLimit(100000);
        _work->sync();
        for (uint32_t i = 0; i < 6; ++i) {
            run(page({{.id = PacketWriteWork::NO_ID, .payload = 100, .micros = i * 1000}}));
        }
    }

    MemPage* page(std::vector<PacketFields> const& rows)
    {
        std::vector<PcsTestPools::PacketShape> shapes(rows.size(), PcsTestPools::PacketShape{nullptr});
        MemPage* page = _pools.packetPage(shapes);
        for (size_t i = 0; i < rows.size(); ++i) {
            PacketFields const& fields = rows[i];
            PacketData* packet = PcsTestPools::packet(page, static_cast<uint32_t>(i));
            packet->setDataRef(_bytes.data(), HEADER + fields.payload, false);
            packet->setPayloadOffsetAndSize(HEADER);
            packet->setAppSize(fields.appSize);
            packet->setId(fields.id);
            packet->setCollectionHandle(fields.collection);
            packet->setActions(fields.actions);
            packet->setFlags(fields.flags);
            packet->setMedium(fields.medium);
            packet->setTimestamp(fields.seconds, fields.micros);
        }
        return page;
    }

    /// The page worked and given back; returns where the stage sent it.
    uint32_t run(MemPage* page)
    {
        uint32_t const next = _work->work(page);
        EXPECT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page));
        _work->sync();
        return next;
    }

    struct Counters {
        uint64_t packets, bytes, filtered, truncated, processed;
    };
    Counters counters() const
    {
        Counters c{};
        uint32_t pages = 0;
        _work->stats(c.packets, c.bytes, pages);
        _work->statsAppFilter(c.filtered);
        _work->statsAppTruncated(c.truncated);
        _work->statsAppProcessed(c.processed);
        return c;
    }

    std::deque<PacketData> stored(size_t collection)
    {
        std::deque<PacketData> out;
        AssemblerDatabase& db = *_dbs[collection];
        if (db.totalPackets() != 0) {
            db.getPacketDatabase().read(db.firstPacketNumber(),
                                        static_cast<uint32_t>(db.lastPacketNumber() - db.firstPacketNumber()), out);
        }
        return out;
    }

    test::TempDir _tmp;
    PcsTestPools _pools;
    std::vector<uint8_t> _bytes;
    std::vector<std::unique_ptr<AssemblerDatabase>> _dbs;
    std::vector<std::unique_ptr<DataCollection>> _collections;
    DataCollectionMap _map;
    std::unique_ptr<PacketWriteWork> _work;
};

TEST_F(PacketWriteWorkTest, DispositionsCutPacketsAndCountTheirBytes)
{
    struct Case {
        char const* what;
        PacketFields fields;
        CaptureMode mode;
        bool writeFlows;
        uint16_t storedSize; // data bytes the stored packet keeps
        Counters expected;   // packets, bytes, filtered, truncated, processed
    };
    uint16_t const whole = HEADER + 100;
    std::vector<Case> const cases{
        {"a plain packet", {}, CaptureMode::NETWORK, false, whole, {1, whole, 0, 0, whole}},
        {"filter drops the content", {.actions = 0x2}, CaptureMode::NETWORK, false, 0, {1, 0, whole, 0, 0}},
        {"truncate without a value keeps the header only",
         {.actions = 0x200},
         CaptureMode::NETWORK,
         false,
         HEADER,
         {1, 0, 0, 100, whole}},
        {"truncate with a value keeps the application bytes",
         {.actions = 0x200 | 0x800, .appSize = 30},
         CaptureMode::NETWORK,
         false,
         HEADER + 30,
         {1, HEADER + 30, 0, 70, whole}},
        {"filter wins over truncate", {.actions = 0x2 | 0x200}, CaptureMode::NETWORK, false, 0, {1, 0, whole, 0, 0}},
        {"a flow record is stored without bytes",
         {.medium = PacketData::MEDIUM_FLOW},
         CaptureMode::NETWORK,
         false,
         0,
         {1, 0, whole, 0, 0}},
        {"a flow record kept when asked",
         {.medium = PacketData::MEDIUM_FLOW},
         CaptureMode::NETWORK,
         true,
         whole,
         {1, whole, 0, 0, whole}},
        {"a protocol-buffer event is not processed bytes but is written",
         {.flags = 0x1000},
         CaptureMode::LOGS,
         false,
         whole,
         {1, whole, 0, 0, 0}},
        {"the protocol-buffer mark means nothing in network mode",
         {.flags = 0x1000},
         CaptureMode::NETWORK,
         false,
         whole,
         {1, whole, 0, 0, whole}},
        {"a packet without an id is counted but stored nowhere",
         {.id = PacketWriteWork::NO_ID},
         CaptureMode::NETWORK,
         false,
         0,
         {1, whole, 0, 0, whole}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        size_t const before = stored(0).size();
        startWork(c.mode, c.writeFlows);
        PacketFields fields = c.fields;
        if (fields.id != PacketWriteWork::NO_ID) {
            fields.id = std::max<uint64_t>(1, _dbs[0]->lastPacketNumber());
        }
        EXPECT_EQ(run(page({fields})), PCS::PACKET_EXPORT);
        Counters const got = counters();
        EXPECT_EQ(got.packets, c.expected.packets);
        EXPECT_EQ(got.bytes, c.expected.bytes);
        EXPECT_EQ(got.filtered, c.expected.filtered);
        EXPECT_EQ(got.truncated, c.expected.truncated);
        EXPECT_EQ(got.processed, c.expected.processed);
        std::deque<PacketData> const all = stored(0);
        if (fields.id == PacketWriteWork::NO_ID) {
            EXPECT_EQ(all.size(), before);
        } else {
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.back().getDataSize(), c.storedSize);
        }
    }
}

TEST_F(PacketWriteWorkTest, PacketsGoToTheirCollectionInPageOrder)
{
    startWork(CaptureMode::LOGS);
    run(page({{.id = 1, .collection = 1, .payload = 10},
              {.id = 1, .collection = 0, .payload = 20},
              {.id = 2, .collection = 1, .payload = 30},
              {.id = 2, .collection = 0, .payload = 40}}));
    std::deque<PacketData> const a = stored(0);
    std::deque<PacketData> const b = stored(1);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].getPayloadSize(), 20u);
    EXPECT_EQ(a[1].getPayloadSize(), 40u);
    EXPECT_EQ(b[0].getPayloadSize(), 10u);
    EXPECT_EQ(b[1].getPayloadSize(), 30u);
    int64_t first = 0;
    int64_t last = 0;
    _work->statsTime(first, last);
    EXPECT_EQ(first, 1700000000);
    EXPECT_EQ(last, 1700000000);
}

TEST_F(PacketWriteWorkTest, APageWithoutBytesIsPassedOnUntouched)
{
    startWork(CaptureMode::NETWORK);
    MemPage* empty = page({{}, {}});
    for (uint32_t i = 0; i < 2; ++i) {
        PcsTestPools::packet(empty, i)->removeContent();
    }
    EXPECT_EQ(run(empty), PCS::PACKET_EXPORT);
    Counters const got = counters();
    EXPECT_EQ(got.packets, 0u);
    EXPECT_EQ(got.bytes, 0u);
    EXPECT_EQ(_dbs[0]->totalPackets(), 0u);
    int64_t first = 1;
    int64_t last = 1;
    _work->statsTime(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST_F(PacketWriteWorkTest, WithoutALimitTheStageNeverSleepsOrMeasures)
{
    startWork(CaptureMode::NETWORK);
    for (int i = 0; i < 20; ++i) {
        run(page({{.id = PacketWriteWork::NO_ID, .payload = 1000}}));
    }
    uint32_t limited = 1;
    uint32_t current = 1;
    uint32_t maximum = 1;
    _work->statsPerSec(limited, current, maximum);
    EXPECT_EQ(limited, 0u);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(maximum, 0u);
}

// With a limit of 100000 bytes a second in packet time, pages of 114 bytes a millisecond apart
// engage the limiter: the stage sleeps before it passes a page on, and says so once.
TEST_F(PacketWriteWorkTest, ALimitBelowTheRateEngagesTheLimiterAtTheNextSync)
{
    runOverALimitOf100000BytesASecond();
    uint32_t limited = 0;
    uint32_t current = 0;
    uint32_t maximum = 0;
    _work->statsPerSec(limited, current, maximum);
    EXPECT_EQ(limited, 1u);
    EXPECT_GT(maximum, 100000u);
    _work->statsPerSec(limited, current, maximum);
    EXPECT_EQ(limited, 0u);
}

// "resetMax" reached every stage but this one: its maximum kept the old peak.
TEST_F(PacketWriteWorkTest, ResettingTheMaximumClearsItAtOnceAndItGrowsAgainFromThere)
{
    runOverALimitOf100000BytesASecond();
    uint32_t limited = 0;
    uint32_t current = 0;
    uint32_t maximum = 0;
    _work->statsPerSec(limited, current, maximum);
    ASSERT_GT(maximum, 100000u);
    _work->resetMaxStats();
    _work->statsPerSec(limited, current, maximum);
    EXPECT_EQ(maximum, 0u);
    // The next measurement sets the maximum from the current rate, never back to the old peak.
    _work->sync();
    _work->statsPerSec(limited, current, maximum);
    EXPECT_EQ(maximum, current);
}

TEST_F(PacketWriteWorkTest, ConvertTime)
{
    EXPECT_EQ(PacketWriteWork::convertTime(0, true), "1970.01.01.00.00");
    EXPECT_EQ(PacketWriteWork::convertTime(0, false), "-1970-01-01-00-00");
    EXPECT_EQ(PacketWriteWork::convertTime(1709802300, true), "2024.03.07.09.05");
}

TEST_F(PacketWriteWorkTest, ValidateRefusesAClosedDatabase)
{
    _dbs[1]->close();
    PacketWriteWork work;
    work.setDataCollectionMap(_map);
    EXPECT_THROW(work.validate(), LogicError);
}

// A failed packet write stops packet writes with the error kept; the pages still go on and the
// packets not stored are counted and logged rather than retried against a database that refuses.
TEST_F(PacketWriteWorkTest, AFailedWriteStopsPacketWritesAndCountsWhatIsNotStored)
{
    startWork(CaptureMode::LOGS);
    run(page({{.id = 1}}));
    test::LogCapture logs;
    _dbs[0]->getPacketDatabase().close();
    EXPECT_EQ(run(page({{.id = 2}, {.id = 3}})), PCS::PACKET_EXPORT);
    EXPECT_EQ(run(page({{.id = 4}})), PCS::PACKET_EXPORT);
    EXPECT_FALSE(_work->getWriteError().empty());
    EXPECT_EQ(_work->getUnwrittenPackets(), 3u);
    EXPECT_FALSE(logs.find("Packet writes are stopped after a database error").empty());
    EXPECT_FALSE(logs.find("packets were not written to the packet database").empty());
}

} // namespace
} // namespace zt
