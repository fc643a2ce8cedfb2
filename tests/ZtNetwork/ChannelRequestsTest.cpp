// Channel requests of a session beyond "addChan": several channels at once, remote channels (no
// service links here), the "realUser" and "streamSd" messages of a channel, and "netSpeed".

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "support/NativeTestClient.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zt::test {
namespace {

using net::Message;

class Probe : public ServerNode {
public:
    explicit Probe(std::string name) : ServerNode(std::move(name), "", 0x1000000000ull)
    {
        registerMessage(
            "touch", "sdk.meta", "Answers",
            [this](Message const& request, Message& response, ChannelNodePtr channel) {
                request.reply(response);
                response.setResponse("done");
                sendResponse(channel, response);
            },
            0);
    }
    std::string getTypeString() const override { return "probe"; }
};

class ChannelServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ServerManager::create("test");
        auto const users = UsersFolder::create(root);
        users->setGroupRoles("Analysts", "sdk.meta");
        users->setGroupRoles("Operators", "sdk.meta,connections.manage");
        for (auto const& [name, group] : {std::pair{"alice", "Analysts"}, std::pair{"olga", "Operators"}}) {
            auto const account = users->addAccount(name);
            account->setGroups(group);
            digest = giveTestPassword(users, account, "pw");
        }
        for (char const* name : {"p1", "p2", "p3"})
            root->addChild(std::make_shared<Probe>(name));
        connections = root->addChild<ConnectionsFolder>(std::make_shared<ConnectionsFolder>());
        context = net::IoContext::create();
        pool = std::make_shared<WorkerThreadPool>(2);
        listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
        listener->start();
        context->start(2);
    }
    void TearDown() override
    {
        listener->stop();
        connections->closeAll("", 0, boost::posix_time::time_duration(boost::posix_time::not_a_date_time), "");
        pool->wait();
        context->stop();
        context->join();
        context->reset();
    }

    std::size_t channelsOf(std::uint32_t sid)
    {
        return std::dynamic_pointer_cast<SessionNode>(root->getNode(sid, true))->getChannelCount();
    }

    ServerManagerPtr root;
    std::string digest;
    std::shared_ptr<ConnectionsFolder> connections;
    net::IoContextPtr context;
    std::shared_ptr<WorkerThreadPool> pool;
    std::shared_ptr<NativeListener> listener;
    boost::asio::io_context io;
};

TEST_F(ChannelServer, AddChansMakesAllOrNone)
{
    NativeTestClient client(io, listener->port());
    std::uint32_t const sid = client.login("alice", digest);
    std::uint32_t const p2 = root->getNode("/p2", true, nullptr)->getHandle();

    StringParams three;
    three.add("tid", "t7");
    three.add("path", "/p1");
    three.add("handle", p2);
    three.add("path", "/p3");
    StringParams reply;
    Message const made = client.call({client.handle(), sid}, "addChans", three);
    ASSERT_FALSE(made.isError()) << made.getErrorString();
    made.getResponse(reply);
    std::vector<std::string> names;
    for (auto const& [name, value] : reply)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"tid", "pid", "target", "pid", "target", "pid", "target"}));
    EXPECT_EQ(reply["tid"], "t7");
    EXPECT_EQ(channelsOf(sid), 3u);

    StringParams broken;
    broken.add("path", "/p1");
    broken.add("path", "/nowhere");
    Message const refused = client.call({client.handle(), sid}, "addChans", broken);
    EXPECT_TRUE(refused.isError());
    EXPECT_EQ(refused.getErrorCode(), 111);
    EXPECT_NE(refused.getErrorString().find("The channel target node '/nowhere' does not exist"), std::string::npos);
    EXPECT_EQ(channelsOf(sid), 3u);

    StringParams stranger;
    stranger.add("path", "/p1");
    stranger.add("colour", "red");
    EXPECT_TRUE(client.call({client.handle(), sid}, "addChans", stranger).isError());
    EXPECT_EQ(channelsOf(sid), 3u);
}

TEST_F(ChannelServer, RemoteChannelsNeedAServiceLink)
{
    NativeTestClient client(io, listener->port());
    std::uint32_t const sid = client.login("alice", digest);
    struct Case {
        std::vector<std::pair<char const*, char const*>> params;
        int code;
        char const* text;
    };
    Case const cases[] = {
        {{{"path", "/p1"}}, 111, "The channel target service connection node '/p1' does not exist"},
        {{}, 111, "The 'addRChan' message must pass either the parameter 'path' or 'handle'"},
        {{{"handle", "0"}}, 0, "Unable to create a channel without a target node"},
        {{{"handle", "12345"}}, 111, "The channel target service connection node '12345' does not exist"},
    };
    for (auto const& [params, code, text] : cases) {
        SCOPED_TRACE(text);
        StringParams request;
        for (auto const& [name, value] : params)
            request.add(name, value);
        Message const answer = client.call({client.handle(), sid}, "addRChan", request);
        ASSERT_TRUE(answer.isError());
        EXPECT_EQ(answer.getErrorCode(), code);
        EXPECT_NE(answer.getErrorString().find(text), std::string::npos) << answer.getErrorString();
    }
    EXPECT_EQ(channelsOf(sid), 0u);
}

TEST_F(ChannelServer, RealUserIsNeverAnsweredAndStreamSdAlwaysFails)
{
    NativeTestClient client(io, listener->port());
    auto const route = client.loginAndOpen("alice", digest, "/p1");
    auto const channel = std::dynamic_pointer_cast<ChannelNode>(root->getNode(route[2], true));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getRealUser(), "alice");

    auto const waitFor = [&](bool set) {
        for (int i = 0; i < 500 && channel->isRealUserSet() != set; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return channel->isRealUserSet() == set;
    };
    StringParams bob;
    bob.add("name", "bob");
    client.send({route[0], route[1], route[2]}, "realUser", bob);
    ASSERT_TRUE(waitFor(true));
    EXPECT_EQ(channel->getRealUser(), "bob");
    // Acting for oneself is no substitution; no name clears it too.
    StringParams self;
    self.add("name", "alice");
    client.send({route[0], route[1], route[2]}, "realUser", self);
    ASSERT_TRUE(waitFor(false));
    client.send({route[0], route[1], route[2]}, "realUser", bob);
    ASSERT_TRUE(waitFor(true));
    client.send({route[0], route[1], route[2]}, "realUser", {});
    ASSERT_TRUE(waitFor(false));

    StringParams block;
    block.add("blockId", "7");
    Message const stream = client.call({route[0], route[1], route[2]}, "streamSd", block);
    ASSERT_TRUE(stream.isError());
    EXPECT_NE(stream.getErrorString().find("No streaming operation is being run on this channel"), std::string::npos);
    // None of the realUser requests was answered: the next frames are the answers below.
    Message const target = client.call({route[0], route[1], route[2]}, "target", {});
    EXPECT_FALSE(target.isError()) << target.getErrorString();
    EXPECT_FALSE(client.call(route, "touch", {}).isError());
}

TEST_F(ChannelServer, NetSpeedFloodsTheCallerWithinItsBounds)
{
    NativeTestClient client(io, listener->port());
    auto const route = client.loginAndOpen("olga", digest, "/connections");
    StringParams params;
    params.add("count", "3");
    params.add("size", "1 KB");
    client.send(route, "netSpeed", params);
    for (int i = 0; i < 3; ++i) {
        Message const part = client.receive();
        ASSERT_FALSE(part.isError()) << part.getErrorString();
        std::string data;
        part.getResponse(data);
        EXPECT_EQ(data, std::string(1024, 'x'));
        bool const last = i == 2;
        EXPECT_EQ((part.getFlags() & net::Flags::FLAG_COMPLETE) != 0, last);
        EXPECT_EQ((part.getFlags() & net::Flags::FLAG_PARTIAL) != 0, !last);
    }
    StringParams tiny;
    tiny.add("size", "100");
    EXPECT_TRUE(client.call(route, "netSpeed", tiny).isError());
    StringParams none;
    none.add("count", "0");
    EXPECT_TRUE(client.call(route, "netSpeed", none).isError());
}

TEST_F(ChannelServer, NetSpeedKeepsPaceWithAClientThatReadsSlowly)
{
    NativeTestClient client(io, listener->port());
    auto const route = client.loginAndOpen("olga", digest, "/connections");
    auto const node = std::dynamic_pointer_cast<ClientConnectionNode>(root->getNode(client.handle(), true));
    ASSERT_TRUE(node);
    auto const connection = node->getConnection();
    constexpr int COUNT = 200;
    constexpr std::size_t SIZE = 1 << 20;
    StringParams params;
    params.add("count", COUNT);
    params.add("size", "1 MB");
    client.send(route, "netSpeed", params);
    // The client reads nothing for a while: the flood waits instead of queueing every response.
    std::size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        most = std::max(most, connection->queuedFrames());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(most, ConnectionsFolder::NET_SPEED_IN_FLIGHT / SIZE + 1);
    for (int i = 0; i < COUNT; ++i) {
        Message const part = client.receive();
        ASSERT_FALSE(part.isError()) << part.getErrorString();
        EXPECT_EQ(part.getBuffer().size() >= SIZE, true);
        if (i + 1 == COUNT)
            EXPECT_NE(part.getFlags() & net::Flags::FLAG_COMPLETE, 0u);
    }
}

} // namespace
} // namespace zt::test
