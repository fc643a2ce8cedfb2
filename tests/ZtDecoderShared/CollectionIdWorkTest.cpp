#include "ZtDecoderShared/CollectionIDWork.h"
#include "ZtDecoderShared/DataCollection.h"

#include "PcsTestPools.h"
#include "../support/LogCapture.h"
#include "ZtUtils/Threads/PipelineTestSupport.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using test::PcsTestPools;
using test::SessionShape;

constexpr uint64_t NO_ID = CollectionIdWork::NO_ID;

class CollectionIdWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _work.setManager(&_pools.manager);
        _work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
        _work.setObjectIds({{0, 0}, {0, 0}});
    }

    SessionData* logSession(SessionShape const& shape, size_t metas = 2)
    {
        std::vector<Meta> items;
        for (size_t i = 0; i < metas; ++i) {
            items.push_back(test::numberMeta("size", i));
        }
        return _pools.addSession(shape, items, PCS::SESSION_COLLECTIONID);
    }

    /// Runs the stage on a packet page and passes the page on as its thread would.
    uint32_t run(MemPage* page)
    {
        uint32_t const result = _work.work(page);
        if (result != WorkUnit::KEEP_PAGE) {
            EXPECT_TRUE(_pools.manager.put(PCS::PACKET_POOL, result, page));
        }
        return result;
    }

    PcsTestPools _pools;
    CollectionIdWork _work{CaptureMode::LOGS};
};

TEST_F(CollectionIdWorkTest, PacketsAndSessionsAreNumberedPerCollection)
{
    SessionData* a = logSession({.collection = 0});
    SessionData* b = logSession({.collection = 1});
    SessionData* c = logSession({.collection = 0});
    MemPage* page = _pools.packetPage({{a, 0}, {b, 1}, {c, 0}});

    EXPECT_EQ(run(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 1)->getId(), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 2)->getId(), 2u);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 1u);
    EXPECT_EQ(c->id, 2u);
    EXPECT_EQ(c->firstPacketId, 2u);
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_CORRELATE).size(), 3u);
    EXPECT_EQ(_work.getSessionStats(), 0u);
}

TEST_F(CollectionIdWorkTest, PacketIsNumberedAndStoredInItsSessionsCollection)
{
    // The capture leaves every packet in the default collection; a rule that moves the event's
    // session to another collection moves its packet with it, or the session's first packet id
    // would name a packet of the other collection.
    SessionData* moved = logSession({.collection = 1});
    SessionData* stays = logSession({.collection = 0});
    MemPage* page = _pools.packetPage({{moved, 0}, {stays, 0}});

    EXPECT_EQ(run(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getCollectionHandle(), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 1)->getId(), 1u);
    EXPECT_EQ(moved->firstPacketId, 1u);
    EXPECT_EQ(stays->firstPacketId, 1u);
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_CORRELATE).size(), 2u);
}

TEST_F(CollectionIdWorkTest, LastStoredNumbersAreWhereNumberingGoesOn)
{
    CollectionIdWork work{CaptureMode::LOGS};
    work.setManager(&_pools.manager);
    work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    work.setObjectIds({{0, 0}, {500, 900}});
    work.setObjectIds({{7, 7}, {7, 7}, {40, 60}}); // keeps the first counters, adds collection 2

    SessionData* a = logSession({.collection = 0});
    SessionData* b = logSession({.collection = 1});
    SessionData* c = logSession({.collection = 2});
    MemPage* page = _pools.packetPage({{a, 0}, {b, 1}, {c, 2}});
    EXPECT_EQ(work.work(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 1)->getId(), 900u);
    EXPECT_EQ(PcsTestPools::packet(page, 2)->getId(), 60u);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 500u);
    EXPECT_EQ(c->id, 40u);
    EXPECT_EQ(b->firstPacketId, 900u);
}

TEST_F(CollectionIdWorkTest, CollectionWithoutADatabaseStartsAtOne)
{
    CollectionIdWork work{CaptureMode::LOGS};
    work.setManager(&_pools.manager);
    work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    DataCollection collection("default", nullptr, nullptr);
    DataCollectionMap map;
    map.assign_and_push("default", &collection);
    work.setObjectIds(map);
    SessionData* a = logSession({});
    MemPage* page = _pools.packetPage({{a, 0}});
    EXPECT_EQ(work.work(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 1u);
    EXPECT_EQ(a->id, 1u);
}

TEST_F(CollectionIdWorkTest, SessionsThatAreNotStoredKeepTheirIds)
{
    struct Case {
        char const* name;
        uint32_t packetActions;
        uint32_t sessionFlags;
        size_t metas;
        uint64_t packetId;
        uint64_t sessionId;
        uint64_t firstPacketId;
    };
    Case const cases[] = {
        {"filtered packet: no packet id, session still numbered", 0x2, 0, 2, NO_ID, 1, 0},
        {"session without meta passes unnumbered", 0, 0, 0, 1, 77, 0},
        {"filtered session passes unnumbered", 0, Session::FILTER, 2, 1, 77, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        PcsTestPools pools;
        CollectionIdWork work{CaptureMode::LOGS};
        work.setManager(&pools.manager);
        work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
        work.setObjectIds({{0, 0}});
        std::vector<Meta> metas(c.metas, test::numberMeta("size", 1));
        SessionData* s = pools.addSession({.id = 77, .flags = c.sessionFlags}, metas, PCS::SESSION_COLLECTIONID);
        MemPage* page = pools.packetPage({{s, 0, c.packetActions}});
        EXPECT_EQ(work.work(page), WorkUnit::KEEP_PAGE);
        EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), c.packetId);
        EXPECT_EQ(s->id, c.sessionId);
        EXPECT_EQ(s->firstPacketId, c.firstPacketId);
        EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_CORRELATE), 1u);
    }
}

TEST_F(CollectionIdWorkTest, DisabledPacketWritesRecyclePagesButNumberSessions)
{
    _work.setDisablePacketWrites(true);
    SessionData* a = logSession({});
    MemPage* page = _pools.packetPage({{a, 0}});
    EXPECT_EQ(run(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), NO_ID);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(a->firstPacketId, 0u);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 0u);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE), 16u);
}

TEST_F(CollectionIdWorkTest, NetworkModeOnlyPassesPages)
{
    CollectionIdWork work{CaptureMode::NETWORK};
    work.setManager(&_pools.manager);
    work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    SessionData* a = logSession({.id = 5});
    MemPage* page = _pools.packetPage({{a, 0}});
    EXPECT_EQ(work.work(page), PCS::PACKET_WRITE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 0u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID), 1u);
}

TEST_F(CollectionIdWorkTest, CorrelationResultsAreNumberedWithoutAPacket)
{
    SessionData* result = logSession({.collection = 1, .correlationResult = true});
    _work.sync();
    EXPECT_EQ(result->id, 1u);
    EXPECT_EQ(_work.getSessionStats(), 0u);
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_CORRELATE).size(), 1u);
}

TEST_F(CollectionIdWorkTest, FlushNumbersHeldSessions)
{
    SessionData* a = logSession({});
    SessionData* b = logSession({.collection = 1});
    SessionData* empty = logSession({.id = 9}, 0);
    _work.sync();
    EXPECT_EQ(_work.getSessionStats(), 3u);

    _work.flush();
    EXPECT_EQ(_work.getSessionStats(), 0u);
    // Held sessions leave numbered, as sessions whose packet is not stored.
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(b->id, 1u);
    EXPECT_EQ(a->firstPacketId, 0u);
    EXPECT_EQ(empty->id, 9u);
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_CORRELATE).size(), 3u);
}

TEST_F(CollectionIdWorkTest, PacketWaitsUntilAllPagesOfItsSessionAreQueued)
{
    std::vector<Meta> metas;
    for (int i = 0; i < 40; ++i) {
        metas.push_back(test::textMeta("alias.host", std::string(60, char('a' + i % 26))));
    }
    auto pages = _pools.buildSession({}, metas);
    ASSERT_GE(pages.size(), 3u);
    SessionData* session = &pages.front()->header<SessionHeader>()->session;
    _pools.queue(pages, PCS::SESSION_COLLECTIONID, 0, 2);

    MemPage* packetPage = _pools.packetPage({{session, 0}});
    EXPECT_EQ(run(packetPage), WorkUnit::KEEP_PAGE);
    _work.sync();
    // Neither the packet page nor a part of the session has moved on.
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 0u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_CORRELATE), 0u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_COLLECTIONID), 2u);

    // A later page waits behind it, so pages keep their order.
    auto nextPages = _pools.buildSession({}, {test::numberMeta("size", 1)});
    MemPage* second = _pools.packetPage({{&nextPages.front()->header<SessionHeader>()->session, 0}});
    EXPECT_EQ(run(second), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 0u);

    _pools.queue(pages, PCS::SESSION_COLLECTIONID, 2);
    _pools.queue(nextPages, PCS::SESSION_COLLECTIONID);
    _work.sync();
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 2u);
    EXPECT_EQ(_pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_WRITE, 0, 0), packetPage);
    EXPECT_EQ(PcsTestPools::packet(packetPage, 0)->getId(), 1u);
    EXPECT_EQ(PcsTestPools::packet(second, 0)->getId(), 2u);
    std::vector<uint32_t> pageCounts;
    auto sessions = _pools.drainSessions(PCS::SESSION_CORRELATE, &pageCounts);
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(pageCounts.front(), pages.size());
    EXPECT_EQ(sessions.front()->session.id, 1u);
}

TEST_F(CollectionIdWorkTest, FlushPassesOnAPacketWhoseSessionNeverCame)
{
    auto pages = _pools.buildSession({}, {test::numberMeta("size", 1)});
    SessionData* session = &pages.front()->header<SessionHeader>()->session;
    MemPage* page = _pools.packetPage({{session, 0}});
    EXPECT_EQ(run(page), WorkUnit::KEEP_PAGE);
    _work.flush();
    EXPECT_EQ(_pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE), 1u);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), 1u);
    _pools.queue(pages, PCS::SESSION_EMPTY);
}

TEST_F(CollectionIdWorkTest, UnknownCollectionIsNotStoredAndWarned)
{
    test::LogCapture log;
    SessionData* s = logSession({.id = 3, .collection = 7});
    MemPage* page = _pools.packetPage({{s, 7}});
    EXPECT_EQ(run(page), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(page, 0)->getId(), NO_ID);
    EXPECT_EQ(s->id, 3u);
    EXPECT_NE(s->flags & Session::FILTER, 0u);
    EXPECT_EQ(_work.getUnknownCollectionCount(), 2u);
    _work.sync();
    EXPECT_EQ(log.find("collection without object ids").size(), 1u);

    // A counter that reached all ones gives out no more ids instead of wrapping.
    CollectionIdWork work{CaptureMode::LOGS};
    work.setManager(&_pools.manager);
    work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    work.setObjectIds({{NO_ID, NO_ID}});
    SessionData* last = logSession({.id = 4});
    MemPage* second = _pools.packetPage({{last, 0}});
    EXPECT_EQ(work.work(second), WorkUnit::KEEP_PAGE);
    EXPECT_EQ(PcsTestPools::packet(second, 0)->getId(), NO_ID);
    EXPECT_EQ(last->id, 4u);
    EXPECT_NE(last->flags & Session::FILTER, 0u);
}

TEST(CollectionIdWorkThreadTest, JoinsPacketsAndSessionsOnItsThread)
{
    PcsTestPools pools;
    CollectionIdWork work{CaptureMode::LOGS};
    work.setPipelines(PCS::PACKET_ID, PCS::PACKET_WRITE);
    work.setObjectIds({{0, 0}});
    pools.manager.createThread(work, -1, false, false)->setSleepTime(1);
    pools.startWithOtherStages();

    std::vector<MemPage*> packetPages;
    for (int i = 0; i < 6; ++i) {
        std::vector<Meta> metas(size_t(1 + i * 7), test::textMeta("alias.host", std::string(100, 'x')));
        auto pages = pools.buildSession({}, metas);
        SessionData* session = &pages.front()->header<SessionHeader>()->session;
        // Half of each session now, the rest after its packet.
        size_t const half = pages.size() / 2;
        pools.queue(pages, PCS::SESSION_COLLECTIONID, 0, half);
        MemPage* page = pools.packetPage({{session, 0}});
        packetPages.push_back(page);
        ASSERT_TRUE(pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_ID, page));
        pools.queue(pages, PCS::SESSION_COLLECTIONID, half);
    }
    ASSERT_TRUE(test::waitFor([&] { return pools.size(PCS::PACKET_POOL, PCS::PACKET_WRITE) == 6; }));
    ASSERT_TRUE(test::waitFor([&] { return work.getSessionStats() == 0; }));
    for (size_t i = 0; i < packetPages.size(); ++i) {
        EXPECT_EQ(PcsTestPools::packet(packetPages[i], 0)->getId(), i + 1);
    }
    std::vector<uint32_t> pageCounts;
    auto sessions = pools.drainSessions(PCS::SESSION_CORRELATE, &pageCounts);
    ASSERT_EQ(sessions.size(), 6u);
    for (size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_EQ(sessions[i]->session.id, i + 1);
        EXPECT_EQ(pageCounts[i], sessions[i]->_pageCount);
    }
    pools.manager.stop(); // throws when a page did not come back
}

} // namespace
} // namespace zt
