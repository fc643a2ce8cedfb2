// A defaults file applied to a tree: values set in file order, a refused or unknown one reported and
// skipped, tasks handed to the scheduler, and a refused value never seen by the node's observers.

#include "ZtEngine/ZtServer.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/DefaultConfig.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"

#include "../ZtNetwork/support/ScratchRoot.h"
#include "../support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::test {
namespace {

struct DefaultsTree {
    DefaultsTree()
    {
        root = ServerManager::create("logdecoder");
        root->addChild(std::make_shared<SysFolder>("logdecoder", 50002, "12.4.2.1", "rel-7", "2026-Dec-17"));
        root->defaultConfigInit(StringParams());
    }
    std::string value(std::string const& path) const { return root->getConfigPath(path, true)->getValue(); }

    ScratchRoot scratch;
    ServerManagerPtr root;
};

TEST(DefaultsLoad, ValuesInFileOrderAndRefusalsSkipped)
{
    DefaultsTree tree;
    std::vector<std::string> seen;
    auto const threads = tree.root->getConfigPath("/sys/config/threads", true);
    boost::signals2::scoped_connection const watch = threads->changeSignal().connect(
        [&](ServerNodePtr const& node, std::uint32_t) { seen.push_back(std::static_pointer_cast<ConfigNode>(node)->getValue()); });
    LogCapture log;
    ZtServer::loadDefaults(tree.root, DefaultConfig::parseText("/sys/config/stat.interval=1500\n"
                                                               "/sys/config/threads=0\n"
                                                               "/sys/config/threads=101\n"
                                                               "/nowhere/config/x=1\n"
                                                               "/sys/config/threads=7\n"
                                                               "/sys/config/stat.interval=1600\n"
                                                               "/sys/config/scheduler addInter pathname=/sys msg=save "
                                                               "interval=60\n",
                                                               File("/etc/x.defaults")));
    EXPECT_EQ(tree.value("/sys/config/stat.interval"), "1600");
    EXPECT_EQ(tree.value("/sys/config/threads"), "7");
    // The refused values were never held, not even for a moment.
    EXPECT_EQ(seen, std::vector<std::string>{"7"});
    EXPECT_EQ(log.find("/sys/config/threads: ").size(), 2u);
    EXPECT_EQ(log.find("From \"/etc/x.defaults\": no such config node found at /nowhere/config/x").size(), 1u);
    EXPECT_EQ(log.find("From \"/etc/x.defaults\": set /sys/config/stat.interval to 1600").size(), 1u);
    // The scheduler holds no tasks yet: the task is reported, the values still apply.
    EXPECT_EQ(log.find("Scheduled tasks are not available on this service yet: pathname=/sys msg=save interval=60").size(),
              1u);
}

TEST(DefaultsLoad, ATreeWithoutTheSystemFolderIsAnError)
{
    ServerManagerPtr const root = ServerManager::create("logdecoder");
    EXPECT_THROW(ZtServer::loadDefaults(root, DefaultConfig::parseText("/a=1\n", File("f"))), std::exception);
}

} // namespace
} // namespace zt::test
