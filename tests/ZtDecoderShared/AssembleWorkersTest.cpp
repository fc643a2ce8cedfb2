#include "ZtDecoderShared/AssembleWorkers.h"

#include "ZtUtils/Threads/StateManager.h"
#include "support/AssemblerPages.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <map>

namespace zt {
namespace {

using test::AssemblerPools;
using test::logEvent;

TEST(AssemblerSharedStateTest, ThePoolShareBoundsAllAssemblersTogether)
{
    AssemblerPoolSizes const sizes{0.5, 350000};
    EXPECT_EQ(sizes.packetPagesPerAssembler(1000), 500u); // each may hold the whole share
    EXPECT_EQ(sizes.sessionsPerAssembler(2), 175000u);
    EXPECT_EQ(sizes.sessionsPerAssembler(3), 116666u);
    EXPECT_EQ(sizes.packetSortPageLimit(1000), 400u);
}

TEST(AssembleWorkersTest, PoolSizesAreSetOnceWithinTheirRange)
{
    struct Case {
        double ratio;
        char const* error; // null: accepted
    };
    for (Case const c : {Case{0.1, nullptr}, Case{0.95, nullptr}, Case{0.5, nullptr},
                         Case{0.09, "The packet pool ratio must be between 10-95%"},
                         Case{0.96, "The packet pool ratio must be between 10-95%"},
                         Case{0.0, "The packet pool ratio must be between 10-95%"}}) {
        SCOPED_TRACE(c.ratio);
        AssembleWorkers workers;
        if (c.error == nullptr) {
            workers.setPoolSizes({c.ratio, 1000});
            EXPECT_EQ(workers.getSharedState()._poolSizes.packetPoolRatio, c.ratio);
            // Also the same values a second time.
            test::expectError([&] { workers.setPoolSizes({c.ratio, 1000}); },
                              "The packet pool ratio can only be set once", "Packet");
        } else {
            test::expectError([&] { workers.setPoolSizes({c.ratio, 1000}); }, c.error, "Packet");
            EXPECT_EQ(workers.getSharedState()._poolSizes.packetPoolRatio, 0.0);
        }
    }
}

TEST(AssembleWorkersTest, AllocationReplacesEveryAssemblerAndLinksOnlyTheFirst)
{
    AssembleWorkers workers(CaptureMode::LOGS);
    // Only stored by the stages here, never used.
    auto* parseWorkers = reinterpret_cast<PacketParseWorkers*>(&workers);
    workers.allocate(parseWorkers, 3);
    ASSERT_EQ(workers.size(), 3u);
    EXPECT_EQ(workers.getSharedState()._assemblerCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        PacketAssembleWork& work = workers.getWork(i);
        EXPECT_EQ(work.index(), i);
        EXPECT_EQ(work.getName(), "Assem Work " + std::to_string(i + 1));
        EXPECT_EQ(work.pipeline(), PCS::PACKET_ASSEM_0 + i);
        EXPECT_EQ(work.getNextPipeline(), PCS::PACKET_SORT);
        EXPECT_EQ(work.assembler().getSessionSourcePipe(), PCS::SESSION_EXPORT_0 + i);
        EXPECT_EQ(work.assembler().getPacketParseWorkers(), i == 0 ? parseWorkers : nullptr);
    }
    test::expectError([&] { workers.allocate(parseWorkers, 0); }, "At least one assembler is required", "Packet");
    EXPECT_EQ(workers.size(), 3u);
}

TEST(AssembleWorkersTest, WithoutStoredPacketsIdsStartAtOne)
{
    AssembleWorkers workers;
    workers.getSharedState()._packetIdCounter = 77;
    workers.setDatabase(nullptr);
    EXPECT_EQ(workers.getSharedState()._packetIdCounter.load(), 1u);
}

TEST(AssembleWorkersTest, StatisticsSumAndTheTimeSpanIsTheLargest)
{
    AssembleStats a;
    a.sessions = 3;
    a.packetBytes = 1000;
    a.timespan = 12;
    AssembleStats b;
    b.sessions = 4;
    b.packetBytes = 500;
    b.timespan = 30;
    AssembleStats const sum = a + b;
    EXPECT_EQ(sum.sessions, 7u);
    EXPECT_EQ(sum.packetBytes, 1500u);
    EXPECT_EQ(sum.timespan, 30u);
    PacketAssembleWork::ParseQueueStats q{1, 2, 3, 4, 5};
    PacketAssembleWork::ParseQueueStats const qs = q + q;
    EXPECT_EQ(qs.exportQueue, 10u);
    EXPECT_EQ(qs.totalQueue, 6u);
}

/// A stage over its own pools, without threads: what its work thread would call, in order.
class PacketAssembleWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _workers.setMaxPacketsPerPage(8);
        _workers.allocate(nullptr, 3);
    }
    PacketAssembleWork& stage(uint32_t i) { return _workers.getWork(i); }
    void init(uint32_t i)
    {
        stage(i).setManager(&_pools.manager);
        stage(i).init(&_state);
    }
    std::map<std::string, uint64_t> keys()
    {
        std::map<std::string, uint64_t> out;
        for (uint64_t h = 1; h <= _state.size(); ++h) {
            uint64_t value = 0;
            _state.get(h)->get(value, false);
            out[_state.get(h)->getName()] = value;
        }
        return out;
    }

    AssemblerPools _pools{16, 64, 3};
    AssembleWorkers _workers{CaptureMode::LOGS};
    StateManager _state;
};

TEST_F(PacketAssembleWorkTest, KeysCarryTheAssemblerIndexAndSettingsGivenEarlyBecomeTheirValues)
{
    _workers.setTimeout(5, 7);
    init(2);
    auto const k = keys();
    struct Expected {
        char const* key;
        uint64_t value;
    };
    for (Expected const e : {Expected{"assem.timeout.packet2", 5}, Expected{"assem.timeout.session2", 7},
                             Expected{"assem.maxsize2", 8388608}, Expected{"assem.session.flush2", 1},
                             Expected{"assem.tcp.close2", 1}, Expected{"assem.parse.packet.queue2", 0}}) {
        ASSERT_EQ(k.count(e.key), 1u) << e.key;
        EXPECT_EQ(k.at(e.key), e.value) << e.key;
    }
    EXPECT_EQ(k.count("assem.timeout.packet0"), 0u);
}

// Each capture start initialises the stages again: their keys were added again every time, and
// the new ones went back to the values first given, losing what had been set since.
TEST_F(PacketAssembleWorkTest, KeysAreRegisteredOnceAcrossCaptureStarts)
{
    init(0);
    size_t const registered = _state.size();
    _workers.setTimeout(9, 11);
    for (int start = 0; start < 3; ++start) {
        init(0);
    }
    EXPECT_EQ(_state.size(), registered);
    EXPECT_EQ(keys().at("assem.timeout.packet0"), 9u);
    EXPECT_EQ(keys().at("assem.timeout.session0"), 11u);
}

TEST_F(PacketAssembleWorkTest, AStageRunsLogEventsThroughAppliesSettingsAtItsStatisticsStepAndFlushes)
{
    for (uint32_t i = 0; i < 3; ++i) {
        init(i);
    }
    PacketAssembleWork& work = stage(0);
    work.start();
    work.sync();
    auto sendOne = [&] {
        _pools.queue({logEvent(1000, 40)});
        EXPECT_EQ(work.work(nullptr), WorkUnit::KEEP_PAGE);
        _pools.parseAll();
        work.work(nullptr);
        auto taken = _pools.sessionsIn(PCS::SESSION_COLLECTIONID);
        _pools.release(PCS::SESSION_COLLECTIONID);
        return taken.empty() ? 0u : taken.back().flags;
    };
    EXPECT_EQ(sendOne() & Session::FILTER, 0u);
    // A new minimum size waits for the next statistics step.
    _workers.setSessionSize(1000, 0);
    EXPECT_EQ(sendOne() & Session::FILTER, 0u);
    work.sync();
    EXPECT_NE(sendOne() & Session::FILTER, 0u);
    EXPECT_EQ(keys().at("assem.parse.total.queue0"), 0u);
    EXPECT_EQ(work.statsAssem().packetPages, 0u);

    while (!work.flushStep()) {
    }
    work.flush();
    work.stop();
    EXPECT_TRUE(work.assembler().empty());
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE) + _pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT),
              _pools.manager.capacity(PCS::PACKET_POOL));
}

} // namespace
} // namespace zt
