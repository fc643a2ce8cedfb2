// Stats folders on the statistics tick, and the telemetry report over a tree.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/StatsFolder.h"
#include "ZtNetwork/Telemetry.h"

#include "../support/LogCapture.h"
#include "support/ExpectError.h"
#include "support/ParamList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zt::test {
namespace {

class CountingFolder : public StatsFolder {
public:
    explicit CountingFolder(std::string name, std::function<void(CountingFolder&)> body = {})
        : StatsFolder(std::move(name)), _body(std::move(body))
    {
    }
    ~CountingFolder() override
    {
        if (destroyed)
            *destroyed = true;
    }

    int updates = 0;
    std::uint32_t lastTick = 0;
    boost::posix_time::ptime lastTime;
    std::atomic<bool>* destroyed = nullptr;

protected:
    void updateStats(ServerManagerPtr const&, std::uint32_t tick, boost::posix_time::ptime const& now) override
    {
        ++updates;
        lastTick = tick;
        lastTime = now;
        if (_body)
            _body(*this);
    }

private:
    std::function<void(CountingFolder&)> _body;
};

TEST(StatsFolder, JoinsTheTickWithAStatsChildAndLeavesItWhenRemoved)
{
    auto const root = ServerManager::create("test");
    auto const first = root->addChild<CountingFolder>(std::make_shared<CountingFolder>("first"));
    auto const second = root->addChild<CountingFolder>(std::make_shared<CountingFolder>("second"));
    EXPECT_EQ(first->getStatsFolder()->getPath(), "/first/stats");
    root->notifyStatUpdaters();
    EXPECT_EQ(first->updates, 1);
    EXPECT_EQ(second->updates, 1);
    EXPECT_EQ(first->lastTick, second->lastTick) << "one tick read for every folder";
    EXPECT_EQ(first->lastTime, second->lastTime);
    EXPECT_EQ(first->lastTime.time_of_day().fractional_seconds(), 0);

    root->removeChild("first");
    root->notifyStatUpdaters();
    EXPECT_EQ(first->updates, 1);
    EXPECT_EQ(second->updates, 2);
    EXPECT_THROW(std::make_shared<CountingFolder>("loose")->getStatsFolder(), Exception);
}

// One folder's failure does not cost the other folders their update.
TEST(StatsFolder, AFailingUpdateIsLoggedAndTheTickGoesOn)
{
    auto const root = ServerManager::create("test");
    root->addChild(std::make_shared<CountingFolder>(
        "broken", [](CountingFolder&) { ThrowException(LogicError("meter gone", "Meter", 7), "updateStats", 1); }));
    auto const after = root->addChild<CountingFolder>(std::make_shared<CountingFolder>("working"));
    LogCapture log;
    EXPECT_NO_THROW(root->notifyStatUpdaters());
    EXPECT_EQ(after->updates, 1);
    EXPECT_TRUE(log.contains("Meter", "meter gone"));
}

TEST(StatsFolder, ASlowUpdateIsLoggedWithTheFolderClass)
{
    auto const root = ServerManager::create("test");
    root->addChild(std::make_shared<CountingFolder>(
        "slow", [](CountingFolder&) { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }));
    LogCapture log;
    root->notifyStatUpdaters();
    auto const entries = log.find("::updateStats took ");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module, "StatThread");
    EXPECT_EQ(entries[0].level, LogLevel::Debug);
    EXPECT_EQ(entries[0].text.rfind("zt::test::(anonymous namespace)::CountingFolder::updateStats took ", 0), 0u)
        << entries[0].text;
}

// The tick holds the folder for the length of its update: a folder that leaves the tree and loses
// its last owner meanwhile is destroyed after the update returns, not under it.
TEST(StatsFolder, AFolderReleasedDuringItsUpdateLivesUntilItReturns)
{
    auto const root = ServerManager::create("test");
    std::atomic<bool> destroyed{false};
    bool destroyedInside = true;
    {
        auto folder = std::make_shared<CountingFolder>("leaving", [&](CountingFolder& self) {
            self.remove();
            destroyedInside = destroyed.load();
        });
        folder->destroyed = &destroyed;
        root->addChild(folder);
    }
    root->notifyStatUpdaters();
    EXPECT_FALSE(destroyedInside);
    EXPECT_TRUE(destroyed.load());
}

// Ticks, folders joining and leaving, reads and threshold changes from their own threads.
TEST(StatsFolder, TicksRunBesideTreeChangesAndReads)
{
    auto const root = ServerManager::create("test");
    auto const fixed = root->addChild<CountingFolder>(std::make_shared<CountingFolder>("fixed", [](CountingFolder& self) {
        self.getStatsFolder()->getChild<StatNode>("rate", true)->setValue(static_cast<unsigned long>(self.updates));
    }));
    StatNodePtr const rate = fixed->getStatsFolder()->addChildStat(
        StatNode::Strings("rate", "", "", "0", "everyone", "admins", StatNode::FORMAT_BASE10));
    rate->finalInit();
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        for (int i = 0; i < 300; ++i)
            root->notifyStatUpdaters();
        stop = true;
    });
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            auto const folder = root->addChild<CountingFolder>(std::make_shared<CountingFolder>("f" + std::to_string(i)));
            folder->remove();
        }
    });
    std::thread reader([&] {
        for (int i = 0; !stop; ++i) {
            net::NodeInfo record;
            rate->info(nullptr, record, 0);
            rate->setThreshold(params({{"high", i % 2 ? "100" : "200"}}), nullptr);
            getTelemetryReport(*root, 1, TelemetryFilter({}, {}));
        }
    });
    ticker.join();
    changer.join();
    reader.join();
    EXPECT_EQ(fixed->updates, 300);
    EXPECT_EQ(rate->getValue(), "300");
}

// ---- telemetry

struct TelemetryTree {
    TelemetryTree()
    {
        root = ServerManager::create("test");
        auto const decoder = root->addChildFolder("decoder");
        auto const stats = decoder->addChildFolder("stats");
        stats->addChildStat(StatNode::Strings("packets.rate", "", "", "12", "everyone", "", StatNode::FORMAT_BASE10));
        stats->addChildStat(StatNode::Strings("state", "", "", "started", "everyone", ""));
        auto const deep = stats->addChildFolder("deep");
        deep->addChildStat(StatNode::Strings("x", "", "", "1", "everyone", "", StatNode::FORMAT_BASE10));
        auto const config = decoder->addChildFolder("config");
        config->addChildStat(StatNode::Strings("port", "", "", "50002", "everyone", "", StatNode::FORMAT_BASE10));
        decoder->addChildFolder("empty");
    }
    TelemetryMap report(std::set<std::string> include, std::set<std::string> exclude, std::uint32_t level = 1)
    {
        return getTelemetryReport(*root, level, TelemetryFilter(std::move(include), std::move(exclude)));
    }
    ServerManagerPtr root;
};

MsgPack map(std::initializer_list<std::pair<char const*, MsgPack>> entries)
{
    MsgPack::object object;
    for (auto const& [key, value] : entries)
        object.emplace(MsgPack(key), value);
    return MsgPack(object);
}

TEST(Telemetry, ReportMirrorsTheFoldersAndFollowsTheFilter)
{
    MsgPack const deep = map({{"x", MsgPack(std::int64_t(1))}});
    MsgPack const stats =
        map({{"packets_rate", MsgPack(std::int64_t(12))}, {"state", MsgPack("started")}, {"deep", deep}});
    MsgPack const config = map({{"port", MsgPack(std::int64_t(50002))}});
    struct Case {
        char const* name;
        std::set<std::string> include;
        std::set<std::string> exclude;
        std::uint32_t level;
        MsgPack expected;
    } const cases[] = {
        {"everything", {}, {}, 1, map({{"decoder", map({{"stats", stats}, {"config", config}})}})},
        {"leaves of one folder", {"/decoder/stats/*"}, {}, 1,
         map({{"decoder", map({{"stats", map({{"packets_rate", MsgPack(std::int64_t(12))},
                                              {"state", MsgPack("started")}})}})}})},
        {"a whole subtree", {"/decoder/stats/**"}, {}, 1, map({{"decoder", map({{"stats", stats}})}})},
        {"an excluded folder beats an include", {"/decoder/stats/*"}, {"/decoder/stats"}, 1, map({})},
        {"an excluded leaf", {}, {"/decoder/config/port", "/decoder/stats/**"}, 1, map({})},
        {"level 0", {}, {}, 0, map({})},
        {"nothing matches", {"/sys/**"}, {}, 1, map({})},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TelemetryTree tree;
        MsgPack const report(tree.report(c.include, c.exclude, c.level));
        EXPECT_EQ(report, c.expected) << report.toJson(true) << " vs " << c.expected.toJson(true);
    }
    TelemetryTree tree;
    EXPECT_THROW(tree.report({"/decoder/***"}, {}), Exception);
}

TEST(Telemetry, AnEarlierEntryKeepsItsKey)
{
    auto const root = ServerManager::create("test");
    auto const folder = root->addChildFolder("f");
    // "a.b" reports as "a_b", the same key as the folder "a_b", which comes later in name order.
    folder->addChildStat(StatNode::Strings("a.b", "", "", "leaf", "everyone", ""));
    folder->addChildFolder("a_b")->addChildStat(StatNode::Strings("x", "", "", "inner", "everyone", ""));
    folder->addChildStat(StatNode::Strings("a_b_", "", "", "second", "everyone", ""));
    TelemetryMap const report = getTelemetryReport(*root, 1, TelemetryFilter({}, {}));
    EXPECT_EQ(MsgPack(report), map({{"f", map({{"a_b", MsgPack("leaf")}, {"a_b_", MsgPack("second")}})}}))
        << MsgPack(report).toJson(true);
}

} // namespace
} // namespace zt::test
