// The parse workers' log event source statistics: every work's table combined with a seeded
// table of an earlier run, the confidence buckets per work, removal and clearing in all at once.

#include "ZtDecoderShared/PacketParseWorkers.h"

#include "support/ParseStageFixture.h"
#include "ZtLogParse/EventSourceTable.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace zt::test {
namespace {

using lumivane::DeviceHostAndForwarder;
using lumivane::EventSourceTable;

DeviceHostAndForwarder const A{"ciscoasa", "10.0.0.1", "", "ciscoasa"};
DeviceHostAndForwarder const B{"winevent", "host-b", "fw", "winevent"};

class LogEventSourceStatsTest : public ::testing::Test {
protected:
    LogEventSourceStatsTest() { addSessionPool(_manager, 16, 4096); }

    void create(uint32_t count)
    {
        _workers.createParseWorkers(_manager, count);
        for (size_t i = 0; i < _workers.size(); ++i) {
            _workers.getInstance(uint32_t(i)).setManager(&_manager);
            _workers.getInstance(uint32_t(i)).init(&_manager.getState());
        }
        _workers.allocateParsers();
    }
    std::shared_ptr<EventSourceTable> table(uint32_t work)
    {
        return _workers.getInstance(work).parserManager().getEventSourceTable();
    }
    static std::string field(std::vector<StringParams> const& rows, std::size_t i, char const* name)
    {
        return rows.at(i)[name];
    }
    static StringParams saved(DeviceHostAndForwarder const& key, uint64_t count, int64_t lastSeen)
    {
        StringParams p;
        p.add("device", key.device);
        p.add("source", key.source);
        p.add("forwarder", key.forwarder);
        p.add("discoveredType", key.discoveredType);
        p.add("count", count);
        p.add("lastSeenTime", lastSeen);
        p.add("discoveryScore", 40);
        return p;
    }

    int64_t const _now = ::time(nullptr);
    TempDir _dir;
    PipelinePoolManager _manager;
    PacketParseWorkers _workers{_dir.path().string()};
};

TEST_F(LogEventSourceStatsTest, NothingWithoutWorksOrSeed)
{
    EXPECT_TRUE(_workers.getLogEventSourceStats(false, true).empty());
    EXPECT_TRUE(_workers.getConfidenceBucketStats().empty());
    EXPECT_FALSE(_workers.removeLogEventSourceStat("a", "b", "c", "d"));
}

TEST_F(LogEventSourceStatsTest, WorksAndSeedCombineIntoOneListWithMergedConfidence)
{
    create(2);
    ASSERT_NE(table(0), nullptr);
    table(0)->update(A, _now, {}, 0.9, 0, 0);
    table(1)->update(A, _now, {}, 0.3, 0, 0);
    table(1)->update(A, _now, {}, 0.3, 0, 0);
    table(1)->update(B, _now, {}, 0.5, 0, 0);

    auto rows = _workers.getLogEventSourceStats(false, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(field(rows, 0, "device"), "ciscoasa");
    EXPECT_EQ(field(rows, 0, "count"), "3");
    // (1 x 0.9 + 2 x 0.3) / 3
    EXPECT_EQ(field(rows, 0, "discoveryScore"), "50");
    EXPECT_EQ(field(rows, 0, "bucketCount"), "3");
    EXPECT_EQ(field(rows, 1, "device"), "winevent");

    // A seed of an earlier run: its count joins; a source not seen within the prune interval is
    // left out of the result and out of the seed.
    _workers.seedLogEventSourceStats({saved(A, 10, _now - 60), saved(B, 4, _now - 30 * 86400)}, 24 * 60);
    rows = _workers.getLogEventSourceStats(false, false);
    EXPECT_EQ(field(rows, 0, "count"), "13");
    EXPECT_EQ(field(rows, 1, "count"), "1");
    _workers.seedLogEventSourceStats({saved(A, 10, _now - 60), saved(B, 4, _now - 3600)}, 24 * 60);
    EXPECT_EQ(field(_workers.getLogEventSourceStats(false, false), 1, "count"), "5");
    _workers.enableLogEventSourceStats(true, 30); // the seed is pruned with the works
    rows = _workers.getLogEventSourceStats(true, true);
    EXPECT_EQ(field(rows, 0, "count"), "13");
    EXPECT_EQ(field(rows, 1, "count"), "1");
    EXPECT_EQ(field(_workers.getLogEventSourceStats(false, false), 1, "count"), "1");
}

TEST_F(LogEventSourceStatsTest, BucketsAreListedPerWorkWithItsNumber)
{
    create(3);
    table(0)->update(A, _now, {}, 0.9, 0, 0);
    table(2)->update(B, _now, {}, 0.5, 0, 0);
    table(2)->update(A, _now, {}, 0.25, 0, 0);
    auto const rows = _workers.getConfidenceBucketStats();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].encode(' '),
              "device=ciscoasa forwarder source=10.0.0.1 discoveredType=ciscoasa bucket={{1,0.900000}} parserThread=0");
    EXPECT_EQ(field(rows, 1, "device"), "ciscoasa");
    EXPECT_EQ(field(rows, 1, "parserThread"), "2");
    EXPECT_EQ(field(rows, 2, "device"), "winevent");
    EXPECT_EQ(field(rows, 2, "parserThread"), "2");
}

TEST_F(LogEventSourceStatsTest, RemoveAndClearReachEveryWorkAndTheSeed)
{
    create(2);
    table(1)->update(A, _now, {}, 0.9, 0, 0);
    _workers.seedLogEventSourceStats({saved(A, 1, _now), saved(B, 1, _now)}, 0);

    // Known only to the seed: removed there, and no work removed it.
    EXPECT_FALSE(_workers.removeLogEventSourceStat(B.device, B.source, B.forwarder, B.discoveredType));
    EXPECT_EQ(_workers.getLogEventSourceStats(false, false).size(), 1u);
    EXPECT_TRUE(_workers.removeLogEventSourceStat(A.device, A.source, A.forwarder, A.discoveredType));
    EXPECT_TRUE(_workers.getLogEventSourceStats(false, false).empty());

    table(0)->update(B, _now, {}, 0.9, 0, 0);
    _workers.seedLogEventSourceStats({saved(A, 1, _now)}, 0);
    _workers.clearLogEventSourceStats();
    EXPECT_TRUE(_workers.getLogEventSourceStats(false, false).empty());

    // Switched off, the works count nothing.
    _workers.enableLogEventSourceStats(false, 0);
    table(0)->update(B, _now, {}, 0.9, 0, 0);
    EXPECT_TRUE(_workers.getLogEventSourceStats(false, false).empty());
}

} // namespace
} // namespace zt::test
