// Capture control of "/decoder": starts that arrive together, the capture options and run-time
// settings it hands the decoder, the device secrets callback, and the capture statistics.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderTreeHarness.h"
#include "support/DecoderFixture.h"
#include "support/ScopedDataRoot.h"
#include "support/WaitFor.h"
#include "../support/LogCapture.h"

#include <gtest/gtest.h>

#include "ZtCore/TimeUtils.h"
#include "ZtDecoderShared/DecoderPoolStats.h"
#include "ZtDecoderShared/ParsersTree.h"
#include "ZtDecoderShared/RulesFolder.h"
#include "ZtDecoderShared/ServiceFolders.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zt::test {
namespace {

using net::Message;

/// Once armed, holds the first start that asks for its collection (the last step before the
/// decoder starts) until released or a bound has passed, so another start can get as far as it may.
class HeldStartDecoder : public Decoder {
public:
    using Decoder::Decoder;

    DataCollection* getDataCollection() const override
    {
        if (armed.exchange(false)) {
            std::unique_lock<std::mutex> lock(_mutex);
            held = true;
            _condition.wait_for(lock, std::chrono::milliseconds(300), [this] { return _released; });
        }
        return Decoder::getDataCollection();
    }
    void release()
    {
        std::lock_guard<std::mutex> const lock(_mutex);
        _released = true;
        _condition.notify_all();
    }

    mutable std::atomic<bool> armed{false};
    mutable std::atomic<bool> held{false};

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _condition;
    bool _released = false;
};

class DecoderStartRace : public DecoderNodeWithDecoder {
protected:
    void SetUp() override
    {
        makeAttached<HeldStartDecoder>();
        for (auto const& name : _shared->getInterfaces())
            if (name.rfind(CaptureDeviceNull::NULL_NAME, 0) == 0)
                _tree->node->config()->setCaptureSelected(name);
    }

    HeldStartDecoder& decoder() { return static_cast<HeldStartDecoder&>(*_shared); }

    /// "code text" of the reply to "start" on `on` (code 0 for a plain answer).
    std::string start(TreeChannel& on)
    {
        Message const reply = _tree->sendOn(on, requestFor(*_tree->node, "start", {}));
        return std::to_string(reply.isError() ? reply.getErrorCode() : 0) + " " + DecoderTree::text(reply);
    }
};

// Both starts passed the status check: the second then failed in the decoder with 135 "Capture is
// already running" after it had been audited as a start.
TEST_F(DecoderStartRace, TwoStartsAtOnceStartOnceAndOnlyTheStartThatRunsIsAudited)
{
    LogCapture log;
    auto const other = _tree->addChannel("bob");
    decoder().armed = true;
    std::string firstReply;
    std::thread first([&] { firstReply = start(*_tree->channel); });
    ASSERT_TRUE(waitFor([&] { return decoder().held.load(); }, std::chrono::seconds(10)));
    std::string secondReply;
    std::thread second([&] { secondReply = start(*other); });
    second.join();
    decoder().release();
    first.join();

    EXPECT_EQ(firstReply, "0 Success");
    EXPECT_EQ(secondReply, "0 Cannot start capture, it is not in a stopped state");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::started);
    EXPECT_EQ(log.find("has started capture").size(), 1u);
    EXPECT_TRUE(log.find("Capture is already running").empty());
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

// ---------------------------------------------------------------------------------------------------------------
// Capture options and run-time settings

TEST_F(DecoderCaptureControl, CaptureOptionsCarryTheNetworkRulesAndTheHostedProcesses)
{
    // The options read the rules folder, which a log decoder's has no network rules in: rules
    // handed to the decoder some other way do not reach a start.
    _shared->setNetworkRules({"name=stray rule=\"*\""});
    EXPECT_TRUE(_tree->node->getCaptureOptions().networkRules.empty());
    DecoderTree network(CaptureMode::NETWORK);
    RulesManagementFolderPtr const folder = network.node->getRules()->getNetFolder();
    ASSERT_TRUE(folder);
    folder->addRule("name=b rule=\"service=53\"");
    folder->addRule("name=a rule=\"tcp.dstport=80\"", 1);
    EXPECT_EQ(network.node->getCaptureOptions().networkRules,
              (std::vector<std::string>{"name=a rule=\"tcp.dstport=80\"", "name=b rule=\"service=53\""}));
    folder->removeRule(1);
    EXPECT_EQ(network.node->getCaptureOptions().networkRules,
              (std::vector<std::string>{"name=b rule=\"service=53\""}));

    FolderNode& processes = _tree->node->config()->processes();
    for (auto const& [name, value] : {std::pair{"002", "cmd=\"/opt/b %1% %2%\""},
                                      {"001", "/opt/a --shm %1% %2%"},
                                      {"003", "cmd=/opt/c env=\"A=1 B=2\""},
                                      {"004", "/opt/d \"unclosed"}})
        processes.addChildConfig(name, "Process", value, "sys.manage", nullptr);
    std::vector<StringParams> const params = _tree->node->getCaptureOptions().processParams;
    struct Expected {
        char const* cmd;
        char const* env; // nullptr: none
    } const expected[] = {
        {"/opt/a --shm %1% %2%", nullptr},
        {"/opt/b %1% %2%", nullptr},
        {"/opt/c", "A=1 B=2"},
        {"/opt/d \"unclosed", nullptr},
    };
    ASSERT_EQ(params.size(), std::size(expected));
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::string cmd;
        EXPECT_TRUE(params[i].get("cmd", cmd)) << i;
        EXPECT_EQ(cmd, expected[i].cmd) << i;
        std::string env;
        EXPECT_EQ(params[i].get("env", env), expected[i].env != nullptr) << i;
        if (expected[i].env != nullptr)
            EXPECT_EQ(env, expected[i].env) << i;
    }
}

// The parsers' statistics period never runs faster than the system's statistics interval; each
// set-up of the run-time settings raises it to a system interval that grew past it.
TEST(DecoderParsersPeriod, ARealTimeSetUpRaisesTheParsersPeriodToTheSystemInterval)
{
    struct Case {
        CaptureMode mode;
        char const* system;  // "/sys/config/stat.interval"; nullptr: no "/sys"
        char const* parsers; // "parser.stat.interval" before
        char const* after;
    } const cases[] = {
        {CaptureMode::LOGS, "5000", "1000", "5000"},
        {CaptureMode::LOGS, "5000", "8000", "8000"},
        {CaptureMode::NETWORK, "3000", "2000", "3000"},
        {CaptureMode::LOGS, "2000", "2000", "2000"},
        // Without the system interval nothing is raised.
        {CaptureMode::LOGS, nullptr, "500", "500"},
    };
    for (Case const& c : cases) {
        DecoderTree tree(c.mode);
        auto const parsers = tree.root->getTypedPath<ParsersFolder>("/decoder/parsers", true, nullptr);
        EXPECT_EQ(bool(std::dynamic_pointer_cast<LogParsersFolder>(parsers)), c.mode == CaptureMode::LOGS);
        if (c.system != nullptr) {
            tree.root->addChild(std::make_shared<SysFolder>("logdecoder", 50002, "v", "r", "d"));
            tree.key("/sys/config/stat.interval")->setValue(c.system);
            ASSERT_EQ(tree.key("/sys/config/stat.interval")->getValue(), c.system);
        }
        tree.key("/decoder/parsers/config/parser.stat.interval")->setValue(c.parsers);
        tree.node->setupDecoderRealTime(true);
        EXPECT_EQ(tree.key("/decoder/parsers/config/parser.stat.interval")->getValue(), c.after) << c.parsers;
        EXPECT_EQ(parsers->parserStatPeriod(), std::stoul(c.after)) << c.parsers;
    }
}

TEST_F(DecoderCaptureControl, ExportSettingsAndLogForwardingReachTheDecoder)
{
    struct Case {
        char const* enabled;
        char const* destination;
        bool disabled;
        char const* expectedDestination;
    } const cases[] = {
        {"false", "", true, ""},
        {"true", "relay=udp,10.0.0.1,514", false, "relay=udp,10.0.0.1,514"},
        // Off means off, whatever the destination says.
        {"false", "relay=tcp,10.0.0.2,601", true, "relay=tcp,10.0.0.2,601"},
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(_tree->set("/decoder/config/logs.forwarding.destination", c.destination).isError());
        ASSERT_FALSE(_tree->set("/decoder/config/logs.forwarding.enabled", c.enabled).isError());
        SessionExportRealTimeConfig const session = _shared->getSessionExportConfig();
        EXPECT_EQ(session.forwardingDisabled, c.disabled) << c.enabled << " " << c.destination;
        EXPECT_EQ(session.forwardingDestination, c.expectedDestination);
    }
    ASSERT_FALSE(_tree->set("/decoder/config/export.cache.expire", "3600").isError());
    EXPECT_EQ(_shared->getPacketExportConfig().expireSeconds, 3600u);
    EXPECT_EQ(_shared->getSessionExportConfig().expireSeconds, 3600u);
}

// ---------------------------------------------------------------------------------------------------------------
// Device secrets

TEST_F(DecoderCaptureControl, AStartGivesTheDevicesTheSecretsCallback)
{
    selectNull();
    std::vector<CaptureDevicePtr> const devices = _shared->captureSystem().getCaptureWorkers().getDeviceList();
    ASSERT_FALSE(devices.empty());
    devices.back()->deliverSecrets("CLIENT_RANDOM 0a0b c0ffee\n");
    EXPECT_TRUE(_tree->node->sslPreMasterCallback({0x0A, 0x0B}).empty());

    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    devices.back()->deliverSecrets("CLIENT_RANDOM 0a0b c0ffee\n");
    EXPECT_EQ(_tree->node->sslPreMasterCallback({0x0A, 0x0B}), (TlsKeyBytes{0xC0, 0xFF, 0xEE}));

    // A capture thread hands secrets while a stop holds the decoder mutex and waits for that very
    // thread: the hand-over must not wait for the mutex.
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    std::atomic<bool> holding{false};
    std::thread stopper([&] {
        std::lock_guard<std::recursive_mutex> const decoderLock(*_tree->node->getDecoderMutex());
        holding = true;
        std::lock_guard<std::mutex> const wait(gate);
    });
    ASSERT_TRUE(waitFor([&] { return holding.load(); }, std::chrono::seconds(10)));
    std::atomic<bool> delivered{false};
    std::thread capture([&] {
        devices.back()->deliverSecrets("CLIENT_RANDOM 0c0d beef\n");
        delivered = true;
    });
    bool const inTime = waitFor([&] { return delivered.load(); }, std::chrono::seconds(2));
    hold.unlock();
    stopper.join();
    capture.join();
    EXPECT_TRUE(inTime);
    EXPECT_EQ(_tree->node->sslPreMasterCallback({0x0C, 0x0D}), (TlsKeyBytes{0xBE, 0xEF}));
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

// ---------------------------------------------------------------------------------------------------------------
// Statistics

// The health check stops capture when a database volume runs short of its minimum free space;
// a minimum of 0 checks nothing.
TEST_F(DecoderCaptureControl, ADatabaseVolumeBelowItsMinimumStopsCapture)
{
    ScopedDataRoot const scoped(_tmp.path().string());
    auto const database = std::make_shared<DatabaseFolder>(StringParams("module=logdecoder"));
    _tree->root->addChild(database);
    database->init(_collection.get(), false);
    selectNull();
    struct Case {
        char const* key;       // set far beyond any volume; the others 0
        char const* warning;   // empty: capture keeps running
    } const cases[] = {
        {"packet.free.space.min", "Packet database free space threshold exceeded ("},
        {"meta.free.space.min", "Meta database free space threshold exceeded ("},
        {"session.free.space.min", "Session database free space threshold exceeded ("},
        {nullptr, ""},
    };
    std::uint32_t tick = 1;
    for (auto const& c : cases) {
        for (char const* key : {"packet.free.space.min", "meta.free.space.min", "session.free.space.min"})
            ASSERT_FALSE(_tree->set(std::string("/database/config/") + key,
                                    c.key != nullptr && std::string(c.key) == key ? "10000 GB" : "0")
                             .isError())
                << key;
        ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
        LogCapture log;
        // Each start checks at its first update.
        _tree->node->invokeUpdateStats(_tree->root, tick += 100, boost::posix_time::second_clock::universal_time());
        if (*c.warning == '\0') {
            EXPECT_EQ(_shared->pcsStatus(), Decoder::started);
            EXPECT_TRUE(log.find("free space threshold exceeded").empty());
            EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
            continue;
        }
        EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped) << c.key;
        auto const warnings = log.find(c.warning);
        ASSERT_EQ(warnings.size(), 1u) << c.key;
        EXPECT_EQ(warnings[0].level, LogLevel::Warning);
        EXPECT_NE(warnings[0].text.find("free), capture is stopping.  Please check drive and configuration."),
                  std::string::npos);
    }
    database->deinit();
}

TEST_F(DecoderCaptureControl, TimesOfAStartedCaptureReadAsWords)
{
    selectNull();
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    std::int64_t const started = _shared->getStartTime();
    ASSERT_NE(started, 0);
    _tree->node->invokeUpdateStats(_tree->root, 1, timetToPTime(started + 3725));
    // No packet written: no first or last time, and no age of the first packet.
    EXPECT_EQ(_tree->stat("time.begin")->getValue(), "");
    EXPECT_EQ(_tree->stat("time.end")->getValue(), "");
    EXPECT_EQ(_tree->stat("time.capture")->getValue(), "1 hour 2 minutes 5 seconds,No time has passed");
    // A clock set back gives no negative age.
    _tree->node->invokeUpdateStats(_tree->root, 2, timetToPTime(started - 10));
    EXPECT_EQ(_tree->stat("time.capture")->getValue(), "No time has passed,No time has passed");
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

TEST(DecoderPoolStatsNodes, NineteenQueuesWithTheirThresholds)
{
    DecoderTree tree(CaptureMode::LOGS);
    struct Case {
        char const* name;
        char const* help; // the thresholds' extra help, encoded
    } const cases[] = {
        {"pool.packet.capture", "stat.yellow=10% stat.red=5%"},
        {"pool.packet.assembler", "stat.yellow=80% stat.red=90% stat.formula=pool.packet.pages"},
        {"pool.packet.write", "stat.yellow=60% stat.red=70% stat.formula=pool.packet.pages"},
        {"pool.packet.export", "stat.yellow=60% stat.red=70% stat.formula=pool.packet.pages"},
        {"pool.packet.sort", "stat.yellow=60% stat.red=70% stat.formula=pool.packet.pages"},
        {"pool.packet.collect", "stat.yellow=60% stat.red=70% stat.formula=pool.packet.pages"},
        {"pool.session.free", ""},
        {"pool.session.parse", ""},
        {"pool.session.parsed", ""},
        {"pool.session.sort", ""},
        {"pool.session.collectid", ""},
        {"pool.session.correlate", "stat.yellow=60% stat.red=70% stat.formula=pool.session.pages"},
        {"pool.session.export", "stat.yellow=60% stat.red=70% stat.formula=pool.session.pages"},
        {"pool.session.complete", ""},
        {"pool.session.write", "stat.yellow=60% stat.red=70% stat.formula=pool.session.pages"},
        {"pool.session.index", ""},
        {"pool.session.stream", "stat.yellow=60% stat.red=70% stat.formula=pool.session.pages"},
        {"pool.session.procwrite", ""},
        {"pool.session.procread", ""},
    };
    for (auto const& c : cases) {
        StatNodePtr const node = tree.stat(c.name);
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(node->getValue(), "0") << c.name;
        // Every statistic's help names its format first.
        std::string const help = std::string("stat.format=base10") + (*c.help != '\0' ? " " : "") + c.help;
        EXPECT_EQ(node->getUsage().getExtraHelp().encode(), help) << c.name;
    }
}

class DecoderPoolStatsUpdate : public DecoderFixture {};

// The slots the decoder answers for never show what the caller passed there.
TEST_F(DecoderPoolStatsUpdate, TheCallersSlotsAreShownAndTheDecodersReplaced)
{
    make(CaptureMode::LOGS);
    ServerManagerPtr const root = ServerManager::create("logdecoder");
    auto const folder = std::make_shared<FolderNode>("stats");
    root->addChild(folder);
    DecoderPoolStats stats;
    stats.addNodes(*folder);
    DecoderPoolStats::PacketDepths packet{};
    packet.fill(777);
    stats.updatePacketPoolStats(*_decoder, packet);
    DecoderPoolStats::SessionDepths session{};
    session.fill(777);
    stats.updateSessionPoolStats(*_decoder, session);
    SessionStreamWork::Stats const stream = _decoder->getStreamStats();
    struct Case {
        char const* name;
        std::string value;
    } const cases[] = {
        {"pool.packet.capture", "777"},   {"pool.packet.assembler", "777"}, {"pool.packet.write", "777"},
        {"pool.packet.export", "777"},    {"pool.packet.sort", "0"},        {"pool.packet.collect", "0"},
        {"pool.session.export", "777"},   {"pool.session.correlate", "777"}, {"pool.session.write", "777"},
        {"pool.session.free", std::to_string(stream.freeSessionPages)},
        {"pool.session.stream", std::to_string(stream.waitingPages)},
        {"pool.session.parse", "0"},      {"pool.session.parsed", "0"},     {"pool.session.complete", "0"},
        {"pool.session.sort", "0"},       {"pool.session.collectid", "0"},  {"pool.session.index", "0"},
        {"pool.session.procwrite", "0"},  {"pool.session.procread", "0"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(folder->getChild<StatNode>(c.name, true)->getValue(), c.value) << c.name;
}

} // namespace
} // namespace zt::test
