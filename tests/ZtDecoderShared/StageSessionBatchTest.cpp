// A session stage's pass: every whole session waiting is taken in one step and handed on in the
// order it came, each to its own destination; nothing is split, kept or lost.

#include "PcsTestPools.h"

#include "ZtDecoderShared/SessionPageTake.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;

class BatchStage : public PcsWork {
public:
    explicit BatchStage(PipelinePoolManager& manager) : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "batch")
    {
        setManager(&manager);
        setPipelines(PCS::SESSION_ID, PCS::SESSION_EXPORT_0);
    }
    uint32_t work(MemPage* /*page*/) override { return NOTHING_DONE; }
    void doInit(StateManager* /*state*/) override {}
};

std::vector<Meta> batchMetas(uint32_t count)
{
    // More meta than a page holds makes a session of several pages.
    std::vector<Meta> metas;
    for (uint32_t i = 0; i < count; ++i) {
        metas.push_back(test::textMeta("alias.host", std::string(40, char('a' + i % 26))));
    }
    return metas;
}

std::vector<uint64_t> sessionIds(std::vector<SessionHeader*> const& headers)
{
    std::vector<uint64_t> ids;
    for (SessionHeader const* header : headers) {
        ids.push_back(header->session.id);
    }
    return ids;
}

TEST(StageSessionBatchTest, APassTakesTheWholeSessionsInOrderAndLeavesAnIncompleteOne)
{
    PcsTestPools pools;
    uint32_t const other = pools.manager.addPipeline(PCS::SESSION_POOL, "export_1", "", 0);
    BatchStage stage(pools.manager);

    // Sessions 1 to 4 go to the next pipeline except 3; session 5 has only its first page queued.
    for (uint64_t id : {1, 2, 3, 4}) {
        pools.addSession({id}, batchMetas(id == 2 ? 60 : 1), PCS::SESSION_ID);
    }
    auto const incomplete = pools.buildSession({5}, batchMetas(60));
    ASSERT_GT(incomplete.size(), 1u);
    pools.queue(incomplete, PCS::SESSION_ID, 0, 1);
    {
        StageSessionBatch batch(stage);
        ASSERT_EQ(batch.take(), 4u);
        for (uint32_t n = 0; n < batch.size(); ++n) {
            EXPECT_EQ(batch.header(n).session.id, n + 1u);
            if (batch.header(n).session.id == 3) {
                batch.pages(n).setDestination(other);
            }
        }
        batch.handOn();
        EXPECT_EQ(batch.size(), 0u);
    }
    std::vector<uint32_t> pageCounts;
    EXPECT_EQ(sessionIds(pools.drainSessions(PCS::SESSION_EXPORT_0, &pageCounts)), (std::vector<uint64_t>{1, 2, 4}));
    EXPECT_GT(pageCounts[1], 1u);
    EXPECT_EQ(sessionIds(pools.drainSessions(other)), std::vector<uint64_t>{3});
    EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_ID), 1u);

    // Its last pages arrive: the next pass takes it whole.
    pools.queue(incomplete, PCS::SESSION_ID, 1);
    StageSessionBatch batch(stage);
    ASSERT_EQ(batch.take(), 1u);
    EXPECT_EQ(batch.header(0).session.id, 5u);
    EXPECT_EQ(batch.pages(0).pageCount(), incomplete.size());
}

TEST(StageSessionBatchTest, APassIsBoundedAndTheRestWaitsForTheNext)
{
    uint32_t const waiting = StageSessionBatch::MAX_SESSIONS + 3;
    PcsTestPools pools(16, waiting + 8);
    BatchStage stage(pools.manager);
    for (uint64_t id = 1; id <= waiting; ++id) {
        pools.addSession({id}, batchMetas(1), PCS::SESSION_ID);
    }
    StageSessionBatch batch(stage);
    EXPECT_EQ(batch.take(), StageSessionBatch::MAX_SESSIONS);
    EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_ID), 3u);
    // Taking again hands the first pass on before it takes the rest.
    EXPECT_EQ(batch.take(), 3u);
    EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0), StageSessionBatch::MAX_SESSIONS);
    EXPECT_EQ(batch.header(0).session.id, StageSessionBatch::MAX_SESSIONS + 1u);
}

TEST(StageSessionBatchTest, AStagesListsServePassAfterPassWithoutCarryingAnythingOver)
{
    PcsTestPools pools;
    uint32_t const other = pools.manager.addPipeline(PCS::SESSION_POOL, "export_1", "", 0);
    BatchStage stage(pools.manager);
    StageSessionLists lists;
    // Pass one: a long session, a short one sent elsewhere; pass two: a short one where the long
    // one's list was, a long one where the redirected one's list was.
    std::vector<std::vector<uint64_t>> const passes{{1, 2}, {3, 4}};
    for (auto const& pass : passes) {
        for (uint64_t id : pass) {
            pools.addSession({id}, batchMetas(id == 1 || id == 4 ? 60 : 1), PCS::SESSION_ID);
        }
        StageSessionBatch batch(stage, lists);
        ASSERT_EQ(batch.take(), 2u);
        for (uint32_t n = 0; n < batch.size(); ++n) {
            EXPECT_EQ(batch.header(n).session.id, pass[n]);
            EXPECT_EQ(batch.header(n).numMetas, batch.pages(n).size());
            EXPECT_EQ(batch.header(n)._pageCount, batch.pages(n).pageCount());
            if (batch.header(n).session.id == 2) {
                batch.pages(n).setDestination(other);
            }
        }
    }
    for (SessionPages const& list : lists.sessions) {
        EXPECT_EQ(list.pageCount(), 0u);
    }
    std::vector<uint32_t> pageCounts;
    EXPECT_EQ(sessionIds(pools.drainSessions(PCS::SESSION_EXPORT_0, &pageCounts)), (std::vector<uint64_t>{1, 3, 4}));
    EXPECT_GT(pageCounts[0], 1u);
    EXPECT_EQ(pageCounts[1], 1u);
    EXPECT_GT(pageCounts[2], 1u);
    EXPECT_EQ(sessionIds(pools.drainSessions(other)), std::vector<uint64_t>{2});
}

TEST(StageSessionBatchTest, SessionsGoOnWhenTheStageStepFails)
{
    PcsTestPools pools;
    BatchStage stage(pools.manager);
    for (uint64_t id : {1, 2, 3}) {
        pools.addSession({id}, batchMetas(id == 2 ? 60 : 1), PCS::SESSION_ID);
    }
    EXPECT_THROW(
        {
            StageSessionBatch batch(stage);
            ASSERT_EQ(batch.take(), 3u);
            throw std::runtime_error("the stage failed on its second session");
        },
        std::runtime_error);
    EXPECT_EQ(sessionIds(pools.drainSessions(PCS::SESSION_EXPORT_0)), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_ID), 0u);
}

} // namespace
} // namespace zt
