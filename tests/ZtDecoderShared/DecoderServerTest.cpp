// The decoder service: the folders it puts into the tree, the order in which its data layers come
// up, and a shutdown that takes every layer down even when one of them fails.

#include "ZtDecoderShared/DecoderServer.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtNetwork/ServerManager.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "support/ScopedDataRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zt::test {
namespace {

struct Service {
    Service()
    {
        root = ServerManager::create("logdecoder");
        DecoderServer::Environment environment;
        environment.addRole = [this](std::string const& role, std::string const&) { roles.push_back(role); };
        server = std::make_unique<DecoderServer>("logdecoder", root, CaptureMode::LOGS, environment);
        root->defaultConfigInit(StringParams());
        for (auto const& [key, value] : {std::pair{"parse.threads", "2"}, {"pool.packet.pages", "32"},
                                         {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"},
                                         {"pool.session.page.size", "4"}, {"assembler.session.pool", "1000"}})
            root->getConfigPath(std::string("/decoder/config/") + key, true)->setValue(value, StringParams(), nullptr);
    }
    ~Service()
    {
        server.reset();
    }

    ServerManagerPtr root;
    std::vector<std::string> roles;
    std::unique_ptr<DecoderServer> server;
};

TEST(DecoderServer, FoldersRolesAndOptions)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    Service service;
    std::vector<std::string> names;
    for (auto const& [name, child] : service.root->getChildren())
        names.push_back(name);
    for (char const* name : {"collections", "sdk", "index", "database", "decoder"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(service.roles, (std::vector<std::string>{"sdk.meta", "sdk.content", "sdk.manage", "sdk.packets",
                                                       "aggregate", "index.manage", "database.manage",
                                                       "decoder.manage", "parsers.manage", "dpo.manage",
                                                       "rules.manage"}));
    std::string text;
    DecoderServer::folderOptions("logdecoder").encode(text);
    EXPECT_EQ(text, "module=logdecoder hasPackets=1 max/files=50 database/addSaveStateSchedule=1");
    DecoderServer::folderOptions("decoder").encode(text);
    EXPECT_NE(text.find("config/packet.file.type=pcapng"), std::string::npos);
    EXPECT_TRUE(service.root->getNode("/decoder", false, nullptr)->getUsage().hasMessage("reset"));
}

TEST(DecoderServer, LayersComeUpInOrder)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    Service service;
    LogCapture log;
    service.server->init();
    std::vector<std::string> phases;
    for (auto const& entry : log.entries())
        if (entry.module == "Decoder" && entry.text.rfind("Initializing ", 0) == 0)
            phases.push_back(entry.text);
    EXPECT_EQ(phases, (std::vector<std::string>{"Initializing Databases", "Initializing Databases completed.",
                                                "Initializing Index", "Initializing Index completed.",
                                                "Initializing SDK", "Initializing SDK completed.",
                                                "Initializing Decoder", "Initializing Decoder completed."}));
    auto const database =
        ServerNode::cast<DatabaseFolder>(service.root->getChildFolder(DatabaseFolder::NAME, true));
    ASSERT_NE(database->getDatabase(), nullptr);
    EXPECT_TRUE(database->getDatabase()->isOpen());
    service.server->deinit();
    EXPECT_EQ(database->getDatabase(), nullptr);
}

// One layer's failure ended the shutdown and left the databases open.
TEST(DecoderServer, AFailingLayerDoesNotKeepTheDatabasesOpen)
{
    TempDir tmp;
    ScopedDataRoot const scoped(tmp.path().string());
    Service service;
    service.server->init();
    auto const database =
        ServerNode::cast<DatabaseFolder>(service.root->getChildFolder(DatabaseFolder::NAME, true));
    service.root->getChildFolder(IndexFolder::NAME, true)->remove();
    LogCapture log;
    service.server->deinit();
    EXPECT_EQ(database->getDatabase(), nullptr);
    EXPECT_EQ(log.find("Shutting down index failed").size(), 1u);
}

} // namespace
} // namespace zt::test
