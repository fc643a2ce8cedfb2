// "/decoder/config": its keys, their defaults and edges, and the typed readers of the decoder node.

#include "ZtDecoderShared/DecoderConfigTree.h"

#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/ServerManager.h"
#include "support/TreeRequests.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace zt::test {
namespace {

struct ConfigTree {
    ConfigTree()
    {
        root = ServerManager::create("decoder-config-test");
        config = std::make_shared<DecoderConfigFolder>();
        root->addChild(config);
        auto security = std::make_shared<SecurityContext>("alice", SecurityContext::AUTH_INTERNAL,
                                                          SecurityContext::GroupsSet{},
                                                          std::set<std::string>{"decoder.manage", "everyone"});
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
        root->defaultConfigInit(StringParams());
        root->finalInit();
        root->setTreeModified(false);
    }

    ConfigNodePtr key(std::string const& name) const { return config->getChildConfig(name, true); }

    net::Message set(ConfigNodePtr const& node, std::string const& value) { return sendSet(*channel, node, value); }

    ServerManagerPtr root;
    DecoderConfigFolderPtr config;
    std::shared_ptr<TreeChannel> channel;
};

TEST(DecoderConfigTree, HoldsTheThirtyNineKeysAndNotYetTheProcessesFolder)
{
    ConfigTree tree;
    auto const children = tree.config->getChildren();
    EXPECT_EQ(children.size(), 39u);
    EXPECT_EQ(children.count("processes"), 0u);
    for (char const* name : {"aggregate.precache", "assembler.threading.enabled", "export.cache.expire",
                             "export.time.ordered", "mounts.dir", "mounts.dir.warm", "mount.dir.cold"})
        EXPECT_EQ(children.count(name), 1u) << name;
}

// The key's own validators refuse with a validation error (module "Validation", code 122); the
// tree's "set" reports it as a refused parameter.
void expectValidationRefusal(ConfigNodePtr const& node, std::string const& value)
{
    try {
        MessageUsage::validate(node->getValidators(), value, false);
        ADD_FAILURE() << node->getName() << " validators accept " << value;
    } catch (ValidationError const& e) {
        EXPECT_EQ(e.code(), 122) << node->getName();
        EXPECT_EQ(e.module(), "Validation") << node->getName();
    }
}

// A value either replaces the key's value or is refused and the old value stays.
struct KeyCase {
    char const* key;
    std::string value;
    bool accepted;
};

TEST(DecoderConfigTree, KeyEdges)
{
    std::string const cpus = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    std::string const aboveCpus = std::to_string(std::max(1u, std::thread::hardware_concurrency()) + 1);
    KeyCase const cases[] = {
        {"pool.packet.page.size", "64", true},
        {"pool.packet.page.size", "65 KB", false},
        {"pool.packet.page.size", "2 KB", false},
        {"pool.packet.page.size", "4096 B", true},
        {"pool.session.page.size", "65 KB", false},
        {"capture.buffer.size", "64", true},
        {"capture.buffer.size", "128 KB", false},
        {"capture.buffer.size", "1 GB", false},
        {"capture.buffer.size", "-5 MB", false},
        {"capture.buffer.size", "lots", false},
        {"assembler.size.max", "0", true},
        {"assembler.size.max", "4 GB", false},
        {"parse.threads", "0", true},
        {"parse.threads", cpus, true},
        {"parse.threads", aboveCpus, false},
        {"assembler.session.flush", "0", true},
        {"assembler.session.flush", "2", true},
        {"assembler.session.flush", "3", false},
        {"export.usage.max", "0", true},
        {"export.usage.max", "25", true},
        {"export.usage.max", "95", true},
        {"export.usage.max", "24", false},
        {"export.usage.max", "96", false},
        {"export.cache.expire", "0", false},
        {"export.cache.expire", "3601", false},
        {"export.packet.max", "0", true},
        {"export.packet.max", "1000", true},
        {"export.packet.max", "100000000", true},
        {"export.packet.max", "999", false},
        {"export.packet.max", "100000001", false},
        {"export.session.max", "999", false},
        {"export.session.max", "100000001", false},
        {"export.packet.size.max", "0", true},
        {"export.packet.size.max", "16", true},
        {"export.packet.size.max", "64 GB", true},
        {"export.packet.size.max", "15 MB", false},
        {"export.session.size.max", "33 GB", false},
        {"export.session.format", "json", false},
        {"export.session.format", "tsv", true},
        {"mount.dir.cold", "", true},
        {"mount.dir.cold", "/cold=10", false},
        {"mount.dir.cold", "/a;/b", false},
        {"capture.autostart", "on", true},
        {"capture.autostart", "maybe", false},
        // Readers take these as 32-bit numbers: anything else is refused when set.
        {"assembler.session.pool", "many", false},
        {"assembler.timeout.session", "4294967296", false},
        {"pool.packet.pages", "-1", false},
        {"export.packet.enabled", "perhaps", false},
        {"mounts.dir", "/does/not/exist/anywhere", false},
    };
    for (KeyCase const& c : cases) {
        ConfigTree tree;
        ConfigNodePtr const node = tree.key(c.key);
        std::string const before = node->getValue();
        net::Message const reply = tree.set(node, c.value);
        if (c.accepted) {
            EXPECT_FALSE(reply.isError()) << c.key << " = " << c.value << ": " << reply.getErrorString();
            EXPECT_EQ(node->getValue(), c.value) << c.key;
            continue;
        }
        ASSERT_TRUE(reply.isError()) << c.key << " accepted " << c.value;
        EXPECT_EQ(node->getValue(), before) << c.key;
        expectValidationRefusal(node, c.value);
    }
}

TEST(DecoderConfigTree, ReadersConvertSizesInTheirUnits)
{
    ConfigTree tree;
    DecoderConfigFolder& config = *tree.config;
    EXPECT_EQ(config.poolPacketPageSize(), 32768u);
    EXPECT_EQ(config.poolSessionPageSize(), 8192u);
    EXPECT_EQ(config.assemblerSizeMax(), 33554432u);
    EXPECT_EQ(config.captureBufferSize(), 67108864u);
    tree.key("pool.packet.page.size")->setValue("16", StringParams(), nullptr);
    EXPECT_EQ(config.poolPacketPageSize(), 16384u);
    tree.key("assembler.size.max")->setValue("1024", StringParams(), nullptr);
    EXPECT_EQ(config.assemblerSizeMax(), 1024u);
    EXPECT_FALSE(config.captureAutostart());
    EXPECT_TRUE(config.aggregatePrecache());
    EXPECT_EQ(config.assemblerSessionPool(), 350000u);
    EXPECT_EQ(config.assemblerVotingWeights(), "first=1 size=1 port=1 octet=1 routable=1");
}

TEST(DecoderConfigTree, ExportRecordsFromDefaults)
{
    ConfigTree tree;
    SessionExportRealTimeConfig const session = tree.config->getSessionExportConfig();
    EXPECT_EQ(session.maxItems, 0u);
    EXPECT_EQ(session.maxBytes, 536870912u);
    EXPECT_EQ(session.maxUsagePercent, 90u);
    EXPECT_EQ(session.expireSeconds, 60u);
    EXPECT_EQ(session.hoursBack, 0u);
    EXPECT_EQ(session.filter, "*");
    PacketExportRealTimeConfig const packet = tree.config->getPacketExportConfig();
    EXPECT_EQ(packet.maxItems, 0u);
    EXPECT_EQ(packet.maxBytes, 1073741824u);
    EXPECT_EQ(packet.maxUsagePercent, 90u);
    EXPECT_EQ(packet.expireSeconds, 60u);
    EXPECT_EQ(packet.filter, "");
}

// The key's validation takes a bare number in MB; its reader took it in bytes, so an accepted "16"
// became a 16-byte file limit.
TEST(DecoderConfigTree, ABareExportSizeIsReadInTheUnitItWasValidatedIn)
{
    ConfigTree tree;
    tree.key("export.packet.size.max")->setValue("16", StringParams(), nullptr);
    tree.key("export.session.size.max")->setValue("32", StringParams(), nullptr);
    EXPECT_EQ(tree.config->getPacketExportConfig().maxBytes, 16777216u);
    EXPECT_EQ(tree.config->getSessionExportConfig().maxBytes, 33554432u);
}

TEST(DecoderConfigTree, AdapterMetaSwitchWritesOnlyAChange)
{
    ConfigTree tree;
    tree.root->setTreeModified(false);
    tree.config->setAdapterMeta(false);
    EXPECT_EQ(tree.key("adapter.meta.enabled")->getValue(), "0");
    EXPECT_TRUE(tree.root->isTreeModified());
    tree.root->setTreeModified(false);
    tree.config->setAdapterMeta(false);
    EXPECT_FALSE(tree.root->isTreeModified());
}

TEST(DecoderConfigTree, ASelectionOverItsLimitIsRefusedAndTheOldOneKept)
{
    ConfigTree tree;
    tree.config->setCaptureSelected("log_events,syslog");
    EXPECT_NO_THROW(tree.config->setCaptureSelected(std::string(2048, 'a')));
    tree.config->setCaptureSelected("log_events,syslog");
    EXPECT_THROW(tree.config->setCaptureSelected(std::string(2049, 'a')), Exception);
    EXPECT_EQ(tree.config->captureSelected(), "log_events,syslog");
}

TEST(DecoderConfigTree, RolesOfPlainAndDefinedKeys)
{
    ConfigTree tree;
    EXPECT_EQ(tree.key("capture.selected")->getRoles("get"), "decoder.manage");
    EXPECT_EQ(tree.key("pool.packet.pages")->getRoles("get"), "everyone");
    for (char const* name : {"capture.selected", "pool.packet.pages", "export.session.format"})
        EXPECT_EQ(tree.key(name)->getRoles("set"), "decoder.manage") << name;
}

} // namespace
} // namespace zt::test
