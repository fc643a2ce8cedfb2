#include "ZtDecoderShared/PacketStreamWork.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/Assembler.h"

#include "PcsTestPools.h"
#include "../support/LogCapture.h"
#include "ZtUtils/Threads/PipelineTestSupport.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

using test::PcsTestPools;
using test::SessionShape;
using Work = SessionStreamWork;
namespace pb = com::ybn::kestrovane::tobren::virello;

class SessionStreamWorkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _work.setManager(&_pools.manager);
        _work.setPipelines(PCS::SESSION_STREAM, PCS::SESSION_PROCWRITE);
        _work.init(&_pools.manager.getState());
        _work.allocateStreamQueue(4);
        _work.allocateAlertQueue(4);
        _work.streamQueue()->setActive(true);
        _work.start();
    }

    void add(uint64_t id, uint32_t actions, std::vector<Meta> metas = {test::textMeta("user", "alice")},
             uint32_t flags = 0)
    {
        _pools.addSession({.id = id, .flags = flags, .actions = actions}, metas, PCS::SESSION_STREAM);
    }

    void runAll()
    {
        while (_work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
    }

    /// The batches handed over so far, read as a subscriber reads them.
    std::vector<pb::SessionStreamData> batches()
    {
        std::vector<StreamSlotType*> slots;
        _work.streamQueue()->grabFull(slots, 100);
        std::vector<pb::SessionStreamData> out;
        for (StreamSlotType* slot : slots) {
            pb::SessionStreamMessage message;
            readStreamSlot(*slot, message);
            out.push_back(message.data());
        }
        _work.streamQueue()->replaceEmpty(slots);
        return out;
    }

    PcsTestPools _pools{16, 128};
    Work _work;
};

TEST_F(SessionStreamWorkTest, BatchesHoldFiftySessionsAndContinueAfterTheLast)
{
    for (uint64_t id = 1; id <= 51; ++id) {
        add(id, Work::ACTION_STREAM);
        runAll();
    }
    auto first = batches();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].sessions_size(), 50);
    EXPECT_EQ(first[0].batchstart(), 1u);
    EXPECT_EQ(first[0].batchend(), 50u);
    EXPECT_EQ(first[0].sessions(49).id(), 50u);
    ASSERT_EQ(first[0].sessions(0).metas_size(), 1);
    EXPECT_EQ(first[0].sessions(0).metas(0).type(), "user");
    EXPECT_EQ(first[0].sessions(0).metas(0).value().sval(), "alice");
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_PROCWRITE), 51u);

    _work.flush();
    auto second = batches();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].sessions_size(), 1);
    EXPECT_EQ(second[0].batchstart(), 51u); // the last batched id plus one
    EXPECT_EQ(second[0].batchend(), 51u);
}

TEST_F(SessionStreamWorkTest, IdGapsCloseTheBatch)
{
    struct Case {
        char const* name;
        uint64_t next;
        size_t batchesBefore;
    };
    Case const cases[] = {
        {"1000 past the last stays in the batch", 1010, 0},
        {"1001 past the last closes it", 1011, 1},
        {"a lower id closes it", 5, 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        add(10, Work::ACTION_STREAM);
        runAll();
        add(c.next, 0); // the bound is checked whatever the actions
        runAll();
        EXPECT_EQ(batches().size(), c.batchesBefore);
        _work.flush();
        batches();
    }
}

TEST_F(SessionStreamWorkTest, IdleCallsHandOverANonEmptyBatch)
{
    for (int i = 0; i < 101; ++i) {
        EXPECT_EQ(_work.work(nullptr), WorkUnit::NOTHING_DONE);
    }
    EXPECT_TRUE(batches().empty()); // an empty batch is never handed over
    add(7, Work::ACTION_STREAM);
    EXPECT_EQ(_work.work(nullptr), WorkUnit::KEEP_PAGE);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(_work.work(nullptr), WorkUnit::NOTHING_DONE);
    }
    EXPECT_TRUE(batches().empty());
    _work.work(nullptr); // the 101st empty call in a row
    EXPECT_EQ(batches().size(), 1u);
}

TEST_F(SessionStreamWorkTest, PartlyQueuedSessionIsStreamedOnceWhole)
{
    std::vector<Meta> metas;
    for (int i = 0; i < 40; ++i) {
        metas.push_back(test::textMeta("user", std::string(60, char('a' + i % 26))));
    }
    auto pages = _pools.buildSession({.id = 3, .actions = Work::ACTION_STREAM}, metas);
    ASSERT_GE(pages.size(), 3u);
    _pools.queue(pages, PCS::SESSION_STREAM, 0, 2);
    EXPECT_EQ(_work.work(nullptr), WorkUnit::NOTHING_DONE);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_PROCWRITE), 0u);

    _pools.queue(pages, PCS::SESSION_STREAM, 2);
    runAll();
    _work.flush();
    auto streamed = batches();
    ASSERT_EQ(streamed.size(), 1u);
    ASSERT_EQ(streamed[0].sessions_size(), 1);
    EXPECT_EQ(streamed[0].sessions(0).metas_size(), 40);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_PROCWRITE), pages.size());
}

TEST_F(SessionStreamWorkTest, ActionsFollowFilterAndMeta)
{
    std::vector<std::pair<uint64_t, std::string>> alerts;
    _work.ruleAlertSignal.connect([&](SessionData const& s, Meta const& m) {
        alerts.emplace_back(s.id, std::string(as<std::string_view>(m.getValue())));
    });
    _work.alertQueue()->setActive(true);
    _work.sync(); // takes free alert slots now that the alert queue is active

    uint32_t const all = Work::ACTION_STREAM | Work::ACTION_REALTIME | Work::ACTION_NOTIFY;
    std::vector<Meta> marked{test::textMeta("alert", "port scan", Work::META_REALTIME), test::textMeta("user", "bob"),
                             test::numberMeta("size", 3)};
    Meta oddMark = test::numberMeta("size", 4);
    oddMark.setFlags(Work::META_REALTIME);
    marked.push_back(oddMark);

    add(1, all, marked, Session::FILTER); // filtered: only the alert copy
    add(2, all, {});                      // no meta: nothing at all
    add(3, all, marked);                  // everything
    // The stored flags of a partial, corrupt or split session share their bits with the actions:
    // no rule asked for anything here.
    uint32_t const stored =
        Session::PARTIAL | Session::CORRUPT | Assembler::SESSION_SPLIT | AssemblerDatabase::SESSION_PACKETS_REMOVED;
    add(4, 0, marked, stored);
    runAll();
    _work.flush();

    EXPECT_EQ(alerts, (std::vector<std::pair<uint64_t, std::string>>{{3, "port scan"}}));
    auto streamed = batches();
    ASSERT_EQ(streamed.size(), 1u);
    ASSERT_EQ(streamed[0].sessions_size(), 1);
    EXPECT_EQ(streamed[0].sessions(0).id(), 3u);
    std::vector<AlertSlotType*> slots;
    _work.alertQueue()->grabFull(slots, 10);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->metas.size(), marked.size());
    EXPECT_EQ(slots[1]->metas.size(), marked.size());
    _work.alertQueue()->replaceEmpty(slots);
}

TEST_F(SessionStreamWorkTest, BatchWithoutASubscriberOrRoomIsDropped)
{
    test::LogCapture log;
    // Room for four batches; the fifth finds no empty slot. Each range starts after the last
    // session of the batch before.
    for (uint64_t id = 1; id <= 5; ++id) {
        add(id * 2000, Work::ACTION_STREAM);
        runAll();
    }
    _work.flush();
    EXPECT_EQ(log.find("Session range 8001-10000 skipped 1 sessions").size(), 1u);
    EXPECT_EQ(batches().size(), 4u);

    _work.streamQueue()->setActive(false);
    add(20000, Work::ACTION_STREAM);
    runAll();
    _work.flush();
    EXPECT_EQ(log.find("skipped").size(), 1u);
    _work.streamQueue()->setActive(true);
    add(20001, Work::ACTION_STREAM);
    runAll();
    _work.flush();
    auto later = batches();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].batchstart(), 20001u); // the range moved on past the discarded batch
}

TEST_F(SessionStreamWorkTest, ConfigurationAndStatisticsCrossThroughStateItems)
{
    Work fresh;
    Work::Stats before;
    fresh.getStats(before);
    EXPECT_EQ(before.waitingPages, 0u);

    Work::UpdateConfig config;
    config.notifyEnabled = false;
    _work.setConfig(config);
    _work.sync();
    EXPECT_FALSE(_work.alertsEnabled());
    _work.setConfig(config);
    StateManager& state = _pools.manager.getState();
    uint64_t handle = 0;
    for (uint64_t h = 1; h <= state.size(); ++h) {
        if (state.get(h)->getName() == "session.stream.config") {
            handle = h;
        }
    }
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(state.modified(handle)); // the same values again change nothing

    add(1, Work::ACTION_NOTIFY);
    add(2, 0);
    _work.sync();
    Work::Stats stats;
    _work.getStats(stats);
    EXPECT_EQ(stats.waitingPages, 2u);
    runAll();
    _work.sync();
    _work.getStats(stats);
    EXPECT_EQ(stats.waitingPages, 0u);
    EXPECT_EQ(stats.freeSessionPages, 2u);
}

TEST(StreamSlotTest, ReadingRefusesASlotThatDoesNotHoldWhatItClaims)
{
    pb::SessionStreamMessage message;
    message.set_type(pb::SessionStreamMessage::StreamData);
    message.mutable_data()->set_batchstart(5);
    message.mutable_data()->set_batchend(6);
    message.mutable_data()->set_lastsession(6);
    auto* session = message.mutable_data()->add_sessions();
    session->set_id(5);
    session->set_metaid1(0);
    session->set_metaid2(0);
    StreamSlotType good{5, 6, 1, message.SerializeAsString()};
    pb::SessionStreamMessage out;
    EXPECT_NO_THROW(readStreamSlot(good, out));

    std::vector<StreamSlotType> bad{
        {5, 6, 1, "\xff\xff\xff"},
        {5, 6, 2, good.data},
        {1, 6, 1, good.data},
        {5, 6, 1, good.data.substr(0, good.data.size() / 2)},
        {0, 0, 0, ""},
    };
    for (StreamSlotType const& slot : bad) {
        try {
            readStreamSlot(slot, out);
            ADD_FAILURE() << "accepted a slot of " << slot.data.size() << " bytes";
        } catch (Exception const& e) {
            EXPECT_EQ(e.module(), "Stream");
        }
    }
}

TEST(SessionStreamWorkThreadTest, StreamsOnItsThreadAndReturnsEveryPage)
{
    PcsTestPools pools;
    Work work;
    work.setPipelines(PCS::SESSION_STREAM, PCS::SESSION_PROCWRITE);
    work.allocateStreamQueue(4);
    work.streamQueue()->setActive(true);
    pools.manager.createThread(work, -1, false, false)->setSleepTime(1);
    pools.startWithOtherStages();
    for (uint64_t id = 1; id <= 8; ++id) {
        pools.addSession({.id = id, .actions = Work::ACTION_STREAM}, {test::textMeta("user", "x")},
                         PCS::SESSION_STREAM);
    }
    ASSERT_TRUE(test::waitFor([&] { return pools.size(PCS::SESSION_POOL, PCS::SESSION_PROCWRITE) == 8; }));
    pools.manager.stop(); // the stop flushes the batch; throws when a page did not come back
    std::vector<StreamSlotType*> slots;
    work.streamQueue()->grabFull(slots, 10);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0]->sessionCount, 8u);
    work.streamQueue()->replaceEmpty(slots);
}

} // namespace
} // namespace zt
