// The session export stage returns every session, whole, to the assembler that made it.

#include "PcsTestPools.h"

#include "ZtDecoderShared/DecoderSessionExportWork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;

TEST(DecoderSessionExportWorkTest, SessionsGoBackToTheirAssembler)
{
    PcsTestPools pools;
    ASSERT_EQ(pools.manager.addPipeline(PCS::SESSION_POOL, "export_1", "", 0), PCS::SESSION_EXPORT_0 + 1);
    DecoderSessionExportWork work(CaptureMode::NETWORK);
    work.setManager(&pools.manager);
    work.setPipelines(PCS::SESSION_ID, PCS::SESSION_EXPORT_0);
    work.start();

    struct Case {
        uint16_t instance;
        uint32_t metas; // more meta than a page holds makes a session of several pages
        uint32_t expected;
    };
    std::vector<Meta> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back(test::textMeta("alias.host", std::string(40, char('a' + i % 26))));
    }
    uint64_t misrouted = 0;
    EXPECT_EQ(work.work(nullptr), WorkUnit::NOTHING_DONE);
    for (Case const c : {Case{1, 60, 13}, Case{0, 1, 12}, Case{7, 60, 12}, Case{1, 1, 13}}) {
        std::vector<Meta> metas(many.begin(), many.begin() + c.metas);
        auto pages = pools.buildSession({}, metas);
        EXPECT_EQ(pages.size() > 1, c.metas > 1);
        pages.front()->header<SessionHeader>()->instance = c.instance;
        // Further pages carry whatever their header area held before.
        for (size_t i = 1; i < pages.size(); ++i) {
            pages[i]->header<SessionHeader>()->instance = 5;
        }
        pools.queue(pages, PCS::SESSION_ID);
        EXPECT_EQ(work.work(nullptr), WorkUnit::KEEP_PAGE);
        EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_ID), 0u);
        std::vector<uint32_t> pageCounts;
        auto const returned = pools.drainSessions(c.expected, &pageCounts);
        ASSERT_EQ(returned.size(), 1u) << "instance " << c.instance;
        EXPECT_EQ(pageCounts.front(), pages.size());
        while (MemPage* page = pools.manager.get(PCS::SESSION_POOL, c.expected, 0, 0)) {
            ASSERT_TRUE(pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page));
        }
        if (c.instance > 1) {
            ++misrouted;
        }
        EXPECT_EQ(work.misroutedSessions(), misrouted);
    }
}

} // namespace
} // namespace zt
