#include "ZtDecoderShared/PacketCaptureSystem.h"

#include "ZtCore/Exception.h"
#include "../support/LogCapture.h"

#include <gtest/gtest.h>

#include <map>

namespace zt {
namespace {

using Bindings = PacketCaptureSystem::NUMABindings;

/// A host with `highest` + 1 nodes whose capture interface is on `interfaceNode`.
Bindings::Host host(int32_t highest, int interfaceNode)
{
    Bindings::Host h;
    h.available = true;
    h.highestNode = highest;
    h.interfaceNode = [interfaceNode](std::string const&) { return interfaceNode; };
    return h;
}

/// Every node by its binding key, so that a case lists only what differs from -1.
std::map<std::string, int32_t> nodes(Bindings const& b)
{
    return {{"pp", b.packetPool},         {"sp", b.sessionPool},       {"cw", b.captureWorks},
            {"aw", b.assemblerWorks},     {"pew", b.packetExportWork}, {"pww", b.packetWriteWork},
            {"sww", b.sessionWriteWork},  {"sidw", b.sessionIdWork},   {"sew", b.sessionCorrelateWork},
            {"siw", b.sessionIndexWork},  {"ssw", b.sessionStreamWork}, {"sexw", b.sessionExportWork},
            {"pw", b.parseWorks},         {"cidw", b.collectionIdWork}, {"psw", b.sortWorks},
            {"pwrite", b.processWriteWork}, {"pread", b.processReadWork}};
}

std::map<std::string, int32_t> expected(std::map<std::string, int32_t> const& set)
{
    std::map<std::string, int32_t> all = nodes(Bindings(host(0, -1), "", CaptureMode::NETWORK, ""));
    for (auto& [key, node] : all) {
        node = -1;
    }
    for (auto const& [key, node] : set) {
        all[key] = node;
    }
    return all;
}

struct Case {
    char const* what;
    int32_t highest;
    int interfaceNode;
    CaptureMode mode;
    char const* params;
    std::map<std::string, int32_t> set; // nodes other than -1
    char const* warning;                // the one warning expected, or null for none
};

class NUMABindingsTable : public ::testing::TestWithParam<Case> {};

TEST_P(NUMABindingsTable, BindsAndWarnsAsListed)
{
    Case const& c = GetParam();
    test::LogCapture log;
    Bindings const b(host(c.highest, c.interfaceNode), "eth0", c.mode, c.params);
    EXPECT_TRUE(b.numaAvailable);
    EXPECT_EQ(b.highestNode, c.highest);
    EXPECT_EQ(nodes(b), expected(c.set));
    std::vector<test::LogCapture::Entry> warnings;
    for (auto const& entry : log.entries()) {
        if (entry.level == LogLevel::Warning) {
            warnings.push_back(entry);
        }
    }
    if (c.warning == nullptr) {
        EXPECT_TRUE(warnings.empty()) << warnings.front().text;
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].text, c.warning);
        EXPECT_EQ(warnings[0].module, "Packet");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, NUMABindingsTable, ::testing::Values(
    Case{"empty", 1, 0, CaptureMode::NETWORK, "", {}, nullptr},
    Case{"explicit", 1, 0, CaptureMode::NETWORK, "pp=0 sp=1 pw=1", {{"pp", 0}, {"sp", 1}, {"pw", 1}}, nullptr},
    Case{"every key", 1, 0, CaptureMode::NETWORK,
         "pp=1 sp=1 cw=1 aw=1 pew=1 psw=1 pww=1 sww=1 sew=1 siw=1 ssw=1 sexw=1 pwrite=1 pread=1 pw=1 sidw=1",
         {{"pp", 1}, {"sp", 1}, {"cw", 1}, {"aw", 1}, {"pew", 1}, {"psw", 1}, {"pww", 1}, {"sww", 1}, {"sew", 1},
          {"siw", 1}, {"ssw", 1}, {"sexw", 1}, {"pwrite", 1}, {"pread", 1}, {"pw", 1}, {"sidw", 1}}, nullptr},
    Case{"default, interface on node 1", 1, 1, CaptureMode::NETWORK, "default",
         {{"pp", 1}, {"sp", 1}, {"cw", 1}, {"aw", 1}, {"pew", 1}, {"psw", 1}, {"cidw", 1},
          {"pww", 0}, {"sww", 0}, {"pw", 0}}, nullptr},
    Case{"default on a single-node host", 0, 0, CaptureMode::NETWORK, "default=yes",
         {{"pp", 0}, {"sp", 0}, {"cw", 0}, {"aw", 0}, {"pew", 0}, {"psw", 0}, {"cidw", 0}}, nullptr},
    Case{"an explicit value wins over default", 1, 0, CaptureMode::NETWORK, "default pw=1",
         {{"pp", 0}, {"sp", 0}, {"cw", 0}, {"aw", 0}, {"pew", 0}, {"psw", 0}, {"cidw", 0},
          {"pww", 1}, {"sww", 1}, {"pw", 1}}, nullptr},
    Case{"default without an interface node", 1, -1, CaptureMode::NETWORK, "default", {}, nullptr},
    Case{"a later value overrides", 1, 0, CaptureMode::NETWORK, "pp=0 pp=1", {{"pp", 1}}, nullptr},
    Case{"sidw only in network mode", 1, 0, CaptureMode::LOGS, "sidw=0", {},
         "Ignored the following unknown NUMA parameters: sidw"},
    Case{"cidw only in log mode", 1, 0, CaptureMode::NETWORK, "cidw=0", {},
         "Ignored the following unknown NUMA parameters: cidw"},
    Case{"cidw in log mode", 1, 0, CaptureMode::LOGS, "cidw=1", {{"cidw", 1}}, nullptr},
    Case{"a node above the host's", 1, 0, CaptureMode::NETWORK, "pw=5", {},
         "Ignored the following NUMA parameters with invalid values: pw=5"},
    Case{"-1 is valid", 1, 0, CaptureMode::NETWORK, "pw=-1 pp=0", {{"pp", 0}}, nullptr},
    Case{"below -1", 1, 0, CaptureMode::NETWORK, "pw=-2", {},
         "Ignored the following NUMA parameters with invalid values: pw=-2"},
    Case{"an unreadable value counts as invalid, not unknown", 1, 0, CaptureMode::NETWORK, "foo=bar", {},
         "Ignored the following NUMA parameters with invalid values: foo=bar"},
    Case{"unknown names in one warning", 1, 0, CaptureMode::NETWORK, "foo=1 bar=0", {},
         "Ignored the following unknown NUMA parameters: foo,bar"},
    Case{"invalid values joined by semicolons", 3, 0, CaptureMode::NETWORK, "pp=x sp=9 cw=2",
         {{"cw", 2}}, "Ignored the following NUMA parameters with invalid values: pp=x;sp=9"},
    Case{"leading blanks and a sign, the rest ignored", 1, 0, CaptureMode::NETWORK, "pp=\" +1abc\"", {{"pp", 1}},
         nullptr},
    // A value beyond 32 bits must not wrap onto a valid node.
    Case{"a value that does not fit 32 bits", 1, 0, CaptureMode::NETWORK, "pp=4294967296 sp=-4294967297", {},
         "Ignored the following NUMA parameters with invalid values: pp=4294967296;sp=-4294967297"},
    Case{"a sign without digits", 1, 0, CaptureMode::NETWORK, "pp=-", {},
         "Ignored the following NUMA parameters with invalid values: pp=-"}
));
// clang-format on

TEST(NUMABindingsTest, BothWarningsUnknownFirst)
{
    test::LogCapture log;
    Bindings const b(host(1, 0), "eth0", CaptureMode::NETWORK, "zz=0 pw=7");
    auto const unknown = log.find("unknown NUMA parameters");
    auto const invalid = log.find("invalid values");
    ASSERT_EQ(unknown.size(), 1u);
    ASSERT_EQ(invalid.size(), 1u);
    auto const entries = log.entries();
    auto position = [&](std::string const& text) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].text == text) {
                return i;
            }
        }
        return entries.size();
    };
    EXPECT_LT(position(unknown[0].text), position(invalid[0].text));
}

TEST(NUMABindingsTest, InterfaceLookupFailureWarnsAndLeavesDefaultUnbound)
{
    test::LogCapture log;
    Bindings::Host h = host(1, 0);
    h.interfaceNode = [](std::string const&) -> int {
        ThrowException(Exception("no such device", "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
    };
    Bindings const b(h, "eth9", CaptureMode::NETWORK, "default");
    EXPECT_EQ(b.packetPool, -1);
    EXPECT_EQ(b.captureWorks, -1);
    auto const warnings = log.find("Failed to get NUMA node for interface eth9: no such device");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].module, "Packet");
    EXPECT_EQ(log.find("Failed to use 'default' NUMA param, eth9 has no NUMA value").size(), 1u);
}

TEST(NUMABindingsTest, BadTextBindsNothingAndDoesNotThrow)
{
    test::LogCapture log;
    Bindings const b(host(1, 0), "eth0", CaptureMode::NETWORK, "pp=0 sp=\"\\xZZ\"");
    EXPECT_EQ(nodes(b), expected({}));
    EXPECT_EQ(log.find("Ignored the following NUMA parameters with invalid values: ").size(), 1u);
}

} // namespace
} // namespace zt
