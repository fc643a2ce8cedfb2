// The services monitor over a real services folder: which link nodes reach the stage, additions and
// removals afterwards, an owner without the stage, and nothing reaching it after unsubscribing.

#include "ZtDecoderShared/ServicesMonitor.h"

#include "support/LogCapture.h"

#include "ZtNetwork/ServerManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::test {
namespace {

class MonitorLink : public FolderNode {
public:
    explicit MonitorLink(std::string const& name) : FolderNode(name, "", FolderNode::TYPE) {}
};

struct MonitorStage {
    std::vector<std::string> events;
    void setService(std::shared_ptr<MonitorLink> const& link) { events.push_back("+" + link->getName()); }
    void removeService(std::shared_ptr<MonitorLink> const& link) { events.push_back("-" + link->getName()); }
};

struct MonitorOwner {
    MonitorStage stage;
    bool hasStage = true;
    template <class Stage>
    Stage* getPipelineWorker()
    {
        return hasStage ? &stage : nullptr;
    }
};

using TestMonitor = ServicesMonitor<MonitorOwner, MonitorStage, MonitorLink>;

struct MonitorTree {
    MonitorTree()
    {
        root = ServerManager::create("monitor");
        services = root->addChildFolder("services");
    }
    std::shared_ptr<MonitorLink> add(std::string const& name)
    {
        auto link = std::make_shared<MonitorLink>(name);
        services->addChild(link);
        return link;
    }
    ServerManagerPtr root;
    FolderNodePtr services;
};

std::string monitorEvents(MonitorOwner const& owner)
{
    std::string joined;
    for (std::string const& event : owner.stage.events)
        joined += event + " ";
    return joined;
}

TEST(ServicesMonitor, OnlyTheFirstExistingLinkIsAttached)
{
    MonitorTree tree;
    auto const b = tree.add("b");
    auto const a = tree.add("a");
    tree.services->addChildFolder("plain");
    auto owner = std::make_shared<MonitorOwner>();
    TestMonitor monitor(owner);
    monitor.subscribe(tree.services);
    EXPECT_EQ(monitorEvents(*owner), "+a ");
    // "b" is not watched: its removal is not seen until it is added again.
    tree.services->removeChild(b);
    tree.services->removeChild(a);
    EXPECT_EQ(monitorEvents(*owner), "+a -a ");
    tree.services->addChild(b);
    tree.services->removeChild(b);
    EXPECT_EQ(monitorEvents(*owner), "+a -a +b -b ");
}

TEST(ServicesMonitor, AdditionsRemovalsAndOtherNodes)
{
    MonitorTree tree;
    auto owner = std::make_shared<MonitorOwner>();
    TestMonitor monitor(owner);
    monitor.subscribe(tree.services);
    LogCapture capture;
    auto const first = tree.add("x");
    tree.services->addChildFolder("plain");
    tree.services->removeChild("plain");
    // The same name again: the earlier link's watch is replaced.
    tree.services->removeChild(first);
    auto const second = tree.add("x");
    tree.services->removeChild(second);
    EXPECT_EQ(monitorEvents(*owner), "+x -x +x -x ");
    EXPECT_TRUE(capture.entries().empty());

    monitor.unsubscribe();
    tree.add("y");
    EXPECT_EQ(monitorEvents(*owner), "+x -x +x -x ");
}

TEST(ServicesMonitor, AnOwnerWithoutTheStage)
{
    MonitorTree tree;
    auto owner = std::make_shared<MonitorOwner>();
    owner->hasStage = false;
    LogCapture capture;
    {
        TestMonitor monitor(owner);
        monitor.subscribe(tree.services);
        auto const link = tree.add("x");
        // Its removal is not observed.
        tree.services->removeChild(link);
    }
    std::vector<std::string> texts;
    for (LogCapture::Entry const& entry : capture.entries())
        if (entry.module == "ServicesMonitor")
            texts.push_back(entry.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Failed to notify subscriber of service addition."});

    // A monitor gone lets nothing reach its owner.
    owner->hasStage = true;
    tree.add("z");
    EXPECT_TRUE(owner->stage.events.empty());
}

} // namespace
} // namespace zt::test
