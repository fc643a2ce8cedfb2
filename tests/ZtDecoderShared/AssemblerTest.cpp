#include "ZtDecoderShared/Assembler.h"

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/SessionHeader.h"
#include "PcsTestPools.h"

#include <gtest/gtest.h>

#include <new>

namespace zt {
namespace {

using test::PcsTestPools;

/// An output page from "capture" holding one parse output per packet, as the capture stage commits it.
MemPage* outputPage(PcsTestPools& pools, uint32_t packets)
{
    MemPage* page = pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
    page->clear();
    if (packets > 0) {
        uint32_t const bytes = packets * sizeof(PacketParseOutput);
        auto place = page->next<PacketParseOutput>(bytes);
        for (uint32_t i = 0; i < packets; ++i) {
            new (place.first + i) PacketParseOutput();
        }
        page->commit(place.first, bytes);
    }
    return page;
}

class AssemblerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _work.setManager(&_pools.manager);
        _work.start();
    }
    void queuePair(uint32_t packets)
    {
        std::vector<PcsTestPools::PacketShape> shapes(packets, PcsTestPools::PacketShape{nullptr});
        _packets = _pools.packetPage(shapes);
        MemPage* output = outputPage(_pools, packets);
        MemPage* pair[] = {_packets, output};
        ASSERT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0, pair, pair + 2));
    }
    /// What the parse and id stages would do: every assembled session back to the assembler.
    void returnAssembled()
    {
        while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0)) {
            ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, page));
        }
    }

    PcsTestPools _pools;
    PacketAssembleWork _work{0, CaptureMode::NETWORK};
    MemPage* _packets = nullptr;
};

TEST_F(AssemblerTest, EveryPacketBecomesASessionAndThePageFollowsItsSessions)
{
    uint32_t const emptyPackets = _pools.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE);
    queuePair(3);
    EXPECT_NE(_work.work(nullptr), WorkUnit::NOTHING_DONE);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED), 3u);
    // The output page is free once its records went into the sessions; the packet page is held.
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE), emptyPackets - 1);
    EXPECT_EQ(_work.getParseQueueStats().inParse, 3u);

    MemPage* first = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0);
    SessionHeader const* header = first->header<SessionHeader>();
    EXPECT_EQ(header->session.first, PcsTestPools::packet(_packets, 0));
    EXPECT_EQ(header->session.packetCount, 1u);
    EXPECT_EQ(header->session.id, 0u);
    EXPECT_EQ(header->instance, 0u);
    EXPECT_EQ(header->_pageCount, 1u);
    ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, first));
    _work.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 0u); // two sessions still out

    returnAssembled();
    _work.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_SORT), 3u);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
    EXPECT_EQ(_work.getParseQueueStats().inParse, 0u);
    EXPECT_EQ(_work.work(nullptr), WorkUnit::NOTHING_DONE);
}

TEST_F(AssemblerTest, AStaleHeaderDoesNotReleaseAHeldPage)
{
    queuePair(1);
    _work.work(nullptr);
    MemPage* real = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0);
    // A reused page whose header area still names this assembler and the held pair, but whose
    // session is not on the held packet page.
    MemPage* stale = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0);
    auto* header = new (stale->getRaw()) SessionHeader();
    *header = *real->header<SessionHeader>();
    header->session.first = nullptr;
    ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, stale));
    _work.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_SORT), 1u); // passed on
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 0u);   // but the page waits for its own
    ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, real));
    _work.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
}

TEST_F(AssemblerTest, LogModeSendsSessionsToCollectionIdAndAnEmptyPageStraightOn)
{
    PacketAssembleWork logs(0, CaptureMode::LOGS);
    logs.setManager(&_pools.manager);
    logs.start();
    queuePair(0);
    logs.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 1u);
    queuePair(1);
    logs.work(nullptr);
    returnAssembled();
    logs.work(nullptr);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID), 1u);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_SORT), 2u);
}

TEST_F(AssemblerTest, StopGivesBackEveryHeldPage)
{
    uint32_t const total = _pools.manager.capacity(PCS::PACKET_POOL);
    queuePair(2);
    _work.work(nullptr);
    _work.stop();
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE), total);
    EXPECT_EQ(_work.getParseQueueStats().pagesOnParse, 0u);
}

} // namespace
} // namespace zt
