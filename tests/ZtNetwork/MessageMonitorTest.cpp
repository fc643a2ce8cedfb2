// The message monitor: instant messages and system notices to the channels that monitor it, and
// the task and monitor node kinds.

#include "ZtNetwork/MonitorNode.h"
#include "ZtNetwork/ServerManager.h"

#include "support/ParamList.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <map>

namespace zt::test {
namespace {

using net::Message;

// A user's channel in a session.
class UserChannel : public TreeChannel {
public:
    UserChannel(std::string const& user, ServerNodePtr session)
        : TreeChannel(std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{},
                                                        std::set<std::string>{"everyone"})),
          _session(std::move(session))
    {
    }
    ServerNodePtr getSessionNode() const override { return _session; }

private:
    ServerNodePtr _session;
};

struct Messages {
    Messages()
    {
        root = ServerManager::create("test");
        auto const tasks = root->addChildFolder("tasks");
        monitor = tasks->addChild<MessageMonitor>(std::make_shared<MessageMonitor>());
        sessionA = root->addChildFolder("sessionA");
        sessionB = root->addChildFolder("sessionB");
        for (auto const& [name, user, session] :
             {std::tuple{"alice1", "alice", sessionA}, {"alice2", "alice", sessionB}, {"bob", "bob", sessionB}}) {
            channels[name] = root->addChild<UserChannel>(std::make_shared<UserChannel>(user, session));
            Message response;
            channels[name]->deliver(monitor, requestFor(*monitor, "mon"), response);
        }
        quiet = root->addChild<UserChannel>(std::make_shared<UserChannel>("carol", sessionA));
    }

    // Sends "im" from alice1 and returns who received a notification.
    std::vector<std::string> im(StringParams const& p, Message* reply = nullptr)
    {
        for (auto const& [name, channel] : channels)
            channel->clear();
        Message response;
        channels.at("alice1")->deliver(monitor, requestFor(*monitor, "im", p), response);
        std::vector<std::string> received;
        for (auto const& [name, channel] : channels) {
            for (auto const& message : channel->messages()) {
                if (message.isMonitor()) {
                    received.push_back(name);
                    last = message;
                } else if (reply && name == "alice1") {
                    *reply = message;
                }
            }
        }
        return received;
    }

    ServerManagerPtr root;
    std::shared_ptr<MessageMonitor> monitor;
    FolderNodePtr sessionA;
    FolderNodePtr sessionB;
    std::map<std::string, std::shared_ptr<UserChannel>> channels;
    std::shared_ptr<UserChannel> quiet;
    Message last;
};

using Names = std::vector<std::string>;

TEST(MessageMonitor, MonitoringAnswersNoListing)
{
    Messages m;
    for (auto const& [name, channel] : m.channels)
        EXPECT_TRUE(channel->messages().empty()) << name;
    EXPECT_EQ(m.monitor->getPath(), "/tasks/message");
    EXPECT_EQ(m.monitor->getType(), MonitorNode::TYPE);
    EXPECT_EQ(m.monitor->getTypeString(), "monitor");
    EXPECT_FALSE(m.monitor->mustBeSaved());
}

TEST(MessageMonitor, InstantMessagesReachTheirTargets)
{
    Messages m;
    struct Case {
        char const* name;
        StringParams params;
        Names received;
    } const cases[] = {
        {"everyone, the sender too", params({{"text", "hi"}}), {"alice1", "alice2", "bob"}},
        {"one user in all sessions", params({{"text", "hi"}, {"toUser", "alice"}}), {"alice1", "alice2"}},
        {"names compare exactly", params({{"text", "hi"}, {"toUser", "Alice"}}), {}},
        {"one session", params({{"text", "hi"}, {"toSession", std::to_string(m.sessionB->getHandle()).c_str()}}),
         {"alice2", "bob"}},
        {"the session wins over the user",
         params({{"text", "hi"}, {"toUser", "bob"}, {"toSession", std::to_string(m.sessionA->getHandle()).c_str()}}),
         {"alice1"}},
        {"session 0 is no session", params({{"text", "hi"}, {"toUser", "bob"}, {"toSession", "0"}}), {"bob"}},
        {"a session nobody monitors", params({{"text", "hi"}, {"toSession", "999"}}), {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Message reply;
        EXPECT_EQ(m.im(c.params, &reply), c.received);
        EXPECT_FALSE(reply.isError()) << reply.getErrorString();
    }
}

TEST(MessageMonitor, NotificationCarriesSenderTextAndTime)
{
    Messages m;
    ASSERT_EQ(m.im(params({{"text", "hello there"}, {"toUser", "bob"}})), Names{"bob"});
    StringParams notice;
    m.last.getResponse(notice);
    EXPECT_EQ(notice["username"], "alice");
    EXPECT_EQ(notice["text"], "hello there");
    EXPECT_EQ(notice["time"].size(), std::string("2024-Jan-05 13:45:00").size());
    EXPECT_FALSE(notice.exists("flags")) << "user messages carry no flags";
    EXPECT_EQ(m.last.getRoute(), requestFor(*m.monitor, "mon").getRoute());

    m.channels.at("bob")->clear();
    m.monitor->sendIm(MessageMonitor::SYSTEM_SENDER, "The service is shutting down.", "", MessageMonitor::FLAG_SYSTEM);
    auto const messages = m.channels.at("bob")->messages();
    ASSERT_EQ(messages.size(), 1u);
    messages[0].getResponse(notice);
    EXPECT_EQ(notice["username"], "SYSTEM");
    EXPECT_EQ(notice["flags"], "1");
}

TEST(MessageMonitor, GoneChannelsAreSkippedAndTextIsRequired)
{
    Messages m;
    m.root->removeChild(m.channels.at("bob"));
    m.channels.erase("bob");
    EXPECT_EQ(m.im(params({{"text", "hi"}})), (Names{"alice1", "alice2"}));
    Message reply;
    EXPECT_TRUE(m.im(params({{"toUser", "bob"}}), &reply).empty());
    EXPECT_TRUE(reply.isError());
    EXPECT_NE(reply.getErrorString().find("The message parameter 'text' is not optional"), std::string::npos)
        << reply.getErrorString();
}

// A channel that does not read must not hold the tree: messages go out after the lock is left.
TEST(MessageMonitor, SendsOutsideTheTreeLock)
{
    Messages m;
    bool sentUnderLock = false;
    for (auto const& [name, channel] : m.channels)
        channel->onSend = [&] { sentUnderLock |= TreeLock::held(); };
    {
        TreeLock const lock(m.root->getTreeMutex());
        m.monitor->sendIm(MessageMonitor::SYSTEM_SENDER, "notice", "", MessageMonitor::FLAG_SYSTEM);
        EXPECT_TRUE(m.channels.at("bob")->messages().empty()) << "nothing sent while the caller holds the tree";
    }
    EXPECT_EQ(m.channels.at("bob")->messages().size(), 1u);
    EXPECT_EQ(m.im(params({{"text", "hi"}})).size(), 3u);
    EXPECT_FALSE(sentUnderLock);
}

TEST(TaskNode, IsAMessageCarrier)
{
    auto const root = ServerManager::create("test");
    auto const task = root->addChild(std::make_shared<TaskNode>("job", "Job"));
    EXPECT_EQ(task->getType(), TaskNode::TYPE);
    EXPECT_EQ(task->getTypeString(), "task");
    EXPECT_FALSE(task->mustBeSaved());
    auto const monitor = root->addChild(std::make_shared<MonitorNode>("watch", "Watch"));
    EXPECT_EQ(monitor->getUsage().getDescription(),
              "A monitor node that allows monitoring of specific system operations");
}

} // namespace
} // namespace zt::test
