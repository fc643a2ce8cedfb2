// "/decoder" building its own decoder at init and letting go of it at deinit: what init hands the
// decoder and its neighbours, in a tree with an open database and a meta-key language.

// The socket headers before anything that declares socket types of its own.
#include "support/LogInputPeers.h"

#include "support/DecoderTreeHarness.h"
#include "support/ScopedDataRoot.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Language/Language.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderPacketExportWork.h"
#include "ZtDecoderShared/DecoderPoolSizing.h"
#include "ZtDecoderShared/DecoderSessionExportWork.h"
#include "ZtDecoderShared/HostedProcessesFolder.h"
#include "ZtDecoderShared/NetworkAggregation.h"
#include "ZtDecoderShared/RecoveryFolder.h"
#include "ZtDecoderShared/RulesFolder.h"
#include "ZtDecoderShared/ServiceFolders.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtLua/LuaDebugger.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtStream/File.h"
#include "ZtUtils/Threads/MemPages.h"

#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace zt::test {
namespace {

using namespace std::chrono_literals;

/// Small pools, so that a decoder the node builds stays light.
void smallPools(DecoderTree& tree)
{
    for (auto const& [key, value] : {std::pair{"parse.threads", "2"}, {"pool.packet.pages", "32"},
                                     {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"},
                                     {"pool.session.page.size", "4"}, {"assembler.session.pool", "1000"}})
        EXPECT_FALSE(tree.set(std::string("/decoder/config/") + key, value).isError()) << key;
}

/// "/sys" beside "/decoder", with the statistics the service sets at start.
SysFolderPtr addSys(DecoderTree& tree, std::string const& configFile)
{
    auto const sys = tree.root->addChild<SysFolder>(std::make_shared<SysFolder>("logdecoder", 50002, "v", "r", "d"));
    sys->getStat(SysFolder::STAT_CONFIG_FILENAME)->setValue(configFile, StringParams(), nullptr);
    sys->getStat("service.name")->setValue("ld-one", StringParams(), nullptr);
    return sys;
}

/// Log decoder trees over an open database in a scratch data root; the node of each test tree
/// builds its decoder over the collection.
class DecoderTreeInit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MemPages::setEnableHugePages(false); } // never drop the host's caches

    DecoderTreeInit()
    {
        _database->open(dirs("p"), dirs("m"), dirs("s"), false);
        _collection = std::make_unique<DataCollection>("", _database.get(), &_language);
        smallPools(*_tree);
    }

    ~DecoderTreeInit() override
    {
        for (auto& tree : _trees)
            tree->node->deinit();
        _tree->node->deinit();
    }

    DbStorageLocations dirs(std::string const& name) const
    {
        return DbDirectory::parseLocations(_tmp.file(name), "MB", tier::Hot);
    }

    void init(DecoderTree& tree) { tree.node->init(_collection.get(), File(_tmp.file("recovery"))); }
    void init() { init(*_tree); }

    /// Another tree with small pools, released with the fixture.
    DecoderTree& addTree(CaptureMode mode, char const* service = "logdecoder")
    {
        DecoderTree& tree = *_trees.emplace_back(std::make_unique<DecoderTree>(mode, service));
        smallPools(tree);
        return tree;
    }

    /// The stored sessions' meta after the databases are reopened: per session, key to value.
    std::vector<std::multimap<std::string, std::string>> storedMeta()
    {
        _collection.reset();
        _database->close();
        _database = std::make_unique<AssemblerDatabase>();
        _database->open(dirs("p"), dirs("m"), dirs("s"), false);
        std::vector<std::multimap<std::string, std::string>> sessions;
        for (std::uint64_t id = 1; id < _database->lastSessionNumber(); ++id) {
            SessionData session;
            std::vector<Meta> metas;
            EXPECT_NE(_database->readSession(id, session, metas), 0u) << id;
            auto& keys = sessions.emplace_back();
            for (Meta const& meta : metas) {
                std::string value;
                Variant::getValueText(meta.getValue().format(), meta.getValue().size(), meta.getValue().value,
                                      value);
                keys.emplace(meta.getType(), value);
            }
        }
        return sessions;
    }

    TempDir _tmp;
    ScopedDataRoot _dataRoot{_tmp.path().string()};
    Language _language;
    std::unique_ptr<AssemblerDatabase> _database = std::make_unique<AssemblerDatabase>();
    std::unique_ptr<DataCollection> _collection;
    std::unique_ptr<DecoderTree> _tree = std::make_unique<DecoderTree>(CaptureMode::LOGS);
    std::vector<std::unique_ptr<DecoderTree>> _trees;
};

// The parsers were loaded after the first start, so the session source each parse thread sets
// when it starts found no parser to take it, and no session said which thread parsed it.
TEST_F(DecoderTreeInit, EveryStoredSessionNamesTheParseThreadThatParsedIt)
{
    if (!haveTool("logger") || !haveTool("timeout"))
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    DevicePorts const ports;
    ASSERT_FALSE(_tree->set("/decoder/config/capture.device.params", ports.params()).isError());
    ASSERT_FALSE(_tree->set("/decoder/config/capture.selected", ports.captureOptions().adapters).isError());
    init();
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    std::string lines;
    for (int i = 0; i < 10; ++i)
        lines += "line " + std::to_string(i) + "\n";
    std::string const file = _tmp.file("lines");
    writeFile(file, lines);
    for (char const* transport : {"--tcp", "--udp"}) {
        std::string const command = "timeout 20 logger -n 127.0.0.1 -P " + std::to_string(ports.syslog) + " " +
                                    transport + " --rfc3164 -t init -f '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    bool const stored = waitFor([&] { return _database->lastSessionNumber() == 21; }, 30s);
    EXPECT_EQ(DecoderTree::text(_tree->send("stop", StringParams("flush=1"))), "Capture is stopping.");
    ASSERT_TRUE(stored) << "the database reached session " << _database->lastSessionNumber();
    _tree->node->deinit();
    auto const sessions = storedMeta();
    ASSERT_EQ(sessions.size(), 20u);
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        auto const [first, last] = sessions[i].equal_range("zar_thread");
        ASSERT_EQ(std::distance(first, last), 1) << "session " << i + 1;
        EXPECT_TRUE(first->second == "0" || first->second == "1") << first->second;
    }
}

TEST(DecoderRecoveryFile, IsTheConfigurationFileNamedPersist)
{
    struct Case {
        char const* configFile;
        char const* expected;
    } const cases[] = {
        {"/var/lib/zt/ZtLogdecoder.cfg", "ZtLogdecoder.persist"},
        {"conf/a.b.cfg", "a.b.persist"},
        {"/etc/zt/noext", "noext.persist"},
        // No file named: the service's name.
        {"", "logdecoder.persist"},
        {"/etc/zt/", "logdecoder.persist"},
        {"/etc/zt/..", "logdecoder.persist"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(decoderRecoveryFileName(c.configFile, "logdecoder"), c.expected) << c.configFile;
}

// Init hands the decoder its recovery file name, the export settings of the mode, and "/sys" the
// NUMA node its pools were bound to.
TEST_F(DecoderTreeInit, RecoveryFileExportSettingsAndNumaNodeReachTheirOwners)
{
    struct Case {
        CaptureMode mode;
        char const* service;
        std::vector<std::pair<char const*, char const*>> settings;
        char const* format;
        bool packetRemote;
        bool sessionRemote;
        bool forwardingDisabled;
        char const* forwardingDestination;
        char const* name;
    } const cases[] = {
        {CaptureMode::LOGS, "logdecoder", {}, "log", false, false, true, "", "ld-one"},
        {CaptureMode::LOGS,
         "logdecoder",
         {{"export.packet.enabled", "yes"},
          {"export.session.enabled", "yes"},
          {"export.packet.remote.path", "nfs://host/packets"},
          {"logs.forwarding.enabled", "true"},
          {"logs.forwarding.destination", "fw=udp,127.0.0.1,514"},
          {"numa.bindings", "pp=0"}},
         "log",
         true,
         true,
         false,
         "fw=udp,127.0.0.1,514",
         "ld-one"},
        {CaptureMode::NETWORK, "decoder", {{"export.packet.enabled", "yes"}}, "pcap", true, false, false, "",
         "ld-one"},
        // The reprocessing service names an (empty) collection before its own name.
        {CaptureMode::LOGS, "reprocessor", {}, "log", false, false, true, "", "{}ld-one"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.settings.size()));
        DecoderTree& tree = addTree(c.mode, c.service);
        SysFolderPtr const sys = addSys(tree, "/etc/zt/ZtLogdecoder.cfg");
        std::string const numaBefore = sys->NUMAConfigNode()->getValue();
        for (auto const& [key, value] : c.settings)
            ASSERT_FALSE(tree.set(std::string("/decoder/config/") + key, value).isError()) << key;
        init(tree);
        std::shared_ptr<Decoder> const decoder = tree.node->getDecoder();
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->fileName(), "ZtLogdecoder.persist");

        PacketExportOneTimeConfig const packet = decoder->captureSystem().getPacketExportWork().config();
        EXPECT_EQ(packet.format, c.format);
        EXPECT_EQ(packet.name, c.name);
        EXPECT_EQ(packet.localPath, tree.key("/decoder/config/export.packet.local.path")->getValue());
        EXPECT_EQ(packet.remotePath,
                  c.packetRemote ? tree.key("/decoder/config/export.packet.remote.path")->getValue() : "");
        EXPECT_EQ(packet.rollupInterval, "minute");
        auto const session = decoder->captureSystem().getSessionExportWork().config();
        EXPECT_EQ(session.format, tree.key("/decoder/config/export.session.format")->getValue());
        EXPECT_EQ(session.name, c.name);
        EXPECT_EQ(session.localPath, tree.key("/decoder/config/export.session.local.path")->getValue());
        EXPECT_EQ(session.remotePath,
                  c.sessionRemote ? tree.key("/decoder/config/export.session.remote.path")->getValue() : "");
        EXPECT_EQ(session.rollupInterval, "minute");
        EXPECT_EQ(session.language, &_language);
        EXPECT_FALSE(session.timeOrdered);
        EXPECT_EQ(session.forwardingDisabled, c.forwardingDisabled);
        EXPECT_EQ(session.forwardingDestination, c.forwardingDestination);
        EXPECT_EQ(session.certificateDirectory, sys->getCACertDir().getPathnameString());

        bool const bound = decoder->getNumaBindings().packetPool >= 0;
        EXPECT_EQ(bound, tree.key("/decoder/config/numa.bindings")->getValue() == "pp=0");
        EXPECT_EQ(sys->NUMAConfigNode()->getValue(), bound ? "0" : numaBefore);
    }
}

// Capture stops only after the hosted processes heard of it, while the status says stopping.
TEST_F(DecoderTreeInit, HostedProcessesHearThatCaptureStops)
{
    DevicePorts const ports;
    ASSERT_FALSE(_tree->set("/decoder/config/capture.device.params", ports.params()).isError());
    ASSERT_FALSE(_tree->set("/decoder/config/capture.selected", ports.captureOptions().adapters).isError());
    init();
    std::vector<Decoder::PcsStatus> heard;
    auto const decoder = _tree->node->getDecoder();
    boost::signals2::scoped_connection const connection = _tree->node->hostedProcesses()->captureStopSignal().connect(
        [&] { heard.push_back(decoder->pcsStatus()); });
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
    EXPECT_EQ(heard, std::vector<Decoder::PcsStatus>{Decoder::stopping});
}

// Hosted processes hear of a start only when capture started; a collection rule that does not
// compile refuses the start before anything runs.
TEST_F(DecoderTreeInit, ACollectionRuleThatDoesNotCompileRefusesTheStart)
{
    DevicePorts const ports;
    ASSERT_FALSE(_tree->set("/decoder/config/capture.device.params", ports.params()).isError());
    ASSERT_FALSE(_tree->set("/decoder/config/capture.selected", ports.captureOptions().adapters).isError());
    _tree->root->addChild<CollectionsFolder>(std::make_shared<CollectionsFolder>());
    init();
    int starts = 0;
    boost::signals2::scoped_connection const connection =
        _tree->node->hostedProcesses()->captureStartSignal().connect([&] { ++starts; });
    auto const rules = _tree->node->getRules()->getCollectionsFolder();
    rules->addRule(R"(name=bad rule="service=80 &&" collection=c)");
    net::Message const refused = _tree->send("start");
    ASSERT_TRUE(refused.isError());
    EXPECT_NE(refused.getErrorString().find("The collection rule 'name=bad"), std::string::npos)
        << refused.getErrorString();
    EXPECT_EQ(_tree->node->getDecoder()->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(starts, 0);

    rules->clearRules();
    rules->addRule(R"(name=good rule="service=80" collection=c)");
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(DecoderTree::text(_tree->send("start")), "Cannot start capture, it is not in a stopped state");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

// The automatic start at the end of the final initialisation checks the collection rules as
// "start" does; a rule that does not compile leaves capture stopped and the service up.
TEST_F(DecoderTreeInit, AutostartChecksTheCollectionRulesAndTellsTheHostedProcesses)
{
    DevicePorts const ports;
    std::vector<ServerManagerPtr> roots;
    std::vector<DecoderFolderPtr> nodes;
    for (bool const valid : {false, true}) {
        SCOPED_TRACE(valid);
        ServerManagerPtr const root = ServerManager::create("logdecoder");
        root->addChild(std::make_shared<CollectionsFolder>());
        auto const node =
            root->addChild<DecoderFolder>(std::make_shared<DecoderFolder>(CaptureMode::LOGS, "logdecoder"));
        roots.push_back(root);
        root->defaultConfigInit(StringParams());
        for (auto const& [key, value] :
             {std::pair<char const*, std::string>{"parse.threads", "1"}, {"pool.packet.pages", "32"},
              {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"}, {"pool.session.page.size", "4"},
              {"assembler.session.pool", "1000"}, {"capture.device.params", ports.params()},
              {"capture.autostart", "1"}})
            root->getConfigPath(std::string("/decoder/config/") + key, true)->setValue(value, StringParams(), nullptr);
        node->getRules()->getCollectionsFolder()->addRule(valid ? R"(name=good rule="service=80" collection=c)"
                                                                : R"(name=bad rule="service=80 &&" collection=c)");
        node->init(_collection.get(), File(_tmp.file("recovery")));
        int starts = 0;
        boost::signals2::scoped_connection const connection =
            node->hostedProcesses()->captureStartSignal().connect([&] { ++starts; });
        LogCapture const log;
        root->finalInit();
        root->postFinalInit();
        EXPECT_EQ(node->getDecoder()->pcsStatus(), valid ? Decoder::started : Decoder::stopped);
        EXPECT_EQ(starts, valid ? 1 : 0);
        EXPECT_EQ(log.contains("Decoder", "The collection rule 'name=bad"), !valid);
        // Let go with the others: a decoder's deinit closes the shared database.
        nodes.push_back(node);
    }
    for (auto const& node : nodes)
        node->deinit();
}

// "/index" merges a language it loads into the one the decoder runs with (a copy of it when the
// decoder's data has none) until deinit; init keeps at least ten index slices open.
TEST_F(DecoderTreeInit, TheIndexFollowsTheDecodersLanguageAndKeepsTenSlicesOpen)
{
    for (auto const& [before, after] : {std::pair{"0", "10"}, {"9", "10"}, {"10", "10"}, {"11", "11"}}) {
        DecoderTree& tree = addTree(CaptureMode::LOGS);
        tree.root->addChild(std::make_shared<IndexFolder>(StringParams()));
        ASSERT_FALSE(tree.set("/index/config/index.slices.open", before).isError()) << before;
        init(tree);
        EXPECT_EQ(tree.key("/index/config/index.slices.open")->getValue(), after) << before;
    }

    auto const index = _tree->root->addChild<IndexFolder>(std::make_shared<IndexFolder>(StringParams()));
    auto const loaded = std::make_shared<Language>();
    loaded->addToken(LanguageKey("fresh.key"), ztText, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                     LanguageToken::none, 1.0, 256);
    EXPECT_FALSE(index->changeLanguage(loaded)) << "no handler before init";
    _language.addToken(LanguageKey("own.key"), ztText, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                       LanguageToken::none, 1.0, 256);
    init();
    std::shared_ptr<Language> const merged = index->changeLanguage(loaded);
    ASSERT_TRUE(merged);
    ASSERT_TRUE(merged->getToken(LanguageKey("own.key")));
    ASSERT_TRUE(merged->getToken(LanguageKey("fresh.key")));
    // The decoder's language has the new key under the same id as the merged one.
    ASSERT_TRUE(_language.getToken(LanguageKey("fresh.key")));
    EXPECT_EQ(_language.getToken(LanguageKey("fresh.key"))->id(), merged->getToken(LanguageKey("fresh.key"))->id());
    _tree->node->deinit();
    EXPECT_FALSE(index->changeLanguage(loaded)) << "deinit removes the handler";

    // Data without a language: the index goes on with a copy of what it loaded.
    DataCollection bare("", _database.get(), nullptr);
    DecoderTree& tree = addTree(CaptureMode::LOGS);
    auto const bareIndex = tree.root->addChild<IndexFolder>(std::make_shared<IndexFolder>(StringParams()));
    tree.node->init(&bare, File(_tmp.file("recovery")));
    std::shared_ptr<Language> const copy = bareIndex->changeLanguage(loaded);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), loaded.get());
    EXPECT_EQ(copy->tokenCount(), loaded->tokenCount());
    EXPECT_TRUE(copy->getToken(LanguageKey("fresh.key")));
    tree.node->deinit();
}

// Each statistics update writes the newest stored session to the decoder's recovery file.
TEST_F(DecoderTreeInit, StatisticsUpdatesKeepTheRecoveryFileCurrent)
{
    init();
    std::string const file = _tmp.file("recovery/logdecoder.persist");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(file), "");
    _tree->node->invokeUpdateStats(_tree->root, 1, boost::posix_time::second_clock::universal_time());
    std::string const bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xED\xBA\x4C\xDE", 4));
    EXPECT_EQ(bytes.substr(4), std::string(8, '\0'));
    // Without a log forwarder nothing was forwarded or dropped.
    EXPECT_EQ(_tree->stat("logs.forward.count")->getValue(), "0");
    EXPECT_EQ(_tree->stat("logs.forward.dropped")->getValue(), "0");
}

// The SDK paces its long reads with the node's page-pool throttle from the final initialisation
// until deinit.
TEST(DecoderTreeSdk, TheSdkHasTheNodesThrottleUntilDeinit)
{
    TempDir const tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    ServerManagerPtr const root = ServerManager::create("logdecoder");
    auto const sdk = root->addChild<SdkFolder>(std::make_shared<SdkFolder>(StringParams()));
    auto const node = root->addChild<DecoderFolder>(std::make_shared<DecoderFolder>(CaptureMode::LOGS, "logdecoder"));
    root->defaultConfigInit(StringParams());
    EXPECT_FALSE(sdk->getThrottle(1));
    root->finalInit();
    EXPECT_FALSE(sdk->getThrottle(0));
    EXPECT_TRUE(sdk->getThrottle(1));
    node->deinit();
    EXPECT_FALSE(sdk->getThrottle(1));
}

// Deinit let go of the decoder but not of the aggregation server, which kept the decoder (and its
// pools and databases) alive after shutdown.
TEST_F(DecoderTreeInit, DeinitReleasesTheAggregationServerAndTheDecoderWithIt)
{
    init();
    ASSERT_TRUE(_tree->node->getAggregation());
    std::weak_ptr<Decoder> const decoder = _tree->node->getDecoder();
    _tree->node->deinit();
    EXPECT_FALSE(_tree->node->getAggregation());
    EXPECT_TRUE(decoder.expired());
}

// The Lua debugger is let go at deinit unless it detaches by itself.
TEST_F(DecoderTreeInit, DeinitLetsGoOfTheLuaDebuggerUnlessItDetachesItself)
{
    for (bool const autoDetach : {false, true}) {
        SetLuaDebugAutoDetach(autoDetach);
        detail::luaDebuggerActive() = true;
        _tree->node->deinit();
        EXPECT_EQ(IsLuaDebuggerActive(), autoDetach) << autoDetach;
    }
    SetLuaDebugAutoDetach(false);
    DeactivateLuaDebugger();
}

// The recovery folder checks the databases once they are opened.
TEST_F(DecoderTreeInit, RecoveryFolderChecksTheDatabasesAtInit)
{
    ASSERT_TRUE(_tree->node->config()->getChild<RecoveryFolder>(RecoveryFolder::NAME, false));
    for (bool const open : {true, false}) {
        if (!open)
            _database->close();
        LogCapture const log;
        DecoderTree& tree = addTree(CaptureMode::LOGS);
        init(tree);
        EXPECT_EQ(log.contains("Decoder", "System databases were not opened."), !open) << open;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Collections

/// A collection whose start takes a while and may fail; it tells when it has ended.
class ScriptedCollection : public CollectionFolder {
public:
    ScriptedCollection(std::string const& name, DataCollection* data, std::chrono::milliseconds delay,
                       bool fails)
        : CollectionFolder(name, data), _delay(delay), _fails(fails)
    {
    }
    void initCollection() override
    {
        std::this_thread::sleep_for(_delay);
        _ended = true;
        if (_fails)
            ThrowException(Exception("collection " + getName() + " failed", "Collections", 7), __PRETTY_FUNCTION__,
                           __LINE__);
    }
    bool ended() const { return _ended; }

private:
    std::chrono::milliseconds _delay;
    bool _fails;
    std::atomic<bool> _ended{false};
};

TEST_F(DecoderTreeInit, CollectionsStartTogetherAndTheFirstFailureInNameOrderIsThrownLast)
{
    using std::chrono::milliseconds;
    // No collections folder, an empty one: nothing to start.
    EXPECT_NO_THROW(_tree->node->initializeCollections());
    auto const folder = _tree->root->addChild<CollectionsFolder>(std::make_shared<CollectionsFolder>());
    EXPECT_NO_THROW(_tree->node->initializeCollections());

    auto const c = folder->addChild<ScriptedCollection>(
        std::make_shared<ScriptedCollection>("c", nullptr, milliseconds(300), true));
    auto const b = folder->addChild<ScriptedCollection>(
        std::make_shared<ScriptedCollection>("b", nullptr, milliseconds(0), false));
    auto const a = folder->addChild<ScriptedCollection>(
        std::make_shared<ScriptedCollection>("a", nullptr, milliseconds(0), true));
    expectError([&] { _tree->node->initializeCollections(); }, "collection a failed", "Collections", 7);
    EXPECT_TRUE(a->ended());
    EXPECT_TRUE(b->ended());
    EXPECT_TRUE(c->ended());

    // A failing collection fails the init, which says why: no decoder is left.
    {
        LogCapture const log;
        EXPECT_THROW(init(), Exception);
        EXPECT_TRUE(log.contains("Decoder", "Decoder folder init failed due to: collection a failed"));
    }
    EXPECT_FALSE(_tree->node->getDecoder());
    // A node there that is no collection cannot be started.
    folder->removeAllChildren();
    folder->addChildFolder("plain");
    EXPECT_THROW(_tree->node->initializeCollections(), Exception);
}

// The pipeline's table: the service's own data at index 0, then the collections in name order;
// the reprocessing service writes only into its own.
TEST_F(DecoderTreeInit, CollectionTableHoldsTheOwnDataThenTheCollectionsByName)
{
    DataCollection alpha("alpha", static_cast<AssemblerDatabase*>(nullptr), nullptr);
    DataCollection beta("beta", static_cast<AssemblerDatabase*>(nullptr), nullptr);
    for (char const* service : {"logdecoder", "reprocessor"}) {
        DecoderTree& tree = addTree(CaptureMode::LOGS, service);
        EXPECT_EQ(tree.node->getCollectionItems().size(), 0u) << "no decoder yet";
        auto const folder = tree.root->addChild<CollectionsFolder>(std::make_shared<CollectionsFolder>());
        folder->addChild(std::make_shared<CollectionFolder>("b", &beta));
        folder->addChild(std::make_shared<CollectionFolder>("a", &alpha));
        init(tree);
        DataCollectionMap const items = tree.node->getCollectionItems();
        // The pipeline holds the collections: it goes before they do.
        tree.node->deinit();
        bool const reprocessing = std::string(service) == "reprocessor";
        ASSERT_EQ(items.size(), reprocessing ? 1u : 3u) << service;
        EXPECT_EQ(items[""], 0);
        EXPECT_EQ(items.at(0), _collection.get());
        if (reprocessing)
            continue;
        EXPECT_EQ(items["a"], 1);
        EXPECT_EQ(items.at(1), &alpha);
        EXPECT_EQ(items["b"], 2);
        EXPECT_EQ(items.at(2), &beta);
    }
}

// A first start sizes the pools and buffers for this machine's memory, as "reconfig" would.
TEST(DecoderTreeFirstStart, SizesThePoolsForTheMachine)
{
    DecoderTree tree(CaptureMode::LOGS);
    std::uint64_t used = 0;
    std::uint64_t installed = 0;
    getSystemMemory(used, installed);
    for (PoolSetting const& setting : poolSizingSettings(poolSizingMemoryGb(0, installed), "normal", 0))
        EXPECT_EQ(tree.key(setting.path)->getValue(), setting.value) << setting.path;
}

} // namespace
} // namespace zt::test
