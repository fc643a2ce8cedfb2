// The parse stage on its own pipeline thread while another thread changes its settings, as the
// management threads do: sessions keep flowing, every change lands, and every page comes back.
// Run under the thread checker to see that no setting touches the parser manager from outside.

#include "support/ParseStageFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zt::test {
namespace {

TEST(ParseStageThread, SettingsFromAnotherThreadWhileSessionsFlow)
{
    PipelinePoolManager manager;
    addSessionPool(manager, 32, 4096);
    ParserSyncPromise coordinator;
    ParserSyncFuture incoming = coordinator.get_future().share();
    PacketParseWork work(0, "parsers", incoming);
    // A second stage thread makes the pool manager lock its pipelines, which this test's own
    // thread shares with the stages.
    PacketParseWork other(1, "parsers", incoming);
    manager.createThread(work, -1, false, false);
    manager.createThread(other, -1, false, false);
    work.allocateParsers(makeFactories());
    other.allocateParsers(makeFactories());
    manager.setSyncInterval(1);
    manager.start();

    std::thread setter([&] {
        for (uint32_t i = 0; i < 300; ++i) {
            work.setDid("did" + std::to_string(i));
            work.setScanConfig({{{80, i}}, i % 2 == 0});
            work.setParsersOptions("round=" + std::to_string(i));
            work.setEnableDecryption(i % 2 == 0);
            work.setParserSizes(1024, 524288, 8192 + i);
            (void)work.getParseStats();
            std::string schema;
            work.describeSchema(schema, {});
        }
    });

    uint32_t parsed = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (uint32_t sent = 0; sent < 500 && std::chrono::steady_clock::now() < deadline;) {
        if (MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0)) {
            page->clear();
            auto* header = new (page->getRaw()) SessionHeader();
            static PacketData packet;
            header->session.first = header->session.last = &packet;
            header->session.flags |= Session::ASSEMBLED;
            ASSERT_TRUE(manager.put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, page));
            ++sent;
        }
        while (MemPage* done = manager.get(PCS::SESSION_POOL, PCS::SESSION_PARSED, 0, 0)) {
            EXPECT_TRUE(done->read<Meta>(0)->isType("sessionid"));
            manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, done);
            ++parsed;
        }
    }
    setter.join();
    while (parsed < 500 && std::chrono::steady_clock::now() < deadline) {
        while (MemPage* done = manager.get(PCS::SESSION_POOL, PCS::SESSION_PARSED, 0, 0)) {
            manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, done);
            ++parsed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(parsed, 500u);
    // The last changes land at the stage's next sync.
    for (int i = 0; i < 3000 && work.configQueueSize() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    manager.stop();
    EXPECT_EQ(work.configQueueSize(), 0u);
    work.sync(); // the stage's thread has ended: state entries written last are read here
    EXPECT_EQ(work.parserManager().settings().did, "did299");
    EXPECT_EQ(work.parserManager().settings().maxMetaEntries, 8192u + 299u);
}

} // namespace
} // namespace zt::test
