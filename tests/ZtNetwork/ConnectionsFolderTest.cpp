// "/connections": which connections "closeAll" closes, the limits a new connection meets, "connCnt".

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"

#include "support/RecordingChannel.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <set>

namespace zt::test {
namespace {

namespace pt = boost::posix_time;

// A connection node of a given kind whose last activity the test chooses.
class FakeConnection : public ClientConnectionNode {
public:
    FakeConnection(std::string name, std::string kind, pt::ptime last) : _kind(std::move(kind)), _last(last)
    {
        _info.name = std::move(name);
    }
    pt::ptime getLastActivityTime() const override { return _last; }
    bool close(std::string const& type) override
    {
        if (!type.empty() && type.find(_kind) == std::string::npos)
            return false;
        remove(std::nothrow);
        return true;
    }

private:
    std::string _kind;
    pt::ptime _last;
};

class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = ServerManager::create("test");
        folder = root->addChild<ConnectionsFolder>(std::make_shared<ConnectionsFolder>());
    }
    void add(std::string const& name, std::string const& kind, pt::ptime last)
    {
        folder->addChild(std::make_shared<FakeConnection>(name, kind, last));
    }
    std::set<std::string> remaining() const
    {
        std::set<std::string> names;
        for (auto const& [name, child] : folder->getChildren())
            names.insert(name);
        return names;
    }

    ServerManagerPtr root;
    std::shared_ptr<ConnectionsFolder> folder;
};

TEST_F(Connections, CloseAllSelectsByTypeIdlenessLimitAndSparesTheCaller)
{
    pt::ptime const now = pt::second_clock::universal_time();
    struct Case {
        char const* type;
        std::uint32_t limit;
        pt::time_duration idle;
        char const* except;
        std::set<std::string> left;
    };
    pt::time_duration const any(pt::not_a_date_time);
    Case const cases[] = {
        {"", 0, any, "", {}},
        {"native", 0, any, "", {"rest"}},
        {"rest", 0, any, "", {"never", "old", "recent", "now"}},
        {"native,rest", 0, any, "", {}},
        {"amqp", 0, any, "", {"never", "old", "recent", "now", "rest"}},
        // The most idle first: never active counts as idle since 1970.
        {"", 3, any, "", {"rest", "now"}},
        {"", 0, pt::minutes(65), "", {"recent", "now", "rest"}},
        {"", 0, any, "recent", {"recent"}},
        {"", 1, any, "never", {"never", "recent", "now", "rest"}},
    };
    for (Case const& c : cases) {
        for (auto const& [name, child] : folder->getChildren())
            folder->removeChild(child);
        add("never", "native", pt::ptime());
        add("old", "native", now - pt::hours(2));
        add("recent", "native", now - pt::minutes(30));
        add("now", "native", now + pt::seconds(5));
        add("rest", "rest", now - pt::seconds(1));
        std::uint32_t const closed = folder->closeAll(c.type, c.limit, c.idle, c.except);
        EXPECT_EQ(remaining(), c.left) << c.type << " " << c.limit << " " << c.except;
        EXPECT_EQ(closed, 5 - c.left.size()) << c.type;
    }
}

TEST_F(Connections, AboveFiveHundredIdleOnesMakeRoomAboveAThousandANewOneIsRefused)
{
    pt::ptime const now = pt::second_clock::universal_time();
    for (int i = 0; i < 491; ++i)
        add("busy" + std::to_string(i), "native", now);
    for (int i = 0; i < 10; ++i)
        add("idle" + std::to_string(i), "native", now - pt::seconds(61));
    ASSERT_EQ(folder->totalChildren(), 501u);
    auto const arriving = std::make_shared<FakeConnection>("new", "native", now);
    // 501: the first pass closes the ten idle for over 60 seconds, and room is made.
    EXPECT_FALSE(arriving->tooManyConnections(folder));
    EXPECT_EQ(folder->totalChildren(), 491u);
    for (auto const& name : remaining())
        EXPECT_EQ(name.rfind("busy", 0), 0u) << name;

    // 1001 busy ones: the six passes close nothing and the newcomer is refused.
    for (int i = 491; i < 1001; ++i)
        add("busy" + std::to_string(i), "native", now);
    EXPECT_TRUE(arriving->tooManyConnections(folder));
    EXPECT_EQ(folder->totalChildren(), 1001u);
    folder->removeChild(folder->getChild("busy0", true));
    EXPECT_FALSE(arriving->tooManyConnections(folder));
}

TEST_F(Connections, ConnCntReportsTheLiveNetworkObjects)
{
    auto const context = net::IoContext::create();
    auto const connection = net::Connection::create(context);
    auto const channel = std::make_shared<RecordingChannel>();
    folder->countSignal().connect([](StringParams& counts) { counts.add("extra", 7u); });
    net::Message request;
    request.setRoute({1, 30, folder->getHandle()});
    request.setRouteOffset(2);
    request.setMsg("connCnt", StringParams());
    net::Message response;
    folder->onMessage(request, response, channel);
    ASSERT_EQ(channel->responses().size(), 1u);
    net::Message const answer = channel->responses().front();
    ASSERT_FALSE(answer.isError()) << answer.toString(true, 256);
    StringParams counts;
    answer.getResponse(counts);
    std::uint32_t live = 0;
    EXPECT_TRUE(counts.get("zt::net::Connection", live));
    EXPECT_GE(live, 1u);
    EXPECT_TRUE(counts.get("zt::net::IoContext", live));
    EXPECT_GE(live, 1u);
    EXPECT_TRUE(counts.exists("zt::ChannelManager"));
    EXPECT_TRUE(counts.exists("zt::ClientManager"));
    EXPECT_TRUE(counts.exists("extra"));
}

} // namespace
} // namespace zt::test
