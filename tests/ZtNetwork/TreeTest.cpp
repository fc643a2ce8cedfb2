// The node tree: handles and paths, folders and aliases, listing, monitors and the role check of
// the channel, on a tree with no connection behind it.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"

#include "support/ExpectError.h"
#include "support/ParamList.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <future>

namespace zt::test {
namespace {

using net::Message;

class TreeLeaf : public ServerNode {
public:
    explicit TreeLeaf(std::string name, std::uint64_t type = 0x2200000000000ull) : ServerNode(std::move(name), "", type) {}
    std::string getTypeString() const override { return "leaf"; }
};

struct Tree {
    Tree()
    {
        root = ServerManager::create("test");
        a = root->addChildFolder("a");
        b = a->addChildFolder("b");
        stat = a->addChild(std::make_shared<TreeLeaf>("stat"));
        deep = b->addChild(std::make_shared<TreeLeaf>("deep"));
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
    }

    // The one response the request produced on the channel.
    Message call(ServerNodePtr const& target, Message const& request, ChannelNodePtr via = nullptr)
    {
        auto const ch = via ? std::static_pointer_cast<TreeChannel>(via) : channel;
        ch->clear();
        Message response;
        ch->deliver(target, request, response);
        auto const messages = ch->messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? Message() : messages.back();
    }
    std::vector<std::string> list(ServerNodePtr const& folder, StringParams const& params = {})
    {
        std::list<net::NodeInfo> nodes;
        Message const response = call(folder, requestFor(*folder, "ls", params));
        EXPECT_FALSE(response.isError()) << response.getErrorString();
        if (!response.isError())
            response.getResponse(nodes);
        std::vector<std::string> paths;
        for (auto const& node : nodes)
            paths.push_back(node.path);
        return paths;
    }

    ServerManagerPtr root;
    FolderNodePtr a;
    FolderNodePtr b;
    ServerNodePtr stat;
    ServerNodePtr deep;
    std::shared_ptr<TreeChannel> channel;
};

// ---- handles and paths

TEST(ServerManager, HandlesStartAt2AndDeletedPathsAreRememberedFor50Deletions)
{
    Tree tree;
    EXPECT_EQ(tree.root->getHandle(), 1u);
    EXPECT_EQ(tree.a->getHandle(), 2u);
    EXPECT_EQ(tree.root->getNode(1, true), tree.root);
    EXPECT_EQ(tree.stat->getPath(), "/a/stat");

    std::uint32_t const gone = tree.deep->getHandle();
    tree.b->removeChild("deep");
    EXPECT_EQ(tree.root->getNode(gone, true), tree.deep) << "a removed node lives on while held";
    tree.deep.reset();
    expectError([&] { tree.root->getNode(gone, true); },
                "Invalid handle (" + std::to_string(gone) + ") specified.  Node was deleted from /a/b/deep,", "Server",
                104);
    for (int i = 0; i < 50; ++i)
        tree.root->addChildFolder("x")->remove();
    expectError([&] { tree.root->getNode(gone, true); }, "Invalid handle (" + std::to_string(gone) + ") specified.",
                "Server", 104);
    EXPECT_EQ(tree.root->getNode(gone, false), nullptr);
}

TEST(ServerManager, PathLookup)
{
    Tree tree;
    struct Case {
        char const* path;
        ServerNodePtr start;
        ServerNodePtr expected;
    } const cases[] = {
        {"", tree.b, tree.b},
        {".", tree.b, tree.b},
        {"/", tree.b, tree.root},
        {"//a/b/", nullptr, tree.b},
        {"/a/./b/deep", nullptr, tree.deep},
        {"..", tree.b, tree.a},
        {"../stat", tree.b, tree.stat},
        {"..", tree.root, nullptr},
        {"/a/missing", nullptr, nullptr},
        // Below a node without children there is nothing: a request for "/a/stat/x" must not
        // reach "/a/stat".
        {"/a/stat/x", nullptr, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tree.root->getNode(c.path, false, c.start), c.expected);
    }
    expectError([&] { tree.root->getNode("/a/stat/x", true, nullptr); }, "Server path (/a/stat/x) does not exist", "",
                0);
    expectError([&] { tree.root->getNode("..", true, nullptr); }, "Server path (..) does not exist", "", 0);
    expectError([&] { tree.root->getNode("/a/missing", true, nullptr); },
                "The node \"missing\" does not exist as a child of /a", "Server", 105);
    EXPECT_EQ(ServerManager::buildPath(tree.root), "");
    EXPECT_EQ(ServerManager::buildPath(tree.deep), "/a/b/deep");
}

TEST(FolderNode, AddingAndRemovingChildren)
{
    Tree tree;
    auto unnamed = tree.a->addChild(std::make_shared<TreeLeaf>(""));
    EXPECT_EQ(unnamed->getName(), std::to_string(unnamed->getHandle()));
    EXPECT_EQ(unnamed->getPath(), "/a/" + unnamed->getName());
    expectError([&] { tree.a->addChild(std::make_shared<TreeLeaf>("stat")); },
                "Node name \"stat\" already exists as a child of /a", "Engine", 105);
    EXPECT_EQ(tree.a->getChild("stat", true), tree.stat);
    auto const detached = std::make_shared<FolderNode>("loose");
    expectError([&] { detached->addChildFolder("x"); }, "Cannot add node to tree when parent is an orphan", "Engine",
                106);
    EXPECT_FALSE(tree.root->isOrphaned());
    EXPECT_TRUE(detached->isOrphaned());
    expectError([&] { detached->remove(); }, "The node \"loose\" (0) has been removed from the tree and has no parent",
                "Engine", 106);
    EXPECT_NO_THROW(detached->remove(std::nothrow));

    tree.root->removeChild("a");
    EXPECT_EQ(tree.a->totalChildren(), 0u);
    EXPECT_EQ(tree.b->getParent(std::nothrow), nullptr);
    EXPECT_EQ(tree.stat->getParent(std::nothrow), nullptr);
}

// A child whose removal hook fails.
class Stubborn : public TreeLeaf {
public:
    Stubborn() : TreeLeaf("stubborn") {}
    void onBeforeTreeRemove(ServerManagerPtr const&) override { throw std::runtime_error("cannot leave"); }
};

TEST(FolderNode, AFolderLeavingTheTreeTriesEachChildOnce)
{
    Tree tree;
    auto const stubborn = tree.b->addChild(std::make_shared<Stubborn>());
    tree.a->removeChild("b");
    EXPECT_EQ(tree.b->totalChildren(), 0u);
    EXPECT_EQ(stubborn->getParent(std::nothrow), nullptr);
    EXPECT_EQ(tree.deep->getParent(std::nothrow), nullptr);
}

TEST(FolderNode, AnAliasCycleIsRefusedWith105)
{
    Tree tree;
    tree.a->addAlias("loop", "/a/loop");
    tree.a->addAlias("toB", "/a/b");
    EXPECT_EQ(tree.a->getChild("toB", true), tree.b);
    EXPECT_EQ(tree.root->getNode("/a/toB/deep", true, nullptr), tree.deep);
    try {
        tree.a->getChild("loop", true);
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(e.code(), 105);
    }
    Message const response = tree.call(tree.root, requestFor(*tree.root, "ls", params({{"exclude", "x"}})));
    EXPECT_FALSE(response.isError());
}

// ---- listing

TEST(FolderNode, LsOptionsDepthExcludesAndHiddenChildren)
{
    Tree tree;
    auto hidden = tree.a->addChild(std::make_shared<TreeLeaf>("secret", 0x2200000000000ull | ServerNode::TYPE_HIDDEN));
    struct Case {
        char const* what;
        StringParams params;
        std::vector<std::string> paths;
    } const cases[] = {
        {"default depth 1", {}, {"/a/b", "/a/stat"}},
        {"depth 0", params({{"depth", "0"}}), {}},
        {"depth 2", params({{"depth", "2"}}), {"/a/b", "/a/b/deep", "/a/stat"}},
        {"options as a number (stat bit)", params({{"depth", "2"}, {"options", "35184372088832"}}),
         {"/a/b/deep", "/a/stat"}},
        {"options as words", params({{"depth", "2"}, {"options", "Folder"}}), {"/a/b"}},
        {"empty options select all", params({{"options", ""}}), {"/a/b", "/a/stat"}},
        {"hidden alone lists the hidden ones", params({{"options", "hidden"}}), {"/a/secret"}},
        {"pretty lists all", params({{"options", "pretty-print"}}), {"/a/b", "/a/stat"}},
        {"exclude a folder's subtree", params({{"depth", "2"}, {"exclude", "/a/b, /x"}}), {"/a/stat"}},
        {"doubled separators", params({{"depth", "2"}, {"exclude", "/a/b,,/x"}}), {"/a/stat"}},
        {"star stays within one level", params({{"depth", "2"}, {"exclude", "/a/*"}}), {}},
        {"star does not reach deeper", params({{"depth", "2"}, {"exclude", "/*/deep"}}),
         {"/a/b", "/a/b/deep", "/a/stat"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tree.list(tree.a, c.params), c.paths);
    }
    Message const count = tree.call(tree.a, requestFor(*tree.a, "count"));
    std::string counted;
    count.getResponse(counted);
    EXPECT_EQ(counted, "3") << "hidden children count";
    Message const bad = tree.call(tree.a, requestFor(*tree.a, "ls", params({{"depth", "x"}})));
    EXPECT_EQ(bad.getErrorCode(), 111);
}

// ---- monitors

// Puts a monitor on the node and clears what it answered.
void monitorOn(Tree& tree, ServerNodePtr const& node, char const* depth, char const* options)
{
    Message const response =
        tree.call(node, requestFor(*node, "mon", params({{"depth", depth}, {"options", options}})));
    ASSERT_FALSE(response.isError()) << response.getErrorString();
    EXPECT_EQ(response.getFlags() & 0x4000000Fu, 0x40000009u);
    tree.channel->clear();
}

class Monitors : public testing::Test {
protected:
    void monitor(ServerNodePtr const& node, char const* depth, char const* options)
    {
        monitorOn(tree, node, depth, options);
    }

    Tree tree;
};

TEST(MonitorDepth, DecidesHowFarBelowTheNodeChangesAreHeard)
{
    struct Case {
        char const* depth;
        std::vector<std::string> heard;
    } const cases[] = {
        {"0", {"/a"}},
        {"1", {"/a/new", "/a"}},
        {"2", {"/a/b/new", "/a/new", "/a"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.depth);
        Tree tree;
        monitorOn(tree, tree.a, c.depth, "0");
        tree.b->addChildFolder("new");
        tree.a->addChildFolder("new");
        tree.a->fireMonitors(tree.a, 0, 0); // a value change of the node itself
        EXPECT_EQ(tree.channel->notifiedPaths(), c.heard);
    }
}

TEST_F(Monitors, TreeChangesOnlySkipsValueChangesAndFlagsTellAddOrRemove)
{
    monitor(tree.a, "1", "1");
    tree.a->fireMonitors(tree.stat, 1, 0);
    EXPECT_TRUE(tree.channel->messages().empty());
    auto added = tree.a->addChildFolder("new");
    tree.a->removeChild("new");
    auto const messages = tree.channel->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].getFlags() & 0xFF00003Fu, 0x40000019u);
    EXPECT_EQ(messages[1].getFlags() & 0xFF00003Fu, 0x40000029u);
    EXPECT_EQ(messages[0].getRoute(), (std::vector<std::uint32_t>{7, tree.a->getHandle()}));
}

TEST_F(Monitors, OneEntryPerChannelAndStopMonitorAlwaysSucceeds)
{
    Message const stop = tree.call(tree.a, requestFor(*tree.a, "stopMon"));
    EXPECT_FALSE(stop.isError());
    monitor(tree.a, "100000", "0");
    monitor(tree.a, "1", "0");
    EXPECT_EQ(tree.a->monitorCount(), 1u);
    Message const bad = tree.call(tree.stat, requestFor(*tree.stat, "mon", params({{"options", "17592186044416"}})));
    EXPECT_EQ(bad.getErrorCode(), 111);
    EXPECT_EQ(bad.getErrorString(), "The monitor option FLAG_FOLDER_NODE is invalid on a non-folder node");
    tree.call(tree.a, requestFor(*tree.a, "stopMon"));
    EXPECT_EQ(tree.a->monitorCount(), 0u);
    Message response;
    tree.a->onMessage(requestFor(*tree.a, "mon"), response, nullptr);
}

TEST_F(Monitors, NotificationsAreSentAfterTheTreeLockIsReleased)
{
    monitor(tree.a, "1", "0");
    bool lockedElsewhere = false;
    TreeMutexPtr const mutex = tree.root->getTreeMutex();
    tree.channel->onSend = [&] {
        // Another thread can take the tree lock while a notification goes out.
        lockedElsewhere = std::async(std::launch::async, [&] {
                              bool const got = mutex->try_lock();
                              if (got)
                                  mutex->unlock();
                              return got;
                          }).get();
    };
    tree.a->addChildFolder("new");
    EXPECT_EQ(tree.channel->notifiedPaths(), (std::vector<std::string>{"/a/new"}));
    EXPECT_TRUE(lockedElsewhere);
}

TEST_F(Monitors, ACallerWithoutTheInfoRolesOfAChildNeitherSeesNorHearsIt)
{
    tree.stat->setRoles("info", "secret.read");
    auto const guest = tree.root->addChild<TreeChannel>(std::make_shared<TreeChannel>(
        std::make_shared<SecurityContext>("guest", "kestrovane", SecurityContext::GroupsSet{},
                                          std::set<std::string>{"everyone"})));
    Message const answer = tree.call(tree.a, requestFor(*tree.a, "mon", params({{"depth", "1"}})), guest);
    std::list<net::NodeInfo> nodes;
    answer.getResponse(nodes);
    for (auto const& node : nodes)
        EXPECT_NE(node.path, "/a/stat");
    guest->clear();
    tree.a->fireMonitors(tree.stat, 1, 0);
    EXPECT_TRUE(guest->messages().empty());
    tree.a->fireMonitors(tree.b, 1, 0);
    EXPECT_EQ(guest->notifiedPaths(), (std::vector<std::string>{"/a/b"}));
}

// ---- the channel's role check

TEST(ChannelNode, ARefusedRequestReachesNoHandler)
{
    Tree tree;
    int calls = 0;
    tree.stat->registerMessage("touch", "admin & ops,auditor", "",
                               [&](Message const& request, Message& response, ChannelNodePtr channel) {
                                   ++calls;
                                   request.reply(response);
                                   response.setResponseSuccess();
                                   tree.stat->sendResponse(channel, response);
                               },
                               0);
    auto const context = [](std::set<std::string> roles) {
        return std::make_shared<SecurityContext>("user", "kestrovane", SecurityContext::GroupsSet{}, std::move(roles));
    };
    struct Case {
        char const* what;
        SecurityContextPtr security;
        std::uint16_t error; // 0: handled
    } const cases[] = {
        {"no session, no check", nullptr, 0},
        {"internal context", std::make_shared<SecurityContext>(), 0},
        {"a user named internal is no internal context", context({}), 110},
        {"both roles of one alternative", context({"admin", "ops"}), 0},
        {"one role of two", context({"admin"}), 110},
        {"the other alternative", context({"auditor"}), 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const channel = tree.root->addChild<TreeChannel>(std::make_shared<TreeChannel>(c.security));
        int const before = calls;
        Message const response = tree.call(tree.stat, requestFor(*tree.stat, "touch"), channel);
        EXPECT_EQ(response.getErrorCode(), c.error) << response.getErrorString();
        EXPECT_EQ(calls - before, c.error == 0 ? 1 : 0);
    }
}

TEST(SecurityContext, RoleExpressions)
{
    SecurityContext const user("internal", "kestrovane", {}, {"sdk.meta", "users.manage", "everyone"});
    SecurityContext const internal;
    struct Case {
        char const* roles;
        bool granted;
    } const cases[] = {
        {"", false},
        {",", false},       // an empty alternative grants nothing
        {"a,,b", false},
        {" & ", false},
        {"sdk.meta&sdk.content,users.manage", true},
        {"sdk.meta & sdk.content", false},
        {" sdk.meta ", true},
        {"x,everyone", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.roles);
        EXPECT_EQ(user.hasRoles(c.roles), c.granted);
        EXPECT_TRUE(internal.hasRoles(c.roles));
    }
    EXPECT_FALSE(user.hasRole(""));
}

} // namespace
} // namespace zt::test
