// Pool and buffer sizing ("reconfig" on "/decoder"): the memory tiers, the modes, the 10g parse
// thread count, and what the message reports and writes.

#include "ZtDecoderShared/DecoderPoolSizing.h"
#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderTreeHarness.h"

#include "ZtUtils/Values/NumberValidation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zt::test {
namespace {

using net::Message;

constexpr std::uint64_t RECONFIG_GIB = 1073741824ull;

std::map<std::string, std::string> reconfigValues(std::vector<PoolSetting> const& settings)
{
    std::map<std::string, std::string> values;
    for (PoolSetting const& setting : settings)
        values[setting.path.substr(std::string("/decoder/config/").size())] = setting.value;
    return values;
}

TEST(DecoderTreeReconfig, MemoryCount)
{
    struct Case {
        std::uint64_t memory;
        std::uint64_t installed;
        std::uint32_t gb;
    } const cases[] = {
        {120 * RECONFIG_GIB, 0, 120},
        {24 * RECONFIG_GIB + 5, 0, 24},
        // Below 1 GiB the installed memory counts, rounded down plus one: 15.9 GiB is 16.
        {512ull << 20, 159 * RECONFIG_GIB / 10, 16},
        {0, 159 * RECONFIG_GIB / 10, 16},
        {0, 0, 1},
    };
    for (auto const& c : cases)
        EXPECT_EQ(poolSizingMemoryGb(c.memory, c.installed), c.gb) << c.memory;
}

TEST(DecoderTreeReconfig, TiersByMemory)
{
    struct Case {
        std::uint32_t gb;
        char const* sessionPool;
        char const* buffer;
        char const* packetPages;
        char const* sessionPages;
    } const cases[] = {
        {120, "750000", "128 MB", "750000", "250000"}, {119, "500000", "128 MB", "500000", "200000"},
        {90, "500000", "128 MB", "500000", "200000"},  {89, "350000", "64 MB", "200000", "50000"},
        {55, "350000", "64 MB", "200000", "50000"},    {54, "250000", "64 MB", "50000", "25000"},
        {24, "250000", "64 MB", "50000", "25000"},     {23, "50000", "32 MB", "30000", "10000"},
        {14, "50000", "32 MB", "30000", "10000"},      {13, "20000", "16 MB", "20000", "7000"},
        {6, "20000", "16 MB", "20000", "7000"},        {5, "5000", "8 MB", "10000", "5000"},
        {2, "5000", "8 MB", "10000", "5000"},          {1, "2000", "8 MB", "1000", "500"},
        {0, "2000", "8 MB", "1000", "500"},
    };
    for (auto const& c : cases) {
        auto values = reconfigValues(poolSizingSettings(c.gb, "normal", 0));
        EXPECT_EQ(values["assembler.session.pool"], c.sessionPool) << c.gb;
        EXPECT_EQ(values["capture.buffer.size"], c.buffer) << c.gb;
        EXPECT_EQ(values["pool.packet.pages"], c.packetPages) << c.gb;
        EXPECT_EQ(values["pool.session.pages"], c.sessionPages) << c.gb;
        EXPECT_EQ(values["pool.packet.page.size"], "32 KB") << c.gb;
        EXPECT_EQ(values["pool.session.page.size"], "8 KB") << c.gb;
    }
}

TEST(DecoderTreeReconfig, Modes)
{
    std::vector<PoolSetting> const normal = poolSizingSettings(16, "", 0);
    std::vector<std::string> paths;
    for (PoolSetting const& setting : normal)
        paths.push_back(setting.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/decoder/config/assembler.session.pool", "/decoder/config/capture.buffer.size",
                         "/decoder/config/pool.packet.page.size", "/decoder/config/pool.packet.pages",
                         "/decoder/config/pool.session.page.size", "/decoder/config/pool.session.pages",
                         "/decoder/config/parse.threads", "/decoder/config/numa.bindings"}));
    auto values = reconfigValues(normal);
    EXPECT_EQ(values["parse.threads"], "0");
    EXPECT_EQ(values["numa.bindings"], "");

    // The high-speed modes fix the pool counts; the memory tier still gives the buffer and pages.
    for (char const* mode : {"10g", "ndr"}) {
        values = reconfigValues(poolSizingSettings(16, mode, 14));
        EXPECT_EQ(values["pool.packet.pages"], "1000000") << mode;
        EXPECT_EQ(values["pool.session.pages"], "300000") << mode;
        EXPECT_EQ(values["assembler.session.pool"], "1000000") << mode;
        EXPECT_EQ(values["capture.buffer.size"], "32 MB") << mode;
        EXPECT_EQ(values["numa.bindings"], "default") << mode;
    }
    values = reconfigValues(poolSizingSettings(16, "10g", 14));
    EXPECT_EQ(values["parse.threads"], "14");
    EXPECT_EQ(values.count("packet.write.disabled"), 0u);
    values = reconfigValues(poolSizingSettings(16, "ndr", 14));
    EXPECT_EQ(values["parse.threads"], "16");
    EXPECT_EQ(values["packet.write.disabled"], "1");
    EXPECT_EQ(values["assembler.threading.enabled"], "1");
}

TEST(DecoderTreeReconfig, ParseThreadsOf10g)
{
    struct Case {
        std::uint32_t cpus;
        std::uint32_t irq;
        std::uint32_t threads;
    } const cases[] = {
        {40, 4, 14}, {24, 0, 12}, {34, 0, 13}, {64, 0, 28}, {1, 0, 12}, {8, 8, 12},
        // More interrupt processors than CPUs wrapped the difference to about four billion.
        {4, 8, 12},
    };
    for (auto const& c : cases)
        EXPECT_EQ(poolSizingParseThreads10g(c.cpus, c.irq), c.threads) << c.cpus << "/" << c.irq;
}

TEST(DecoderTreeReconfig, ReportWithoutUpdateChangesNothing)
{
    DecoderTree tree(CaptureMode::LOGS);
    std::string const before = tree.key("/decoder/config/pool.packet.pages")->getValue();
    Message const reply = tree.send("reconfig", StringParams("memory=\"16 GB\""));
    ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(DecoderTree::text(reply),
              "Configuration values to be set:\n"
              "/decoder/config/assembler.session.pool: 50000\n"
              "/decoder/config/capture.buffer.size: 32 MB\n"
              "/decoder/config/pool.packet.page.size: 32 KB\n"
              "/decoder/config/pool.packet.pages: 30000\n"
              "/decoder/config/pool.session.page.size: 8 KB\n"
              "/decoder/config/pool.session.pages: 10000\n"
              "/decoder/config/parse.threads: 0\n"
              "/decoder/config/numa.bindings: \n"
              "Configuration has NOT been changed.  Add the parameter update=true to make the configuration "
              "changes listed above.\n");
    EXPECT_EQ(tree.key("/decoder/config/pool.packet.pages")->getValue(), before);
    // Below 1 GiB the installed memory counts, as when the parameter is absent.
    EXPECT_EQ(DecoderTree::text(tree.send("reconfig", StringParams("memory=\"512 MB\""))),
              DecoderTree::text(tree.send("reconfig")));
    for (char const* refused : {"op=fast", "memory=lots", "update=maybe", "extra=1"})
        EXPECT_TRUE(tree.send("reconfig", StringParams(refused)).isError()) << refused;
}

TEST(DecoderTreeReconfig, UpdateWritesEverySettingOrNone)
{
    DecoderTree tree(CaptureMode::LOGS);
    Message reply = tree.send("reconfig", StringParams("update=true memory=\"16 GB\""));
    ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_NE(DecoderTree::text(reply).find("Configuration has been updated.\n"), std::string::npos);
    EXPECT_EQ(tree.key("/decoder/config/pool.packet.pages")->getValue(), "30000");
    EXPECT_EQ(tree.key("/decoder/config/capture.buffer.size")->getValue(), "32 MB");
    EXPECT_EQ(tree.key("/decoder/config/assembler.session.pool")->getValue(), "50000");

    // A value a key refuses stopped the update half-way, after the settings before it were
    // written; now nothing is written.
    tree.key("/decoder/config/pool.session.pages")->remove();
    tree.node->config()->addChildConfig("pool.session.pages", "", "100", "everyone",
                                        std::make_shared<UnsignedRangeValidation>(1, 100, false));
    reply = tree.send("reconfig", StringParams("update=1 memory=\"128 GB\""));
    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.getErrorCode(), 122);
    EXPECT_NE(reply.getErrorString().find("/decoder/config/pool.session.pages"), std::string::npos);
    EXPECT_EQ(tree.key("/decoder/config/assembler.session.pool")->getValue(), "50000");
    EXPECT_EQ(tree.key("/decoder/config/pool.packet.pages")->getValue(), "30000");
}

TEST(DecoderTreeReconfig, AMissingNodeIsReportedAndTheRestWritten)
{
    DecoderTree tree(CaptureMode::LOGS);
    tree.key("/decoder/config/numa.bindings")->remove();
    Message const reply = tree.send("reconfig", StringParams("update=1 memory=\"2 GB\""));
    ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_NE(DecoderTree::text(reply).find("/decoder/config/numa.bindings: ERROR: No node found with that path\n"),
              std::string::npos);
    EXPECT_EQ(tree.key("/decoder/config/pool.packet.pages")->getValue(), "10000");
}

TEST(DecoderTreeReconfig, NdrSaysTheDropRuleCannotBeSet)
{
    DecoderTree tree(CaptureMode::LOGS);
    std::string const text = DecoderTree::text(tree.send("reconfig", StringParams("op=ndr memory=\"16 GB\"")));
    EXPECT_NE(text.find("/decoder/config/packet.write.disabled: 1\n"), std::string::npos);
    EXPECT_NE(text.find("A network rule to drop traffic by default cannot be set: this service has no network "
                        "rules.\n"),
              std::string::npos);
}

} // namespace
} // namespace zt::test
