// The pool of parse works: creation, fan-out of settings, the learned device mapping exchange
// between works and coordinator, and the feeds.

#include "support/ParseStageFixture.h"
#include "support/TestSupport.h"

#include "ZtCore/Exception.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/ScanTreeFactory.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt::test {
namespace {

class ParseWorkersTest : public ::testing::Test {
protected:
    ParseWorkersTest() { addSessionPool(_manager, 16, 4096); }

    void create(uint32_t count)
    {
        _workers.createParseWorkers(_manager, count);
        for (size_t i = 0; i < _workers.size(); ++i) {
            _workers.getInstance(uint32_t(i)).setManager(&_manager);
            _workers.getInstance(uint32_t(i)).init(&_manager.getState());
        }
    }

    std::string exceptionText(std::function<void()> const& fn)
    {
        try {
            fn();
        } catch (Exception const& e) {
            return e.message();
        }
        return "";
    }

    TempDir _dir;
    PipelinePoolManager _manager;
    PacketParseWorkers _workers{_dir.path().string()};
};

TEST_F(ParseWorkersTest, WorksAreCreatedOnceAndFoundByNumber)
{
    EXPECT_EQ(exceptionText([&] { _workers.getInstance(0); }), "Parsers not allocated");
    EXPECT_EQ(_workers.getParser("sessionid"), nullptr);
    EXPECT_TRUE(_workers.getDeviceHeaders({"x"}).empty());
    std::string schema = "unchanged";
    _workers.getParsersSchema(schema, {});
    EXPECT_EQ(schema, "unchanged");

    create(0);
    EXPECT_EQ(_workers.size(), 1u);
    EXPECT_EQ(exceptionText([&] { _workers.createParseWorkers(_manager, 3); }),
              "Assembler workers can only be allocated once");
    EXPECT_EQ(_workers.size(), 1u);
    EXPECT_EQ(exceptionText([&] { _workers.getInstance(1); }), "Invalid parsers instance specified");
    EXPECT_EQ(_workers.getInstance(0).getName(), "Parse Work 1");
}

TEST_F(ParseWorkersTest, LcContextModeCodes)
{
    create(2);
    _workers.allocateParsers();
    struct Row {
        char const* mode;
        char const* context;
        int code;
        bool on;
    } const rows[] = {
        {"session", "on", 2, true},
        {"on", "off", 1, false},
        {"On", "on", 0, true}, // letter case matters
        {"", "", 0, false},
    };
    for (auto const& row : rows) {
        _workers.setLcContextMetaMode(row.mode, row.context);
        for (size_t i = 0; i < _workers.size(); ++i) {
            auto& work = _workers.getInstance(uint32_t(i));
            work.sync();
            EXPECT_EQ(work.parserManager().settings().lcContextMode, row.code) << row.mode;
            EXPECT_EQ(work.parserManager().settings().lcContext, row.on) << row.mode;
        }
    }
}

TEST_F(ParseWorkersTest, OneScanTreeFactoryPerDisabledParsersCall)
{
    create(2);
    _workers.allocateParsers();
    auto factoryOf = [&](uint32_t i) {
        auto& work = _workers.getInstance(i);
        work.sync();
        return work.parserManager().settings().scanTreeFactory;
    };
    _workers.setDisabledParsers("a");
    auto const first = factoryOf(0);
    EXPECT_EQ(factoryOf(1), first);
    _workers.setDisabledParsers("b");
    EXPECT_NE(factoryOf(0), first);
}

TEST_F(ParseWorkersTest, ReloadBuildsOneSetForAllWorksAndSettingsWaitForIt)
{
    create(3);
    _workers.allocateParsers();
    _workers.setDisabledDevices("ciscoasa");
    _workers.reloadParsers();
    // The works switch over together: each meets the others at the set's barrier.
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] { _workers.getInstance(i).sync(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(_workers.getInstance(i).parserManager().reloads(), 2u);
    }
}

TEST_F(ParseWorkersTest, ParseStatisticsSumAndDefaults)
{
    create(2);
    EXPECT_TRUE(_workers.getParseStats(false).parsers.empty());
    EXPECT_FALSE(_workers.getParseStats(true).parsers.empty());
    _workers.allocateParsers();
    auto const stats = _workers.getParseStats(false);
    // The built-in parsers, the log parser, then the scanners of the logs capture mode.
    ASSERT_EQ(stats.parsers.size(), 8u);
    EXPECT_EQ(stats.parsers[0].name(), "SYSTEM");
    EXPECT_EQ(stats.parsers[3].name(), "Log Parser");
    EXPECT_EQ(stats.parsers[4].name(), "PARSERULESCAN");
    EXPECT_EQ(stats.parsers[7].name(), "LogTokens");
}

// ----- learned device mappings -----

class DeviceMappingTest : public ParseWorkersTest {
protected:
    DeviceMappingTest()
    {
        create(3);
        _workers.allocateParsers();
    }

    void tickWorks()
    {
        for (uint32_t i = 0; i < _workers.size(); ++i) {
            _workers.getInstance(i).sync();
        }
    }

    void learn(uint32_t work, std::string const& address, std::string const& device)
    {
        _workers.getInstance(work).deviceMapHelper()->learn({"IPv4", address, "fwd"}, device, std::time(nullptr));
    }

    /// Runs works and coordinator until the exchange is idle again.
    void roundTrip()
    {
        for (int step = 0; step < 6; ++step) {
            tickWorks();
            _workers.sync();
        }
        tickWorks();
    }

    std::string location() const { return _dir.path().string(); }
};

TEST_F(DeviceMappingTest, NothingHappensBeforeSeeding)
{
    learn(0, "10.0.0.1", "ciscoasa");
    roundTrip();
    EXPECT_EQ(_workers.getDynamicMappingsCount(), 0u);
    EXPECT_TRUE(_workers.getCurrentMappings().empty());
    _workers.persistDeviceMappings();
    EXPECT_FALSE(std::filesystem::exists(lumivane::DeviceMap::filePath(location())));
}

TEST_F(DeviceMappingTest, LearnedMappingReachesEveryWorkAndSurvivesARestart)
{
    _workers.seedDeviceMappings(location());
    learn(0, "10.0.0.1", "ciscoasa");
    learn(2, "10.0.0.2", "rhlinux");
    roundTrip();
    EXPECT_EQ(_workers.getDynamicMappingsCount(), 2u);
    for (uint32_t i = 0; i < 3; ++i) {
        auto const shared = _workers.getInstance(i).deviceMapHelper()->getShared();
        EXPECT_EQ(shared->size(), 2u) << i;
        EXPECT_EQ(shared->find({"IPv4", "10.0.0.2", "fwd"}).size(), 1u);
    }
    auto const list = _workers.getCurrentMappings();
    ASSERT_EQ(list.size(), 2u);

    // A mapping learned after the last cycle is in the file only through persisting.
    learn(1, "10.0.0.3", "apache");
    _workers.saveDynamicMappings();
    PacketParseWorkers restarted1(_dir.path().string());
    restarted1.seedDeviceMappings(location());
    EXPECT_EQ(restarted1.getDynamicMappingsCount(), 2u);

    _workers.persistDeviceMappings();
    PacketParseWorkers restarted2(_dir.path().string());
    restarted2.seedDeviceMappings(location());
    EXPECT_EQ(restarted2.getDynamicMappingsCount(), 3u);
}

TEST_F(DeviceMappingTest, CycleWaitsForEveryWorkAndFlushesSecondReport)
{
    _workers.seedDeviceMappings(location());
    auto const before = _workers.getInstance(0).deviceMapHelper()->getShared();
    learn(0, "10.0.0.1", "a");
    learn(1, "10.0.0.2", "b");
    _workers.getInstance(0).sync(); // report
    _workers.getInstance(1).sync(); // report
    _workers.sync();                // work 0's report starts the cycle
    _workers.getInstance(0).sync(); // answers the freeze
    _workers.getInstance(1).sync();
    _workers.sync(); // work 2 has not answered
    EXPECT_EQ(_workers.getDynamicMappingsCount(), 0u);
    _workers.getInstance(2).sync(); // answers with the empty map
    _workers.sync();
    EXPECT_EQ(_workers.getDynamicMappingsCount(), 2u);
    tickWorks();
    EXPECT_NE(_workers.getInstance(2).deviceMapHelper()->getShared(), before);
}

TEST_F(DeviceMappingTest, ClearRequestStartsACycleAndPublishesAnEmptyMap)
{
    _workers.seedDeviceMappings(location());
    learn(0, "10.0.0.1", "a");
    roundTrip();
    ASSERT_EQ(_workers.getDynamicMappingsCount(), 1u);
    learn(1, "10.0.0.9", "z");
    _workers.clearDynamicMappings();
    roundTrip();
    EXPECT_EQ(_workers.getDynamicMappingsCount(), 0u);
    auto const shared = _workers.getInstance(0).deviceMapHelper()->getShared();
    EXPECT_TRUE(shared->empty());
    EXPECT_EQ(shared->persistLocation(), location());
}

TEST(DeviceMapFile, BadLinesAreSkippedWithAWarningAndTheRestLoads)
{
    int64_t const now = 1700000100;
    struct Row {
        char const* line;
        size_t sources; // sources the line contributes
        size_t skipped;
    } const rows[] = {
        {"IPv4,10.0.0.1,fwd,ciscoasa:1700000000,\n", 1, 0},
        {"IPv6,::1,,a:1700000000,b:1700000001,\n", 1, 0},
        {"Text,host,fwd,apache:1700000000,\n", 1, 0},
        {"Other,host2,fwd,apache:1700000000,\n", 1, 0},  // unknown format names are host names
        {"IPv4,10.0.0.1,fwd\n", 0, 1},                    // too few fields
        {"IPv4,300.0.0.1,fwd,a:1700000000,\n", 0, 1},     // address does not parse
        {"Text,,fwd,a:1700000000,\n", 0, 1},              // no address
        {"Text,h3,fwd,a:abc,b:1700000000,\n", 1, 1},      // a bad time loses only its field
        {"Text,h4,fwd,a:b:1700000000,\n", 0, 1},          // two ':'
        {"Text,h5,fwd,a:99999999999999999999,\n", 0, 1},  // time beyond 64 bits
        {"Text,h6,fwd,old:100,\n", 0, 0},                 // expired
        {"Text,h7,fwd,cut:1700000000,", 0, 0},            // no line end: cut off while written
    };
    for (auto const& row : rows) {
        lumivane::DeviceMap map;
        std::istringstream in(row.line);
        EXPECT_EQ(map.read(in, 3600, now, "test"), row.skipped) << row.line;
        EXPECT_EQ(map.size(), row.sources) << row.line;
    }
    // Bad lines in the middle lose nothing around them (the cut-off line is complete here).
    std::string text;
    for (auto const& row : rows) {
        text += row.line;
        if (text.back() != '\n') {
            text += '\n';
        }
    }
    lumivane::DeviceMap map;
    std::istringstream in(text);
    map.read(in, 3600, now, "test");
    EXPECT_EQ(map.size(), 6u);
}

TEST(DeviceMapFile, PersistWritesThroughATemporaryFile)
{
    TempDir dir;
    auto map = lumivane::DeviceMap::make(dir.path().string());
    map->update({"IPv4", "10.1.1.1", "f"}, "dev", std::time(nullptr));
    map->persist(3600);
    std::string const path = lumivane::DeviceMap::filePath(dir.path().string());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    auto loaded = lumivane::DeviceMap::make(dir.path().string());
    loaded->load(3600);
    EXPECT_EQ(loaded->size(), 1u);
    EXPECT_TRUE(loaded->hasNewMappings());
}

// ----- feeds -----

class FeedsTest : public ParseWorkersTest {
protected:
    FeedsTest()
    {
        std::filesystem::create_directories(_dir.path() / "feeds");
        writeFile(_dir.file("feeds/alpha.feed"), "1234");
        writeFile(_dir.file("feeds/beta.feed"), "12");
        create(2);
    }
};

TEST_F(FeedsTest, AllocationInstallsTheFeedsInEveryWorkAndPublishesTheirStatistics)
{
    _workers.allocateParsers();
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(_workers.getInstance(i).parserManager().feeds(), (std::vector<std::string>{"alpha", "beta"}));
    }
    FeedStatsList const first = _workers.getFeedStats();
    EXPECT_TRUE(first.modified());
    ASSERT_EQ(first.feeds.size(), 2u);
    EXPECT_EQ(first.feeds[0].name, "alpha");
    EXPECT_EQ(first.feeds[0].bytes, 4u);
    FeedStatsList const second = _workers.getFeedStats();
    EXPECT_FALSE(second.modified());
    EXPECT_TRUE(second.feeds.empty());
}

TEST_F(FeedsTest, RemovedAndDroppedFeedsReachTheWorksThroughTheirQueues)
{
    _workers.allocateParsers();
    _workers.feedRemoved(nullptr); // reaches no work
    EXPECT_EQ(_workers.getInstance(0).configQueueSize(), 0u);
    _workers.feedRemoved(std::make_shared<LookupData>(LookupData{"alpha", "alpha.feed"}));
    EXPECT_EQ(_workers.getInstance(0).parserManager().feeds().size(), 2u);
    _workers.getInstance(0).sync();
    EXPECT_EQ(_workers.getInstance(0).parserManager().feeds(), (std::vector<std::string>{"beta"}));
    _workers.dropFeeds();
    _workers.getInstance(1).sync();
    EXPECT_TRUE(_workers.getInstance(1).parserManager().feeds().empty());
}

TEST_F(FeedsTest, LoaderControls)
{
    _workers.setFeedLoaderWaitTime(0);
    EXPECT_EQ(_workers.feedLoader().getWaitTime(), 31556926u);
    _workers.setFeedLoaderWaitTime(30);
    EXPECT_EQ(_workers.feedLoader().getWaitTime(), 30u);

    std::string message;
    EXPECT_FALSE(_workers.removeFeed("alpha.txt", message));
    EXPECT_EQ(message, "Can only remove binary feed files (.feed)");
    EXPECT_FALSE(_workers.removeFeed("gamma.feed", message));
    EXPECT_EQ(message, "Could not remove feed gamma.feed: file not found");
    EXPECT_TRUE(_workers.removeFeed("beta.feed", message));
    EXPECT_FALSE(std::filesystem::exists(_dir.file("feeds/beta.feed")));

    _workers.setFeedIndices(" ip.a , ,ip.b", "");
    EXPECT_EQ(_workers.feedLoader().ipv4Keys(), (std::vector<std::string>{"ip.a", "ip.b"}));
    EXPECT_EQ(_workers.feedLoader().ipv6Keys(), (std::vector<std::string>{"ipv6.src", "ipv6.dst"}));
}

TEST_F(FeedsTest, LoaderThreadAnnouncesAReloadToTheWorks)
{
    _workers.allocateParsers();
    _workers.start();
    writeFile(_dir.file("feeds/gamma.feed"), "1");
    _workers.notifyFeedLoader();
    for (int i = 0; i < 500 && _workers.getInstance(0).configQueueSize() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _workers.stop();
    _workers.getInstance(0).sync();
    auto const feeds = _workers.getInstance(0).parserManager().feeds();
    EXPECT_NE(std::find(feeds.begin(), feeds.end(), "gamma"), feeds.end());
}

TEST_F(FeedsTest, InitReplacesARejectedHandleAndKeepsAGoodOne)
{
    StateManager other;
    _workers.init(&other); // the handle of the pool's manager is unknown here
    uint64_t const count = other.size();
    EXPECT_EQ(other.get(count)->getName(), "assem.feed.stats");
    _workers.init(&other);
    EXPECT_EQ(other.size(), count);
}

} // namespace
} // namespace zt::test
