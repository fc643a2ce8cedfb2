// What the decoder node changes on its neighbours when the tree is finalised.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"

#include "support/ScopedDataRoot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zt::test {
namespace {

// Aggregating services may measure the network speed; a role list that has "aggregate" already
// is left as it is.
TEST(DecoderTreeWiring, NetSpeedIsOpenedToAggregators)
{
    struct Case {
        char const* before; // "" keeps the folder's own roles
        char const* after;
    };
    Case const cases[] = {
        {"", "connections.manage,aggregate"},
        {"aggregate,connections.manage", "aggregate,connections.manage"},
        {"connections.manage,aggregates", "connections.manage,aggregates,aggregate"},
    };
    for (Case const& c : cases) {
        ServerManagerPtr const root = ServerManager::create("logdecoder");
        auto const connections = std::make_shared<ConnectionsFolder>();
        root->addChild(connections);
        if (*c.before != '\0')
            connections->setRoles("netSpeed", c.before);
        root->addChild(std::make_shared<DecoderFolder>(CaptureMode::LOGS, "logdecoder"));
        root->defaultConfigInit(StringParams());
        root->finalInit();
        EXPECT_EQ(connections->getRoles("netSpeed"), c.after) << c.before;
    }
}

// A first start of the log decoder leaves the device statistics out of the statistics history,
// turns FIPS mode off and puts the shipped parsers and feeds in place without replacing any; a
// decoder of another name only excludes the device statistics.
TEST(DecoderTreeWiring, FirstStartDefaults)
{
    for (char const* service : {"logdecoder", "decoder"}) {
        TempDir dir;
        ScopedDataRoot const dataRoot(dir.path().string());
        std::string const shipped = dir.file("etc/kestrovane/vg/defaults/") + service;
        std::string const shared = dir.file("etc/kestrovane/vg/");
        std::filesystem::create_directories(shipped + "/parsers");
        std::filesystem::create_directories(shipped + "/feeds");
        std::filesystem::create_directories(shared + "parsers");
        writeFile(shipped + "/parsers/new.lua", "shipped new");
        writeFile(shipped + "/parsers/kept.lua", "shipped kept");
        writeFile(shipped + "/feeds/hosts.csv", "shipped feed");
        writeFile(shared + "parsers/kept.lua", "the operator's own");

        ServerManagerPtr const root = ServerManager::create(service);
        root->addChild(std::make_shared<SysFolder>(service, 50002, "v", "r", "d"));
        root->addChild(std::make_shared<DecoderFolder>(CaptureMode::LOGS, service));
        root->defaultConfigInit(StringParams());
        root->finalInit();

        bool const log = std::string(service) == "logdecoder";
        // The system's own exclusions, then the device statistics.
        ServerManagerPtr const sysOnly = ServerManager::create(service);
        sysOnly->addChild(std::make_shared<SysFolder>(service, 50002, "v", "r", "d"));
        sysOnly->defaultConfigInit(StringParams());
        std::string const own = sysOnly->getConfigPath("/sys/config/stat.exclude", true)->getValue();
        EXPECT_EQ(root->getConfigPath("/sys/config/stat.exclude", true)->getValue(),
                  own.empty() ? "/decoder/devices/**" : own + ",/decoder/devices/**");
        EXPECT_EQ(root->getConfigPath("/sys/config/ssl.fips", true)->getValue(), log ? "off" : "on") << service;
        EXPECT_EQ(std::filesystem::exists(shared + "parsers/new.lua"), log) << service;
        EXPECT_EQ(std::filesystem::exists(shared + "feeds/hosts.csv"), log) << service;
        EXPECT_EQ(readFile(shared + "parsers/kept.lua"), "the operator's own");
        if (log) {
            EXPECT_EQ(readFile(shared + "parsers/new.lua"), "shipped new");
        }
    }
}

} // namespace
} // namespace zt::test
