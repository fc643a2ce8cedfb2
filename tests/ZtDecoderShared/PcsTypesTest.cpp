#include "ZtDecoderShared/PcsTypes.h"

#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtUtils/Threads/MemPage.h"

#include <gtest/gtest.h>

#include <new>

namespace zt {
namespace {

struct NoWork : PcsWork {
    using PcsWork::PcsWork;
    uint32_t work(MemPage*) override { return KEEP_PAGE; }
    void doInit(StateManager*) override {}
};

TEST(PcsWorkTest, EmptyAndFirstPipelinesOfEachPool)
{
    NoWork packet(PCS::PACKET_POOL, WorkUnit::NO_PIPELINE, false, "packet");
    NoWork session(PCS::SESSION_POOL, WorkUnit::NO_PIPELINE, true, "session");
    EXPECT_EQ(packet.getEmptyPipeline(), 0u);
    EXPECT_EQ(session.getEmptyPipeline(), 0u);
    EXPECT_EQ(packet.getFirstPipeline(), 2u);
    EXPECT_EQ(session.getFirstPipeline(), 6u);
    EXPECT_EQ(session.getName(), "session");
    EXPECT_TRUE(session.isPullWorker());
}

TEST(PcsTypesTest, AssemblerPipelinesAreNumberedFromTheirBase)
{
    EXPECT_EQ(PCS::assemblerPipelineName(0), "assem_0");
    EXPECT_EQ(PCS::assemblerPipelineName(12), "assem_12");
    EXPECT_EQ(PCS::sessionExportPipelineName(3), "export_3");
    EXPECT_EQ(PCS::sessionPoolName(CaptureMode::NETWORK), "decoder_session");
    EXPECT_EQ(PCS::sessionPoolName(CaptureMode::LOGS), "logdecoder_session");
    // Only network mode names the pool "decoder_session".
    EXPECT_EQ(PCS::sessionPoolName(static_cast<CaptureMode>(7)), "logdecoder_session");
    EXPECT_EQ(PCS::parsedSessionDestination(CaptureMode::NETWORK), PCS::SESSION_SORT);
    EXPECT_EQ(PCS::parsedSessionDestination(CaptureMode::LOGS), PCS::SESSION_COLLECTIONID);
    for (std::size_t i = 0; i < PCS::PACKET_PIPELINES.size(); ++i) {
        EXPECT_EQ(PCS::PACKET_PIPELINES[i].number, i);
    }
    for (std::size_t i = 0; i < PCS::SESSION_PIPELINES.size(); ++i) {
        EXPECT_EQ(PCS::SESSION_PIPELINES[i].number, i);
    }
}

TEST(PcsPacketTest, SessionIdOfAPacketOnAPage)
{
    MemPage page(4096, 0, 0, 0);
    PacketData packet;
    packet.setPage(&page);
    PcsPacket::setSessionId(&packet, 0x123456789ULL);
    EXPECT_EQ(PcsPacket::getSessionId(&packet), 0x123456789ULL);
    PacketData copy(packet);
    EXPECT_EQ(PcsPacket::getSessionId(&copy), 0x123456789ULL);
}

TEST(PcsPacketDeathTest, APacketOffPagesHasNoSessionId)
{
    PacketData packet;
    EXPECT_DEATH(PcsPacket::getSessionId(&packet), "getPage");
    EXPECT_DEATH(PcsPacket::setSessionId(&packet, 1), "getPage");
}

class SessionPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _manager.addVarSizedPool(8, 4096, {8, true}, MemPages::HeapPages, "sessions", sizeof(SessionHeader), false,
                                 false);
        _manager.addPipeline(0, "empty", "", 0);
        _manager.addPipeline(0, "queued", "", 0);
        _manager.reset();
    }

    /// Queues `queued` of the `count` pages of one session.
    void queueSession(uint16_t count, uint16_t queued)
    {
        for (uint16_t i = 1; i <= queued; ++i) {
            MemPage* page = _manager.get(0, 0, 0, 0);
            ASSERT_NE(page, nullptr);
            auto* header = new (page->getRaw()) SessionHeader();
            header->pageNumber = i;
            header->_pageCount = count;
            ASSERT_TRUE(_manager.put(0, 1, page));
        }
    }

    struct Sink {
        void append(MemPage* page) { pages.push_back(page); }
        std::vector<MemPage*> pages;
    };

    PipelinePoolManager _manager;
};

TEST_F(SessionPagesTest, OnePageSessionIsTakenAlone)
{
    queueSession(1, 1);
    queueSession(1, 1);
    Sink sink;
    uint32_t count = 0;
    EXPECT_FALSE(_manager.getPages(0, 1, sink, count, SessionGetPredicate()));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(_manager.size(0, 1), 1u);
}

TEST_F(SessionPagesTest, ThreePageSessionTakenWholeOrReportedIncomplete)
{
    queueSession(3, 3);
    queueSession(1, 1);
    Sink whole;
    EXPECT_EQ(_manager.get(0, 1, whole, SessionGetPredicate(), 0, 0), 3u);
    EXPECT_EQ(_manager.size(0, 1), 1u);
    _manager.reset();

    queueSession(3, 2);
    Sink part;
    uint32_t count = 0;
    // The pipeline ran dry with the predicate still wanting the third page.
    EXPECT_TRUE(_manager.getPages(0, 1, part, count, SessionGetPredicate()));
    EXPECT_EQ(count, 2u);
}

TEST(CapturePagePairTest, PacketPageFirstThenOutputPage)
{
    MemPage a(256, 0, 0, 0);
    MemPage b(256, 0, 0, 0);
    CapturePagePair pair;
    CapacityPredicate<CapturePagePair> room(pair, CapturePagePair::CAPACITY);
    pair.append(&a);
    EXPECT_TRUE(room(&a));
    pair.append(&b);
    EXPECT_FALSE(room(&b));
    EXPECT_EQ(pair.packet, &a);
    EXPECT_EQ(pair.output, &b);
    EXPECT_EQ(pair.end() - pair.begin(), 2);
    EXPECT_DEATH(pair.append(&a), "_size < 2");
}

} // namespace
} // namespace zt
