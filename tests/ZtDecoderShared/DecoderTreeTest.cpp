// "/decoder": the subtree it builds in each capture mode, the packet filter setting, capture start,
// stop and select through the node's messages, the statistics update and the export directories a
// data reset queues.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderFixture.h"
#include "support/DecoderTreeHarness.h"
#include "support/ExpectError.h"

#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/support/TreeChannel.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtStream/File.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"

#include "support/ScopedDataRoot.h"
#include "support/TreeRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zt::test {
namespace {

using net::Message;

// ---------------------------------------------------------------------------------------------------------------
// The subtree

TEST(DecoderTreeNodes, LogModeTree)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    DecoderTree tree(CaptureMode::LOGS);
    auto const stats = tree.node->getStatsFolder()->getChildren();
    // 67 of the decoder, 19 of the page pools' queues.
    EXPECT_EQ(stats.size(), 86u);
    for (char const* name : {"logs.forward.count", "logs.forward.dropped", "capture.protobuf.bytes"})
        EXPECT_EQ(stats.count(name), 1u) << name;
    EXPECT_EQ(tree.stat("capture.status")->getValue(), "stopped");
    EXPECT_EQ(tree.stat("limiter.rate")->getUsage().getDescription(),
              "Current throughput through the limiter in packets per second");
    EXPECT_EQ(tree.stat("limiter.rate.max")->getUsage().getDescription(),
              "Maximum throughput through the limiter in packets per second");

    auto const config = tree.node->config()->getChildren();
    for (char const* name : {"export.packet.local.path", "export.session.local.path", "export.packet.remote.path",
                             "logs.stats.enabled", "logs.stats.prune.interval", "logs.forwarding.enabled",
                             "logs.forwarding.destination", "aggregate.buffer.size", "processes", "rules", "recovery"})
        EXPECT_EQ(config.count(name), 1u) << name;
    EXPECT_EQ(config.count("netflow.sets.write"), 0u);
    EXPECT_EQ(config.count("netflow.collector"), 0u);
    EXPECT_EQ(tree.key("/decoder/config/adapter.meta.enabled")->getValue(), "0");
    EXPECT_EQ(tree.key("/decoder/config/export.packet.local.path")->getValue(),
              (tmp.path() / "var/kestrovane/logdecoder/export/packet").string());
    EXPECT_EQ(tree.key("/decoder/config/export.packet.remote.path")->getValue().rfind("nfs:///", 0), 0u);
    auto const collections = tree.root->getFolderPath("/decoder/config/rules/collections", true);
    EXPECT_EQ(collections->getType() & ServerNode::TYPE_HIDDEN, 0u);
    EXPECT_TRUE(tree.root->getNode("/logdecoder/stats/capture.status", false, nullptr));
}

TEST(DecoderTreeNodes, NetworkModeTree)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    DecoderTree tree(CaptureMode::NETWORK, "decoder");
    auto const stats = tree.node->getStatsFolder()->getChildren();
    // 64 of the decoder, 19 of the page pools' queues.
    EXPECT_EQ(stats.size(), 83u);
    EXPECT_EQ(stats.count("logs.forward.count"), 0u);
    EXPECT_EQ(tree.stat("limiter.rate")->getUsage().getDescription(),
              "Current throughput through the limiter in bytes per second");
    auto const config = tree.node->config()->getChildren();
    for (char const* name : {"netflow.sets.write", "netflow.collector", "aggregate.buffer.size"})
        EXPECT_EQ(config.count(name), 1u) << name;
    EXPECT_EQ(config.count("logs.stats.enabled"), 0u);
    EXPECT_EQ(tree.key("/decoder/config/adapter.meta.enabled")->getValue(), "on");
    EXPECT_EQ(tree.key("/decoder/config/export.packet.remote.path")->getValue(),
              tree.key("/decoder/config/export.packet.local.path")->getValue());
    auto const collections = tree.root->getFolderPath("/decoder/config/rules/collections", true);
    EXPECT_NE(collections->getType() & ServerNode::TYPE_HIDDEN, 0u);
    EXPECT_FALSE(tree.root->getNode("/logdecoder", false, nullptr));
}

TEST(DecoderTreeNodes, ModeKeyEdges)
{
    DecoderTree tree(CaptureMode::LOGS);
    struct Case {
        char const* key;
        char const* value;
        bool accepted;
    } const cases[] = {
        {"aggregate.buffer.size", "1 MB", true},
        {"aggregate.buffer.size", "32 MB", true},
        {"aggregate.buffer.size", "0", false},
        {"aggregate.buffer.size", "64 MB", false},
        {"logs.stats.prune.interval", "0", true},
        {"logs.stats.prune.interval", "1000001", false},
        {"logs.forwarding.destination", "", true},
        {"logs.forwarding.destination", "one=tcp,10.0.0.1,514 two=udp,host,514,rfc3164", true},
        {"logs.forwarding.destination", "one=smtp,host,25", false},
        {"logs.forwarding.destination", "one=tcp,host,70000", false},
    };
    for (auto const& c : cases) {
        std::string const path = std::string("/decoder/config/") + c.key;
        std::string const before = tree.key(path)->getValue();
        Message const reply = tree.set(path, c.value);
        EXPECT_EQ(!reply.isError(), c.accepted) << c.key << "=" << c.value << ": " << reply.getErrorString();
        if (!c.accepted) {
            EXPECT_EQ(tree.key(path)->getValue(), before);
            EXPECT_THROW(MessageUsage::validate(tree.key(path)->getValidators(), c.value, false), ValidationError);
        }
    }
    DecoderTree network(CaptureMode::NETWORK, "decoder");
    std::string const collector = "/decoder/config/netflow.collector";
    EXPECT_FALSE(network.set(collector, "10.1.2.3:2055").isError());
    EXPECT_TRUE(network.set(collector, "10.1.2.3").isError());
    EXPECT_TRUE(network.set(collector, "10.1.2.3:65536").isError());
}

TEST(DecoderTreeNodes, PruneIntervalAgainstTheDiscoveryBuckets)
{
    DecoderTree tree(CaptureMode::LOGS);
    auto const parserConfig = tree.root->getFolderPath("/decoder/parsers/config", true);
    parserConfig->addChildConfig("discovery.bucket.count", "", "24", "everyone", nullptr);
    parserConfig->addChildConfig("discovery.bucket.interval", "", "60", "everyone", nullptr);
    std::string const prune = "/decoder/config/logs.stats.prune.interval";
    EXPECT_TRUE(tree.set(prune, "1000").isError());
    expectError([&] { MessageUsage::validate(tree.key(prune)->getValidators(), "1000", false); },
                "Log Stats Prune Interval (logs.stats.prune.interval) value of 1000 cannot be less than 1440 "
                "(discovery.bucket.count * discovery.bucket.interval).",
                "Validation", 122);
    EXPECT_FALSE(tree.set(prune, "1440").isError());
    EXPECT_FALSE(tree.set(prune, "0").isError());
}

TEST(DecoderTreeNodes, PacketFilterCompilesBeforeItIsStored)
{
    DecoderTree tree(CaptureMode::LOGS);
    ConfigNodePtr const bpf = tree.key("/decoder/config/rules/bpf");
    EXPECT_EQ(bpf->getInstance(), "packet.filter");
    EXPECT_NO_THROW(bpf->setValue("tcp port 514", StringParams(), nullptr));
    expectError([&] { bpf->setValue("tcp port banana", StringParams(), nullptr); }, "Packet filter is not valid.", "",
                1);
    EXPECT_EQ(bpf->getValue(), "tcp port 514");
    EXPECT_NO_THROW(bpf->setValue("", StringParams(), nullptr));
    EXPECT_THROW(bpf->setValue(std::string(ConfigNode::FIELD_MAX_LENGTH + 1, ' '), StringParams(), nullptr),
                 Exception);
}

TEST(DecoderTreeNodes, CaptureOptionsFromTheConfiguration)
{
    DecoderTree tree(CaptureMode::LOGS);
    struct Case {
        char const* buffer;
        std::uint32_t mib;
    } const buffers[] = {
        {"64 MB", 64},
        {"1.5 MB", 1},
        // Below one MiB the buffer was 0 MiB: capture ran with none.
        {"256 KB", 1},
        {"512 MB", 512},
    };
    for (auto const& c : buffers) {
        ASSERT_FALSE(tree.set("/decoder/config/capture.buffer.size", c.buffer).isError()) << c.buffer;
        EXPECT_EQ(tree.node->getCaptureOptions().bufferSizeMb, c.mib) << c.buffer;
    }
    EXPECT_EQ(tree.node->getCaptureOptions().assemblerThreading, 0u);
    tree.set("/decoder/config/assembler.threading.enabled", "on");
    tree.set("/decoder/config/rules/bpf", "udp port 514");
    tree.set("/decoder/config/capture.selected", "log_events,Log Events");
    CaptureOptions const options = tree.node->getCaptureOptions();
    EXPECT_EQ(options.assemblerThreading, 1u);
    EXPECT_EQ(options.packetFilter, "udp port 514");
    EXPECT_EQ(options.adapters, "log_events,Log Events");
    EXPECT_FALSE(options.adapterMeta);
    EXPECT_EQ(options.sessionSizeMax, 33554432u);
    EXPECT_EQ(options.sessionFlush, 1u);
}

// A key longer than a session page can hold stops the start of the decoder, and nothing of it
// stays: the capture messages answer as for a decoder that never was.
TEST(DecoderTreeNodes, AKeyTooLongForTheSessionPageFailsTheInit)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    DecoderTree tree(CaptureMode::LOGS);
    tree.set("/decoder/config/pool.session.page.size", "4 KB");
    Language language;
    language.getToken(LanguageKey("big.value"), ztText, "")->setMaxValueLen(4000);
    language.getToken(LanguageKey("small"), ztText, "")->setMaxValueLen(100);
    DataCollection collection("", static_cast<AssemblerDatabase*>(nullptr), &language);
    expectError([&] { tree.node->init(&collection, File(tmp.file("recovery"))); },
                "The following language keys have lengths that exceed pool.session.page.size: big.value", "Decoder",
                128);
    EXPECT_FALSE(tree.node->getDecoder());
    for (char const* name : {"start", "stop", "select"})
        EXPECT_EQ(tree.send(name).getErrorCode(), 103) << name;
    tree.node->deinit();
}

TEST(DecoderTreeNodes, StoredValuesOfOlderVersionsAreAdapted)
{
    struct Case {
        char const* version;
        char const* prune;
        bool keepsBuffer;
        char const* pruneAfter;
    } const cases[] = {
        {"11.6.0.0", "60", false, "60"},
        {"10.9.0.0", "0", false, "43200"},
        {"11.7.0.0", "0", true, "43200"},
        {"12.0.0.0", "60", true, "60"},
        {"", "60", true, "60"},
    };
    for (auto const& c : cases) {
        DecoderTree tree(CaptureMode::LOGS);
        tree.key("/decoder/config/logs.stats.prune.interval")->setValue(c.prune, StringParams(), nullptr);
        auto doc = XmlDocument::create();
        doc->load(std::string("<folder name=\"decoder\"/>"));
        tree.node->loadXml(*doc->getDocumentElement(), KestrovaneVersion(c.version));
        EXPECT_EQ(bool(tree.node->config()->getChildConfig("aggregate.buffer.size", false)), c.keepsBuffer)
            << c.version;
        EXPECT_EQ(tree.key("/decoder/config/logs.stats.prune.interval")->getValue(), c.pruneAfter) << c.version;
    }
}

TEST(DecoderTreeNodes, ResetMaxAnswersWithoutADecoder)
{
    DecoderTree tree(CaptureMode::LOGS);
    Message const reply = tree.send("resetMax");
    EXPECT_FALSE(reply.isError());
    EXPECT_EQ(DecoderTree::text(reply), "All max stats have been reset to zero.");
}

TEST(DecoderTreeNodes, CaptureMessagesNeedAnInitializedDecoder)
{
    DecoderTree tree(CaptureMode::LOGS);
    for (char const* name : {"start", "stop", "select"}) {
        Message const reply = tree.send(name);
        ASSERT_TRUE(reply.isError()) << name;
        EXPECT_EQ(reply.getErrorCode(), 103) << name;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Capture control with a decoder


// The node builds its own decoder from the configuration: pools, parsers, the log interface.
TEST_F(DecoderCaptureControl, InitBuildsADecoderThatStartsAndDeinitReleasesIt)
{
    ScopedDataRoot const scoped(_tmp.path().string());
    DecoderTree tree(CaptureMode::LOGS);
    for (auto const& [key, value] : {std::pair{"parse.threads", "2"}, {"pool.packet.pages", "32"},
                                     {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"},
                                     {"pool.session.page.size", "4"}, {"assembler.session.pool", "1000"}})
        ASSERT_FALSE(tree.set(std::string("/decoder/config/") + key, value).isError()) << key;
    tree.node->init(_collection.get(), File(_tmp.file("recovery")));
    ASSERT_TRUE(tree.node->getDecoder());
    std::vector<std::string> const interfaces = tree.node->getDecoder()->getInterfaces();
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "log_events,Log Events"), interfaces.end());
    tree.node->deinit();
    EXPECT_FALSE(tree.node->getDecoder());
}

TEST_F(DecoderCaptureControl, StartAndStopStates)
{
    selectNull();
    DecoderTree& tree = *_tree;
    EXPECT_EQ(DecoderTree::text(tree.send("stop")), "Capture cannot be stopped, it's not in the started state.");
    EXPECT_EQ(DecoderTree::text(tree.send("start")), "Success");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::started);
    EXPECT_EQ(DecoderTree::text(tree.send("start")), "Cannot start capture, it is not in a stopped state");
    EXPECT_EQ(DecoderTree::text(tree.send("stop", StringParams("flush=1"))), "Capture is stopping.");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(DecoderTree::text(tree.send("start")), "Success");
    EXPECT_EQ(DecoderTree::text(tree.send("stop", StringParams("flush=0"))), "Capture is stopping.");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

// A start the decoder declined answered "Success".
TEST_F(DecoderCaptureControl, ADeclinedStartIsRefusedWithItsReason)
{
    selectNull();
    _database->close();
    Message const refused = _tree->send("start");
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.getErrorCode(), 135);
    EXPECT_EQ(refused.getErrorString(), "Capture cannot start, the database has not been properly initialized.");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

// A failed reply after "Capture is stopping." left the status at stopping for good: neither start
// nor stop was accepted again.
TEST_F(DecoderCaptureControl, AStopWhoseReplyFailsStillStops)
{
    selectNull();
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    _tree->channel->onSend = [] {
        ThrowException(Exception("channel gone", "Network", 1), __PRETTY_FUNCTION__, __LINE__);
    };
    Message response;
    _tree->channel->deliver(_tree->node, requestFor(*_tree->node, "stop"), response);
    _tree->channel->onSend = nullptr;
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

TEST_F(DecoderCaptureControl, AStopLeftAtStoppingCanBeRetried)
{
    _shared->preStop();
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

TEST_F(DecoderCaptureControl, SelectInputs)
{
    std::string const one = _interfaces[0];
    std::string const two = _interfaces[1];
    std::string const beyond = std::to_string(_interfaces.size() + 1);
    struct Case {
        std::string adapter;
        std::string error;        // empty: accepted
        std::string selection;    // the stored selection when accepted
    } const cases[] = {
        {"0", "Invalid adapter index '0'", ""},
        {"x", "Invalid adapter index 'x'", ""},
        {beyond, "Invalid adapter index '" + beyond + "'", ""},
        // Beyond 32 bits: no index at all, not the low bits (1).
        {"4294967297", "Invalid adapter index '4294967297'", ""},
        {"99999999999999999999", "Invalid adapter index '99999999999999999999'", ""},
        {"1x", "", one},
        {"2,1,2", "", std::min(one, two) + ";" + std::max(one, two)},
    };
    for (auto const& c : cases) {
        DecoderTree& tree = *_tree;
        tree.node->config()->setCaptureSelected("");
        Message const reply = tree.send("select", StringParams("adapter=\"" + c.adapter + "\""));
        if (!c.error.empty()) {
            ASSERT_TRUE(reply.isError()) << c.adapter;
            EXPECT_EQ(reply.getErrorString(), c.error);
            EXPECT_EQ(reply.getErrorCode(), 1);
            EXPECT_EQ(tree.node->config()->captureSelected(), "");
            continue;
        }
        EXPECT_EQ(DecoderTree::text(reply), "Interface string set to '" + c.selection + "'") << c.adapter;
        EXPECT_EQ(tree.node->config()->captureSelected(), c.selection);
    }
}

TEST_F(DecoderCaptureControl, SelectListsTheInterfacesWithTheSelectedMarked)
{
    _tree->node->config()->setCaptureSelected(_interfaces[1]);
    Message const reply = _tree->send("select");
    StringParams list;
    reply.getResponse(list);
    ASSERT_EQ(list.size(), _interfaces.size());
    std::string value;
    EXPECT_TRUE(list.get("1", value));
    EXPECT_EQ(value, _interfaces[0]);
    EXPECT_TRUE(list.get("*2", value));
    EXPECT_EQ(value, _interfaces[1]);
}

TEST_F(DecoderCaptureControl, SelectWhileStartedAndAChangedSelectionNeedsARestart)
{
    selectNull();
    // Attached again: the selection in effect is the null device's.
    _tree->node->detachDecoder();
    _tree->node->attachDecoder(_shared);
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    Message const busy = _tree->send("select", StringParams("adapter=1"));
    ASSERT_TRUE(busy.isError());
    EXPECT_EQ(busy.getErrorString(), "Cannot change the adapter setting while capture is running.");
    ASSERT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");

    std::string const inEffect = _tree->node->config()->captureSelected();
    std::size_t other = 0;
    while (_interfaces[other] == inEffect)
        ++other;
    _tree->send("select", StringParams("adapter=" + std::to_string(other + 1)));
    EXPECT_TRUE(_tree->node->restartRequired());
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Service must be restarted before capture can be re-started.");
    _tree->node->config()->setCaptureSelected(inEffect);
    EXPECT_FALSE(_tree->node->restartRequired());
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    _tree->send("stop");
}

TEST_F(DecoderCaptureControl, StatisticsFollowTheCaptureStatusAndHaltcapStopsIt)
{
    selectNull();
    ServerManagerPtr const root = _tree->root;
    auto const update = [&](std::uint32_t tick) {
        _tree->node->invokeUpdateStats(root, tick, boost::posix_time::second_clock::universal_time());
    };
    update(1);
    EXPECT_EQ(_tree->stat("capture.status")->getValue(), "stopped");
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    update(2);
    EXPECT_EQ(_tree->stat("capture.status")->getValue(), "started");
    EXPECT_EQ(_tree->stat("capture.received")->getValue(), "0");
    _tree->send("haltcap");
    _tree->send("haltcap");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::started);
    // The next health check falls a minute after the first one.
    update(3);
    EXPECT_EQ(_shared->pcsStatus(), Decoder::started);
    update(60010);
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    update(60011);
    EXPECT_EQ(_tree->stat("capture.status")->getValue(), "stopped");
}

// Settings, capture control and the statistics thread at once: no deadlock, and capture ends
// stopped.
TEST_F(DecoderCaptureControl, SetStartStopAndStatisticsAtOnce)
{
    selectNull();
    _tree->node->detachDecoder();
    _tree->node->attachDecoder(_shared);
    std::atomic<bool> done{false};
    auto const channel = [&] {
        auto security = std::make_shared<SecurityContext>("bob", SecurityContext::AUTH_INTERNAL);
        return _tree->root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
    };
    auto const deliver = [&](std::shared_ptr<TreeChannel> const& on, ServerNodePtr const& target,
                             net::MsgName const& name, StringParams const& params) {
        Message response;
        on->deliver(target, requestFor(*target, name, params), response);
        on->clear();
    };
    auto const setter = channel();
    auto const starter = channel();
    ConfigNodePtr const timeout = _tree->key("/decoder/config/assembler.timeout.session");
    std::thread settings([&] {
        for (int i = 0; i < 200 && !done; ++i)
            deliver(setter, timeout, "set", StringParams("value=" + std::to_string(30 + i % 50)));
    });
    std::thread statistics([&] {
        for (std::uint32_t tick = 1; !done; ++tick)
            _tree->node->invokeUpdateStats(_tree->root, tick * 1000,
                                           boost::posix_time::second_clock::universal_time());
    });
    for (int round = 0; round < 4; ++round) {
        deliver(starter, _tree->node, "start", {});
        deliver(starter, _tree->node, "stop", {});
    }
    done = true;
    settings.join();
    statistics.join();
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

// Several clients start and stop capture against each other while others change settings the running
// decoder follows and the statistics thread updates: every reply is one of the answers a lone client
// could get, nothing hangs (a watchdog ends the program rather than the run), and capture control
// still works afterwards.
TEST_F(DecoderCaptureControl, ManyClientsControlCaptureWhileSettingsAndStatisticsChange)
{
    selectNull();
    _tree->node->detachDecoder();
    _tree->node->attachDecoder(_shared);

    constexpr int CONTROLLERS = 3;
    constexpr int ROUNDS = 6;
    auto const channel = [&] {
        auto security = std::make_shared<SecurityContext>("carol", SecurityContext::AUTH_INTERNAL);
        return _tree->root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
    };
    // The reply to one request, as "code text" (code 0 for a plain answer).
    auto const ask = [](TreeChannel& on, ServerNodePtr const& target, net::MsgName const& name,
                        StringParams const& params) {
        on.clear();
        Message response;
        on.deliver(target, requestFor(*target, name, params), response);
        auto const messages = on.messages();
        if (messages.empty())
            return std::string("no reply");
        Message const& reply = messages.back();
        return std::to_string(reply.isError() ? reply.getErrorCode() : 0) + " " + DecoderTree::text(reply);
    };
    std::set<std::string> const startReplies = {
        "0 Success", "0 Cannot start capture, it is not in a stopped state",
        // A start that lost the race to an error-driven stop.
        "135 Capture cannot start while a stop is pending, please try again."};
    std::set<std::string> const stopReplies = {"0 Capture is stopping.",
                                               "0 Capture cannot be stopped, it's not in the started state."};

    std::mutex repliesMutex;
    std::vector<std::string> unexpected;
    auto const note = [&](std::set<std::string> const& allowed, char const* what, std::string const& reply) {
        if (allowed.count(reply))
            return;
        std::lock_guard<std::mutex> const lock(repliesMutex);
        unexpected.push_back(std::string(what) + ": " + reply);
    };

    struct Setting {
        ConfigNodePtr key;
        std::vector<std::string> values;
    };
    std::vector<Setting> settings;
    for (auto const& [path, values] :
         {std::pair<char const*, std::vector<std::string>>{"/decoder/config/assembler.timeout.session", {"30", "45", "60"}},
          {"/decoder/config/assembler.size.max", {"16 MB", "32 MB"}},
          {"/decoder/config/rules/bpf", {"udp port 514", ""}}}) {
        settings.push_back({_tree->key(path), values});
        ASSERT_TRUE(settings.back().key) << path;
    }

    std::atomic<bool> done{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    auto const spawn = [&](auto body) {
        ++running;
        threads.emplace_back([&, body] {
            body();
            --running;
        });
    };
    for (int c = 0; c < CONTROLLERS; ++c) {
        auto const own = channel();
        spawn([&, own, c] {
            for (int round = 0; round < ROUNDS; ++round) {
                note(startReplies, "start", ask(*own, _tree->node, "start", {}));
                note(stopReplies, "stop",
                     ask(*own, _tree->node, "stop", StringParams((round + c) % 2 ? "flush=1" : "flush=0")));
            }
        });
    }
    for (Setting const& setting : settings) {
        auto const own = channel();
        spawn([&, own, setting] {
            for (std::size_t i = 0; !done; ++i) {
                Message const reply = sendSet(*own, setting.key, setting.values[i % setting.values.size()]);
                if (reply.isError()) {
                    std::lock_guard<std::mutex> const lock(repliesMutex);
                    unexpected.push_back("set " + setting.key->getName() + ": " + reply.getErrorString());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    spawn([&] {
        for (std::uint32_t tick = 1; !done; ++tick) {
            _tree->node->invokeUpdateStats(_tree->root, tick * 1000, boost::posix_time::second_clock::universal_time());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int const background = static_cast<int>(threads.size()) - CONTROLLERS;

    // The controllers end by themselves; then the others are told to stop.
    auto const waitUntil = [&](int left, std::chrono::seconds bound) {
        auto const deadline = std::chrono::steady_clock::now() + bound;
        while (running > left && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return running <= left;
    };
    // Generous bounds: under a sanitizer on a loaded machine the rounds are slow, a deadlock is for ever.
    bool const controllersEnded = waitUntil(background, std::chrono::seconds(300));
    done = true;
    if (!controllersEnded || !waitUntil(0, std::chrono::seconds(60))) {
        // Threads stuck in a lock can be neither joined nor left behind: end the program, loudly.
        std::fprintf(stderr, "Capture control, settings and statistics deadlocked (%d threads still running)\n",
                     running.load());
        std::abort();
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
    // A start may have been the last to run; either way capture control answers as before.
    if (_shared->pcsStatus() != Decoder::stopped) {
        EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
    }
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
    EXPECT_EQ(_shared->pcsStatus(), Decoder::stopped);
}

// ---------------------------------------------------------------------------------------------------------------
// Data reset

TEST(DecoderTreeReset, QueuesOnlyExportDirectoriesBelowTheDataRootWithoutLinks)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    std::filesystem::path const data = tmp.path() / "var/kestrovane";
    std::filesystem::create_directories(data / "logdecoder/export/packet");
    std::filesystem::create_directories(tmp.path() / "outside");
    std::filesystem::create_symlink(tmp.path() / "outside", data / "link");

    struct Case {
        std::string value;
        std::vector<std::string> queued;
    } const cases[] = {
        {"", {}},
        {(data / "logdecoder/export/packet").string(), {(data / "logdecoder/export/packet").string()}},
        {(data / "logdecoder/export/packet").string() + "=10GB;" + (tmp.path() / "outside").string(),
         {(data / "logdecoder/export/packet").string()}},
        {"/etc", {}},
        {(data / "link/sub").string(), {}},
        {(data / "logdecoder/../../../outside").string(), {}},
        {data.string(), {}},
    };
    for (auto const& c : cases) {
        DecoderTree tree(CaptureMode::LOGS);
        tree.key("/decoder/config/export.packet.local.path")->setValue(c.value, StringParams(), nullptr);
        tree.key("/decoder/config/export.session.local.path")->setValue("", StringParams(), nullptr);
        tree.node->resetData();
        std::vector<std::string> queued;
        for (auto const& reset : tree.root->getDataResets())
            queued.push_back(reset.path);
        EXPECT_EQ(queued, c.queued) << c.value;
    }
}

} // namespace
} // namespace zt::test
