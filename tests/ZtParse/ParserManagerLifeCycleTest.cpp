#include "support/ParseFixture.h"

#include "ZtParse/PostParser.h"
#include "ZtParse/RootParser.h"
#include "ZtParse/TokenLexer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zt::test {
namespace {

using LifeCycleTest = ManagerFixture;

TEST_F(LifeCycleTest, HandlesFollowTheListOrderAndStartOver)
{
    add<FakePre>("one", FakeHooks{});
    add<FakeToken>("two", FakeHooks{});
    add<FakePost>("three", FakeHooks{});
    LogCapture log;
    _manager.setDisabledParsers("", nullptr, true);
    auto factories = makeFactories();
    factories->parserMakers = _makers;
    _manager.reload(factories, false);

    std::vector<std::string> names;
    for (Parser* parser : _manager.parsers()) {
        EXPECT_EQ(parser->getHandle(), names.size()) << parser->getName();
        names.push_back(parser->getName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"SYSTEM", "NETWORK", "ALERTS", "one", "two", "three"}));
    EXPECT_TRUE(log.sink->has("Parser manager created parsers 'SYSTEM,NETWORK,ALERTS,one,two,three,'"));
    // The first keys belong to the root parser, registered at its init.
    EXPECT_EQ(_manager.metaEntries().at(0).meta.getType(), "sessionid");
    EXPECT_EQ(_manager.metaEntries().at(0).handle, 1u);

    // A second allocation with a list in place changes nothing.
    _manager.allocate(makeFactories(), true);
    EXPECT_EQ(_manager.parsers().size(), 6u);
}

TEST_F(LifeCycleTest, OnlyTheFirstManagerLogsAndNotWhenQuiet)
{
    struct Case {
        unsigned int instance;
        bool quiet;
        bool logged;
    };
    for (Case const& c : {Case{0, false, true}, Case{0, true, false}, Case{1, false, false}}) {
        ParserManager manager("/nonexistent", c.instance);
        manager.setCaptureMode(ParserManager::CAPTURE_CUSTOM);
        LogCapture log;
        manager.reload(makeFactories(), c.quiet);
        EXPECT_EQ(log.sink->has("Parser manager created parsers 'SYSTEM,NETWORK,ALERTS,'"), c.logged)
            << c.instance << " " << c.quiet;
    }
}

TEST_F(LifeCycleTest, ReloadOfARunningManagerRestartsItAndKeepsItsSettings)
{
    load();
    _manager.start();
    _manager.setNetRules({"name=first rule=\"x\"", "name=second rule=\"y\""});
    _manager.setSessionSource("site=lab");
    _manager.setAdapterTable({"eth0", "eth1"});

    _manager.reload(makeFactories(), true);
    EXPECT_TRUE(_manager.running());
    ASSERT_NE(_manager.getPostParser(), nullptr);
    EXPECT_EQ(_manager.getPostParser()->netRules(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(_manager.getPostParser()->getSessionSource(), (std::pair<std::string, std::string>{"site", "lab"}));
    EXPECT_EQ(_manager.getAdapterTable(), (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_EQ(_manager.getRootParser()->getDid(), "decoder-1");
}

TEST_F(LifeCycleTest, FourThreadsReloadTogetherAndTheSyncActionRunsOnce)
{
    constexpr int THREADS = 4;
    Language language;
    std::vector<std::unique_ptr<ParserManager>> managers;
    for (int i = 0; i < THREADS; ++i) {
        managers.push_back(std::make_unique<ParserManager>("/nonexistent", i));
        managers.back()->setCaptureMode(ParserManager::CAPTURE_CUSTOM);
        managers.back()->setLanguage(&language);
        managers.back()->reload(makeFactories(), true);
    }
    auto factories = makeFactories(THREADS);
    std::atomic<int> runs{0};
    std::atomic<int> stillHoldingParsers{0};
    factories->addSyncAction([&] {
        ++runs;
        for (auto const& manager : managers) {
            stillHoldingParsers += manager->loaded() ? 1 : 0;
        }
    });
    std::vector<std::future<void>> done;
    for (auto& manager : managers) {
        done.push_back(std::async(std::launch::async, [&] { manager->reload(factories, true); }));
    }
    for (auto& d : done) {
        ASSERT_EQ(d.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        d.get();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(stillHoldingParsers.load(), 0); // every thread had let go of its parsers
    for (auto const& manager : managers) {
        EXPECT_TRUE(manager->loaded());
    }
}

TEST_F(LifeCycleTest, AThreadThatFailsBeforeTheBarrierStillArrives)
{
    constexpr int THREADS = 4;
    Language language;
    std::vector<std::unique_ptr<ParserManager>> managers;
    for (int i = 0; i < THREADS; ++i) {
        auto manager = std::make_unique<ParserManager>("/nonexistent", i);
        manager->setCaptureMode(ParserManager::CAPTURE_CUSTOM);
        manager->setLanguage(&language);
        auto factories = makeFactories();
        if (i == 2) {
            // This thread's parser fails to stop, before its manager reaches the barrier.
            factories->parserMakers.push_back([] {
                return std::make_unique<FakePre>("stubborn",
                                                 FakeHooks{{}, {}, {}, [] { throw std::runtime_error("stuck"); }, {}});
            });
        }
        manager->reload(factories, true);
        manager->start();
        managers.push_back(std::move(manager));
    }
    auto factories = makeFactories(THREADS);
    std::atomic<int> runs{0};
    factories->addSyncAction([&] { ++runs; });
    std::vector<std::future<void>> done;
    for (auto& manager : managers) {
        done.push_back(std::async(std::launch::async, [&] { manager->reload(factories, true); }));
    }
    for (int i = 0; i < THREADS; ++i) {
        // Before the change the three others waited at the barrier for ever.
        ASSERT_EQ(done[i].wait_for(std::chrono::seconds(30)), std::future_status::ready) << i;
        if (i == 2) {
            EXPECT_THROW(done[i].get(), std::runtime_error);
        } else {
            EXPECT_NO_THROW(done[i].get());
            EXPECT_TRUE(managers[i]->running());
        }
    }
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(LifeCycleTest, AFailingSyncActionReleasesTheOthers)
{
    constexpr int THREADS = 3;
    std::vector<std::unique_ptr<ParserManager>> managers;
    for (int i = 0; i < THREADS; ++i) {
        managers.push_back(std::make_unique<ParserManager>("/nonexistent", i));
        managers.back()->setCaptureMode(ParserManager::CAPTURE_CUSTOM);
    }
    auto factories = makeFactories(THREADS);
    factories->addSyncAction([] { throw std::runtime_error("update failed"); });
    std::vector<std::future<void>> done;
    for (auto& manager : managers) {
        done.push_back(std::async(std::launch::async, [&] { manager->reload(factories, true); }));
    }
    int failures = 0;
    for (auto& d : done) {
        ASSERT_EQ(d.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        try {
            d.get();
        } catch (std::runtime_error const&) {
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1); // the thread that ran it
}

TEST_F(LifeCycleTest, UnloadDestroysEveryParserEvenWhenOneFailsToExit)
{
    struct Exiting : FakePre {
        Exiting(std::string name, int& exits, bool fail) : FakePre(std::move(name), {}), _exits(exits), _fail(fail) {}
        void exit() override
        {
            ++_exits;
            if (_fail) {
                throw std::runtime_error("exit failed");
            }
        }
        int& _exits;
        bool _fail;
    };
    int exits = 0;
    add<Exiting>("first", exits, true);
    add<Exiting>("second", exits, false);
    load();
    EXPECT_THROW(_manager.unloadParsers(), std::runtime_error);
    EXPECT_EQ(exits, 2);
    EXPECT_FALSE(_manager.loaded());
    EXPECT_TRUE(_manager.metaEntries().empty());
}

} // namespace
} // namespace zt::test

namespace zt::test {
namespace {

TEST(ManagerSettingsTest, LanguageGivenAfterTheFirstLoadStillReachesTheParsers)
{
    // The parse stage applies its queued settings, the language among them, after the first load.
    MetaPool pool;
    Language language;
    ParserManager manager("/nonexistent", 0);
    manager.setCaptureMode(ParserManager::CAPTURE_CUSTOM);
    manager.reload(makeFactories(), true);
    manager.setLanguage(&language);
    manager.setDid("Decoder-A");
    SessionData session;
    session.id = 5;
    auto metas = pool.collection();
    manager.parse(session, metas);
    auto const items = describe(metas);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), "sessionid");
    EXPECT_NE(std::find(items.begin(), items.end(), "did=decoder-a"), items.end());
    EXPECT_EQ(manager.reloads(), 1u);
}

TEST(ManagerSettingsTest, CaptureModeAndDecoderId)
{
    ParserManager manager("/nonexistent", 0);
    auto lexer = std::make_unique<IdleTokenLexer>();
    IdleTokenLexer* raw = lexer.get();
    manager.setLexer(std::move(lexer));
    manager.setCaptureMode(ParserManager::CAPTURE_LOGS);
    EXPECT_TRUE(raw->singleByteTokens()); // log events are scanned for single-byte tokens too
    manager.setCaptureMode(ParserManager::CAPTURE_NETWORK);
    EXPECT_FALSE(raw->singleByteTokens());
    manager.setDid("Decoder-MiXeD");
    EXPECT_EQ(manager.settings().did, "decoder-mixed");
    manager.setParsingSizes(10, 20, 30);
    EXPECT_EQ(std::make_tuple(manager.settings().minParserBytes, manager.settings().maxParserBytes,
                              manager.settings().maxMetaEntries),
              std::make_tuple(10u, 20u, 30u));
}

TEST(ManagerSettingsTest, OptionsByParserName)
{
    ParserManager manager("/nonexistent", 0);
    manager.setOptions("GeoIP2=\"ipaddr=1\"");
    EXPECT_EQ(manager.getOptions("GeoIP2").size(), 1u);
    EXPECT_TRUE(manager.getOptions("HTTP").empty());
    EXPECT_EQ(manager.getParser(nullptr), nullptr);
}

} // namespace
} // namespace zt::test
