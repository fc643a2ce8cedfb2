// "/decoder/devices": the folders built from the decoder's devices, the interface settings the
// capture options carry, the queue count check, stored settings, and "prune".

#include "ZtDecoderShared/CaptureDevicesFolder.h"

#include "support/DecoderTreeHarness.h"
#include "support/WaitFor.h"
#include "../support/LogCapture.h"

#include <gtest/gtest.h>

#include "ZtCore/KestrovaneVersion.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zt::test {
namespace {

using net::Message;

/// A device that only describes itself: it never delivers anything.
class DescribedDevice : public CaptureDevice {
public:
    DescribedDevice(std::string name, std::vector<std::string> interfaces, bool visible, bool configurable,
                    std::string version, bool installed)
        : CaptureDevice(std::move(name), visible)
    {
        setInterfaces(std::move(interfaces));
        setConfigurable(configurable);
        setVersion(std::move(version));
        setInstalled(installed);
    }
    void open(std::size_t, std::uint32_t, StringParams const&) override {}
    bool peek(PacketData& packet, PacketParseOutput& output) override
    {
        if (frames.empty())
            return false;
        deliverScriptedFrame(frames.front(), packet, output);
        return true;
    }
    bool pop() override
    {
        if (!frames.empty())
            frames.pop_front();
        return true;
    }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<DescribedDevice>(*this); }

    /// Delivered by the interface capture opens first; set before capture starts.
    std::deque<ScriptedFrame> frames;
};

class CaptureDevicesTree : public DecoderFixture {
protected:
    void SetUp() override
    {
        auto const alpha = std::make_shared<DescribedDevice>("alpha", std::vector<std::string>{"eth 0/1", "eth1"},
                                                             true, true, "2.1", true);
        alpha->frames.assign(5, logFrame());
        make(CaptureMode::LOGS, true, {}, nullptr,
             {alpha,
              std::make_shared<DescribedDevice>("beta", std::vector<std::string>{"p0"}, true, true, "", false),
              std::make_shared<DescribedDevice>("gamma", std::vector<std::string>{"g0"}, false, true, "9", true),
              std::make_shared<DescribedDevice>("delta", std::vector<std::string>{"d0"}, true, false, "1", true)});
        _shared = std::shared_ptr<Decoder>(std::move(_decoder));
        _tree = std::make_unique<DecoderTree>(CaptureMode::LOGS, _shared);
        _devices = _tree->node->getDevices();
    }
    void TearDown() override
    {
        _tree->node->detachDecoder();
        _tree.reset();
        _shared.reset();
        DecoderFixture::TearDown();
    }

    ServerNodePtr node(std::string const& path) const
    {
        return _tree->root->getNode("/decoder/devices/" + path, false, nullptr);
    }
    ConfigNodePtr setting(std::string const& path) const { return _tree->key("/decoder/devices/" + path); }
    /// The reply to a message sent to "/decoder/devices".
    Message sendToDevices(net::MsgName const& name)
    {
        _tree->channel->clear();
        Message response;
        _tree->channel->deliver(_devices, requestFor(*_devices, name, {}), response);
        auto const messages = _tree->channel->messages();
        EXPECT_FALSE(messages.empty()) << name.name();
        return messages.empty() ? Message() : messages.back();
    }

    std::shared_ptr<Decoder> _shared;
    std::unique_ptr<DecoderTree> _tree;
    CaptureDevicesFolderPtr _devices;
};

TEST_F(CaptureDevicesTree, ConfigurableDevicesGetFoldersAndShownOnesTheirVersionAndStatus)
{
    struct Case {
        char const* path;
        char const* value; // nullptr: the node does not exist
    } const cases[] = {
        // A space and a slash in an interface name become "_" in its folder name.
        {"alpha/eth_0_1/config/rss", "1"},
        {"alpha/eth_0_1/config/capture.params", ""},
        {"alpha/eth_0_1/stats/capture.received", "0"},
        {"alpha/eth1/stats/pool.packet.capture", "0"},
        {"alpha.suffix", "2.1"},
        {"alpha.status", "online"},
        // No version: only the status; not installed: offline.
        {"beta/p0/config/rss", "1"},
        {"beta.suffix", nullptr},
        {"beta.status", "offline"},
        // Configurable but not shown: folders without version or status.
        {"gamma/g0/config/rss", "1"},
        {"gamma.suffix", nullptr},
        {"gamma.status", nullptr},
        {"ztimport/Kestrovane_Import_Capture/config/rss", "1"},
        // Shown but not configurable: nothing at all.
        {"delta", nullptr},
        {"delta.status", nullptr},
        {"null_device", nullptr},
    };
    for (Case const& c : cases) {
        ServerNodePtr const found = node(c.path);
        ASSERT_EQ(found != nullptr, c.value != nullptr) << c.path;
        if (auto const stat = std::dynamic_pointer_cast<StatNode>(found)) {
            EXPECT_EQ(stat->getValue(), c.value) << c.path;
        }
    }
    EXPECT_TRUE(std::dynamic_pointer_cast<CaptureDevicesFolder::InterfaceConfigFolder>(node("alpha/eth1/config")));
    // Interface statistics take thresholds; the device's status does not.
    EXPECT_TRUE(node("alpha/eth1/stats/capture.dropped")->supportsMessage(StatNode::SET_LIMIT));
    EXPECT_FALSE(node("alpha.status")->supportsMessage(StatNode::SET_LIMIT));
    EXPECT_NE(_devices->getStatsFolder()->getType() & ServerNode::TYPE_HIDDEN, 0u);

    // The capture interfaces numbered from 1 in the decoder's order, and no more.
    std::vector<std::string> const interfaces = _shared->getInterfaces();
    ASSERT_FALSE(interfaces.empty());
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        EXPECT_EQ(_tree->root->getStatPath("/decoder/devices/interfaces/" + std::to_string(i + 1), true)->getValue(),
                  interfaces[i]);
    EXPECT_FALSE(node("interfaces/" + std::to_string(interfaces.size() + 1)));
}

// The workers know an interface by its own name, the tree by its folder name.
TEST_F(CaptureDevicesTree, InterfaceStatisticsFollowTheCaptureWorkers)
{
    std::string adapter;
    for (auto const& name : _shared->getInterfaces())
        if (name.rfind("alpha,", 0) == 0 && name.find("eth 0/1") != std::string::npos)
            adapter = name;
    ASSERT_FALSE(adapter.empty());
    _tree->node->config()->setCaptureSelected(adapter);
    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    ASSERT_TRUE(waitFor(
        [&] {
            CaptureWorkers::InterfaceStats const figures = _shared->captureWorkersStats();
            auto const found = figures.find({"alpha", "eth 0/1"});
            return found != figures.end() && found->second.received >= 5;
        },
        std::chrono::seconds(10)));
    _devices->invokeUpdateStats(_tree->root, 1, boost::posix_time::second_clock::universal_time());
    auto const received = [&](std::string const& interfaceFolder) {
        return _tree->root->getStatPath("/decoder/devices/alpha/" + interfaceFolder + "/stats/capture.received", true)
            ->getValue();
    };
    EXPECT_EQ(received("eth_0_1"), "5");
    EXPECT_EQ(received("eth1"), "0");
    EXPECT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
}

TEST_F(CaptureDevicesTree, CaptureOptionsCarryTheSettingsOfEveryInterfaceByFolderName)
{
    ASSERT_FALSE(sendSet(*_tree->channel, setting("alpha/eth_0_1/config/capture.params"), "snaplen=96 promisc=1")
                     .isError());
    ASSERT_FALSE(sendSet(*_tree->channel, setting("alpha/eth_0_1/config/rss"), "4").isError());
    ASSERT_FALSE(sendSet(*_tree->channel, setting("beta/p0/config/capture.params"), "ring=2").isError());
    EXPECT_TRUE(setting("beta/p0/config/capture.params")->getType() & ConfigNode::TYPE_RESTART_NEEDED);

    struct Case {
        char const* device;
        char const* interfaceFolder;
        char const* params;
        std::uint16_t queues;
    } const cases[] = {
        {"alpha", "eth_0_1", "snaplen=96 promisc=1", 4},
        {"alpha", "eth1", "", 1},
        {"beta", "p0", "ring=2", 1},
        {"gamma", "g0", "", 1},
        {"ztimport", "Kestrovane_Import_Capture", "", 1},
    };
    CaptureWorkers::Configs const configs = _tree->node->getCaptureOptions().interfaceConfigs;
    ASSERT_EQ(configs.size(), std::size(cases));
    for (Case const& c : cases) {
        auto const found = configs.find({c.device, c.interfaceFolder});
        ASSERT_NE(found, configs.end()) << c.device << "/" << c.interfaceFolder;
        StringParams expected;
        expected.parse(c.params);
        EXPECT_EQ(found->second.parameters.encode(), expected.encode()) << c.interfaceFolder;
        EXPECT_EQ(found->second.queueCount, c.queues) << c.interfaceFolder;
    }
}

TEST_F(CaptureDevicesTree, QueueCountsArePowersOfTwoThatTheCaptureWorkersCanHold)
{
    struct Case {
        char const* value;
        char const* error; // nullptr: accepted; "": refused, whatever the text
    } const cases[] = {
        {"1", nullptr},
        {"2", nullptr},
        {"4096", nullptr},
        {"32768", nullptr},
        {"0", "Value must be non-zero"},
        {"6", "Value 6 is not a non-zero power of 2"},
        // The conversion wraps a sign around.
        {"-2", "Value -2 is not a non-zero power of 2"},
        {"abc", ""},
        // Read back as digits only: these would pass the number check and fail every start.
        {" 4", "Value  4 is not a non-zero power of 2"},
        {"4x", "Value 4x is not a non-zero power of 2"},
        // 65536 kept to 16 bits would be no queue at all.
        {"65536", "Value 65536 is more than 32768 queues"},
    };
    ConfigNodePtr const rss = setting("alpha/eth1/config/rss");
    for (Case const& c : cases) {
        ASSERT_FALSE(sendSet(*_tree->channel, rss, "8").isError());
        net::Message const reply = sendSet(*_tree->channel, rss, c.value);
        EXPECT_EQ(reply.isError(), c.error != nullptr) << c.value;
        if (c.error != nullptr && *c.error != '\0') {
            EXPECT_NE(DecoderTree::text(reply).find(c.error), std::string::npos) << DecoderTree::text(reply);
        }
        EXPECT_EQ(rss->getValue(), c.error == nullptr ? c.value : "8") << c.value;
    }
    NonZeroPowerOfTwoValidation const validation;
    MsgPack const described = validation.describe();
    EXPECT_EQ(described["type"].getString(), "nonzero-power-of-two");
    ASSERT_TRUE(described["verifyTest"].isArray());
    EXPECT_EQ(described["verifyTest"].getArray().size(), 4u);
}

TEST_F(CaptureDevicesTree, StoredConfigFoldersThreeLevelsDownLoadAsInterfaceSettings)
{
    auto doc = XmlDocument::create();
    doc->load(std::string("<folder name=\"devices\">"
                          "<folder name=\"alpha\" instance=\"folder\">"
                          "<folder name=\"eth1\" instance=\"folder\">"
                          "<folder name=\"config\" instance=\"folder\">"
                          "<config name=\"rss\" value=\"16\"/>"
                          "<config name=\"capture.params\" value=\"ring=8\"/>"
                          "</folder>"
                          "</folder>"
                          "<folder name=\"old0\" instance=\"folder\">"
                          "<folder name=\"config\" instance=\"folder\">"
                          "<config name=\"rss\" value=\"2\"/>"
                          "</folder>"
                          "</folder>"
                          "<folder name=\"old1\" instance=\"folder\">"
                          "<folder name=\"config\" instance=\"interface_config\"/>"
                          "<folder name=\"deeper\" instance=\"folder\">"
                          "<folder name=\"config\" instance=\"folder\"/>"
                          "</folder>"
                          "</folder>"
                          "</folder>"
                          "</folder>"));
    _devices->loadXml(*doc->getDocumentElement(), KestrovaneVersion("12.0.0.0"));

    CaptureWorkers::Configs const configs = _devices->getInterfaceConfigs();
    ASSERT_TRUE(configs.count({"alpha", "eth1"}));
    EXPECT_EQ(configs.at({"alpha", "eth1"}).queueCount, 16);
    EXPECT_EQ(configs.at({"alpha", "eth1"}).parameters.encode(), "ring=8");
    // Folders of no current interface still have their settings read: one stored as a plain
    // folder, one as interface settings.
    ASSERT_TRUE(configs.count({"alpha", "old0"}));
    EXPECT_EQ(configs.at({"alpha", "old0"}).queueCount, 2);
    ASSERT_TRUE(configs.count({"alpha", "old1"}));
    EXPECT_EQ(configs.at({"alpha", "old1"}).queueCount, 1);
    // Four levels down: left a plain folder.
    ServerNodePtr const deeper = node("alpha/old1/deeper/config");
    ASSERT_TRUE(deeper);
    EXPECT_FALSE(std::dynamic_pointer_cast<CaptureDevicesFolder::InterfaceConfigFolder>(deeper));
}

// A restart: the stored settings come back, and the final initialisation keeps them.
TEST_F(CaptureDevicesTree, SavedInterfaceSettingsSurviveARestart)
{
    ASSERT_FALSE(sendSet(*_tree->channel, setting("alpha/eth_0_1/config/rss"), "8").isError());
    ASSERT_FALSE(sendSet(*_tree->channel, setting("beta/p0/config/capture.params"), "ring=2").isError());
    auto doc = XmlDocument::create();
    _devices->saveXml(doc.get(), true);
    _tree->node->detachDecoder();

    DecoderTree restarted(CaptureMode::LOGS, _shared, [&](DecoderTree& tree) {
        tree.node->getDevices()->loadXml(*doc->getDocumentElement(), KestrovaneVersion("12.0.0.0"));
    });
    CaptureWorkers::Configs const configs = restarted.node->getCaptureOptions().interfaceConfigs;
    ASSERT_TRUE(configs.count({"alpha", "eth_0_1"}));
    EXPECT_EQ(configs.at({"alpha", "eth_0_1"}).queueCount, 8);
    ASSERT_TRUE(configs.count({"beta", "p0"}));
    EXPECT_EQ(configs.at({"beta", "p0"}).parameters.encode(), "ring=2");
    EXPECT_EQ(configs.size(), 5u);
    EXPECT_EQ(restarted.root->getStatPath("/decoder/devices/alpha.status", true)->getValue(), "online");
    restarted.node->detachDecoder();
}

TEST_F(CaptureDevicesTree, PruneRemovesOnlyInterfaceFoldersAKnownDeviceNoLongerHas)
{
    FolderNodePtr const alpha = _devices->getChildFolder("alpha", true);
    alpha->addChildFolder("gone0")->addChild(std::make_shared<CaptureDevicesFolder::InterfaceConfigFolder>());
    _devices->addChildFolder("ghost")->addChildFolder("x0");
    for (auto const& name : _shared->getInterfaces())
        if (name.rfind(CaptureDeviceNull::NULL_NAME, 0) == 0)
            _tree->node->config()->setCaptureSelected(name);

    ASSERT_EQ(DecoderTree::text(_tree->send("start")), "Success");
    Message const refused = sendToDevices("prune");
    EXPECT_TRUE(refused.isError());
    EXPECT_EQ(DecoderTree::text(refused), "Capture must be stopped before prune commaned can run");
    EXPECT_TRUE(node("alpha/gone0"));
    ASSERT_EQ(DecoderTree::text(_tree->send("stop")), "Capture is stopping.");
    ASSERT_EQ(_shared->pcsStatus(), Decoder::stopped);

    LogCapture log;
    Message const pruned = sendToDevices("prune");
    EXPECT_EQ(DecoderTree::text(pruned), "Success");
    EXPECT_FALSE(node("alpha/gone0"));
    EXPECT_EQ(log.find("Removed interface folder 'gone0'").size(), 1u);
    EXPECT_EQ(log.find("Removed interface folder").size(), 1u);
    for (char const* kept : {"alpha/eth_0_1/config", "alpha/eth1/config", "ghost/x0", "interfaces", "stats",
                             "ztimport/Kestrovane_Import_Capture/config"})
        EXPECT_TRUE(node(kept)) << kept;
    EXPECT_FALSE(_devices->getInterfaceConfigs().count({"alpha", "gone0"}));

    // Without a decoder nothing is touched; the DPDK report is not there yet.
    _tree->node->detachDecoder();
    alpha->addChildFolder("gone1");
    EXPECT_EQ(DecoderTree::text(sendToDevices("prune")),
              "Prune command could not find a valid decoder");
    EXPECT_TRUE(node("alpha/gone1"));
    Message const status = sendToDevices("dpStatus");
    EXPECT_TRUE(status.isError());
    EXPECT_NE(DecoderTree::text(status).find("not available yet"), std::string::npos);
}

} // namespace
} // namespace zt::test
