// The parse stage's configuration: every change reaches the parser manager only through the
// stage's own sync, in the order queued; a failing change is dropped; the queue's bound is
// enforced where changes are queued.

#include "support/ParseStageFixture.h"

#include "ZtCore/Exception.h"
#include "ZtData/Language/Language.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtLogParse/Selectors.h"
#include "ZtParse/FeedsReload.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/LookupData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace zt::test {
namespace {

std::shared_ptr<LookupData> configFeed(std::string const& name) { return std::make_shared<LookupData>(LookupData{name, name + ".feed"}); }

class ParseConfigTest : public ParseStageFixture {
protected:
    ParseConfigTest() { _work->allocateParsers(_factories); }
    ParserManager::Settings const& settings() { return _work->parserManager().settings(); }
};

TEST_F(ParseConfigTest, ItemsApplyInQueueOrderAndAReloadAddsItsFeedsAgain)
{
    auto reload = std::make_shared<FeedsReload>();
    reload->lookups = {configFeed("b")};
    _work->feedUpdated(configFeed("a"));
    _work->signalReload(makeFactories(), reload);
    _work->feedUpdated(configFeed("c"));
    _work->feedRemoved(configFeed("a"));
    EXPECT_TRUE(_work->parserManager().feeds().empty());
    _work->sync();
    EXPECT_EQ(_work->parserManager().feeds(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(_work->parserManager().reloads(), 2u);
    EXPECT_EQ(_work->configQueueSize(), 0u);
}

// Settings that other threads once wrote straight into a running parser manager: each waits for
// the stage's own thread, and the next session runs that sync first.
struct DirectSetting {
    char const* name;
    std::function<void(PacketParseWork&)> set;
    std::function<bool(ParserManager const&)> applied;
};

class DirectSettingTest : public ParseConfigTest, public ::testing::WithParamInterface<DirectSetting> {};

TEST_P(DirectSettingTest, AppliedOnlyByTheStagesThreadBeforeTheNextSession)
{
    std::thread caller([&] { GetParam().set(*_work); });
    caller.join();
    EXPECT_FALSE(GetParam().applied(_work->parserManager()));
    EXPECT_EQ(parseOne().size(), 1u);
    EXPECT_TRUE(GetParam().applied(_work->parserManager()));
}

Language defaultLanguage;
DataCollection defaultCollection("default", nullptr, &defaultLanguage);

INSTANTIATE_TEST_SUITE_P(
    Settings, DirectSettingTest,
    ::testing::Values(
        DirectSetting{"ScanConfig", [](auto& w) { w.setScanConfig({{{80, 64}}, true}); },
                      [](auto const& pm) {
                          return pm.settings().scanConfig == ParserManager::ScanConfig{{{80, 64}}, true};
                      }},
        DirectSetting{"Did", [](auto& w) { w.setDid("decoder-7"); },
                      [](auto const& pm) { return pm.settings().did == "decoder-7"; }},
        DirectSetting{"ParsersOptions", [](auto& w) { w.setParsersOptions("HTTP=\"a\""); },
                      [](auto const& pm) { return pm.settings().options == "HTTP=\"a\""; }},
        DirectSetting{"LcContextMeta", [](auto& w) { w.setLcContextMeta(2, true); },
                      [](auto const& pm) { return pm.settings().lcContextMode == 2 && pm.settings().lcContext; }},
        DirectSetting{"EnableDecrypt", [](auto& w) { w.setEnableDecryption(true); },
                      [](auto const& pm) { return pm.settings().enableDecrypt; }},
        DirectSetting{"ExplicitCollection", [](auto& w) { w.setExplicitCollection(uint8_t(3)); },
                      [](auto const& pm) { return pm.settings().explicitCollection == uint8_t(3); }},
        DirectSetting{"DataCollectionMap",
                      [](auto& w) {
                          DataCollectionMap map;
                          map.assign_and_push("default", &defaultCollection);
                          w.setDataCollectionMap(map);
                      },
                      [](auto const& pm) {
                          return pm.settings().collections != nullptr &&
                                 pm.settings().language == &defaultLanguage;
                      }},
        DirectSetting{"AdapterTable", [](auto& w) { w.setAdapterTable({"eth0", "eth1"}); },
                      [](auto const& pm) { return pm.settings().adapterTable.size() == 2; }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ParseConfigTest, AFailingItemIsDroppedAndTheItemsBehindItApply)
{
    DataCollectionMap broken;
    broken.assign_and_push("default", nullptr);
    _work->setDataCollectionMap(broken);
    _work->setDid("after");
    _work->sync();
    EXPECT_EQ(_work->configQueueSize(), 0u);
    EXPECT_EQ(settings().did, "after");
    // It does not come back at the next sync either.
    _work->setNetRules({"rule"});
    _work->sync();
    EXPECT_EQ(settings().netRules, (std::vector<std::string>{"rule"}));
}

TEST_F(ParseConfigTest, FailedReloadIsDroppedUnloadsTheParsersAndKeepsServingSessions)
{
    GlobalParseStats const before = _work->getParseStats();
    auto failing = makeFactories();
    failing->loadFailure = "content is broken";
    _work->signalReload(failing, nullptr);
    _work->setDid("still applied");
    _work->sync();
    EXPECT_FALSE(_work->parserManager().loaded());
    EXPECT_EQ(settings().did, "still applied");
    EXPECT_EQ(_work->configQueueSize(), 0u);
    EXPECT_EQ(parseOne().size(), 1u);
    EXPECT_EQ(_work->getParseStats().parsers.size(), before.parsers.size());

    _work->signalReload(makeFactories(), nullptr);
    _work->sync();
    EXPECT_TRUE(_work->parserManager().loaded());
}

TEST_F(ParseConfigTest, TheQueueingSideRefusesBeyondTheBound)
{
    // Alternating feed notifications cannot share an item.
    for (size_t i = 0; i < PacketParseWork::CONFIG_QUEUE_LIMIT; ++i) {
        if (i % 2 == 0) {
            _work->feedUpdated(configFeed("f"));
        } else {
            _work->feedRemoved(configFeed("f"));
        }
    }
    EXPECT_EQ(_work->configQueueSize(), PacketParseWork::CONFIG_QUEUE_LIMIT);
    EXPECT_THROW(_work->setAppRules({{1, "rule"}}), Exception);
    EXPECT_EQ(_work->configQueueSize(), PacketParseWork::CONFIG_QUEUE_LIMIT);
    // The other works of the pool wait for this one at the reload's barrier.
    _work->signalReload(makeFactories(), nullptr);
    EXPECT_EQ(_work->configQueueSize(), PacketParseWork::CONFIG_QUEUE_LIMIT + 1);
    _work->sync();
    EXPECT_EQ(_work->configQueueSize(), 0u);
    EXPECT_NO_THROW(_work->setAppRules({{1, "rule"}}));
}

TEST_F(ParseConfigTest, BurstsShareOneItemWithoutLosingAnything)
{
    for (int i = 0; i < 5000; ++i) {
        _work->feedUpdated(configFeed("feed" + std::to_string(i)));
    }
    // Settings of different kinds interleaved: each kind keeps one item with its newest value.
    for (int i = 0; i < 3000; ++i) {
        _work->setVozoDisable(i % 2 == 0);
        _work->setDid("did" + std::to_string(i));
        _work->setScanConfig({{{80, uint32_t(i)}}, false});
    }
    EXPECT_EQ(_work->configQueueSize(), 4u);
    _work->feedUpdated(configFeed("last"));
    _work->setDid("after the feed"); // does not move ahead of the feed change
    EXPECT_EQ(_work->configQueueSize(), 6u);
    _work->sync();
    EXPECT_EQ(_work->parserManager().feeds().size(), 5001u);
    EXPECT_FALSE(settings().vozoDisabled);
    EXPECT_EQ(settings().did, "after the feed");
    EXPECT_EQ(settings().scanConfig.protocolLimits.at(80), 2999u);
}

TEST_F(ParseConfigTest, SessionSourceWithoutPostParserIsRemovedWithoutEffect)
{
    auto factories = makeFactories();
    factories->withPostParser = false;
    _work->signalReload(factories, nullptr);
    _work->setSessionSource("zar_thread=5");
    _work->sync();
    EXPECT_EQ(settings().sessionSource, "");
    EXPECT_EQ(_work->configQueueSize(), 0u);
}

TEST_F(ParseConfigTest, StateEntriesReachTheParserManagerAtSync)
{
    _work->setParserFileType(7);
    _work->setVotingWeights("size=5");
    _work->sync();
    EXPECT_EQ(settings().fileType, 3u); // above 3 is taken as 3
    EXPECT_EQ(_work->votingWeights(), (std::array<int, 5>{1, 5, 1, 1, 1}));

    _work->setVotingWeights("");
    _work->sync();
    EXPECT_EQ(_work->votingWeights(), (std::array<int, 5>{1, 1, 1, 1, 1}));

    _work->setVotingWeights("first=x port=3");
    _work->sync();
    EXPECT_EQ(_work->votingWeights(), (std::array<int, 5>{1, 1, 3, 1, 1}));

    // Changing only the maximum entries still hands over all three sizes.
    _work->setParserSizes(1024, 524288, 100);
    _work->sync();
    EXPECT_EQ(settings().minParserBytes, 1024u);
    EXPECT_EQ(settings().maxParserBytes, 524288u);
    EXPECT_EQ(settings().maxMetaEntries, 100u);

    _work->setTransactionMode(TransactionMode::Split);
    _work->setLuaLimit(77);
    _work->setVozoLimit(88);
    _work->sync();
    EXPECT_EQ(_work->parserManager()._transactionMode, TransactionMode::Split);
    EXPECT_EQ(settings().luaInstructionLimit, 77u);
    EXPECT_EQ(settings().vozoInstructionLimit, 88u);
}

TEST_F(ParseConfigTest, SwitchesSetBeforeTheFirstLoadTakeEffect)
{
    ParseStageFixture::_work.reset();
    _work = std::make_unique<PacketParseWork>(1, "parsers", _incoming);
    _work->setManager(&_manager);
    _work->init(&_manager.getState());
    _work->setLuaDisable(true);
    _work->setVozoDisable(true);
    _work->setLuaDefaultAllocator(false);
    _work->allocateParsers(makeFactories());
    EXPECT_TRUE(settings().luaDisabled);
    EXPECT_TRUE(settings().vozoDisabled);
    EXPECT_FALSE(settings().defaultLuaAllocator);
}

TEST_F(ParseConfigTest, ParseStatisticsHideTheParserListWhileChangesWait)
{
    _work->sync();
    EXPECT_FALSE(_work->getParseStats().parsers.empty());
    _work->setDisabledParsers("network", nullptr);
    EXPECT_TRUE(_work->getParseStats().parsers.empty());
    _work->sync();
    auto const stats = _work->getParseStats();
    ASSERT_GT(stats.parsers.size(), 1u);
    EXPECT_EQ(stats.parsers[1].name(), "NETWORK");
    EXPECT_FALSE(stats.parsers[1].enabled);
}

TEST_F(ParseConfigTest, PendingSelectorsAreSwappedInAtSync)
{
    auto selectors = std::make_shared<lumivane::Selectors>(std::make_shared<lumivane::TimezoneInterface>("/nonexistent"));
    _work->setDeviceSelectors(selectors);
    _work->sync();
    EXPECT_EQ(settings().selectors, selectors);
    EXPECT_EQ(_work->checkNewSelectors(), nullptr);
}

} // namespace
} // namespace zt::test
