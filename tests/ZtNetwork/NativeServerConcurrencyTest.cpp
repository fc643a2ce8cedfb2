// The native server under concurrent use, meant for a ThreadSanitizer build as well: eight clients
// log in and send a thousand requests each through session, channel and target, while other clients
// come and go with "close", "closeAll" closes them, and statistics passes read every connection.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "support/NativeTestClient.h"
#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zt::test {
namespace {

using net::Message;

class Counter : public ServerNode {
public:
    Counter() : ServerNode("counter", "", 0x1000000000ull)
    {
        registerMessage(
            "touch", "sdk.meta", "Counts",
            [this](Message const& request, Message& response, ChannelNodePtr channel) {
                ++calls;
                request.reply(response);
                response.setResponse("done");
                sendResponse(channel, response);
            },
            0);
    }
    std::string getTypeString() const override { return "counter"; }
    std::atomic<int> calls{0};
};

using Client = NativeTestClient;

TEST(NativeServerConcurrency, EightClientsBesideCloseCloseAllAndStatistics)
{
    // Nodes other tests of the process still hold (a stopped listener's pending accept) count too.
    std::int32_t const before = ClientConnectionNode::getInstanceCount();
    auto const root = ServerManager::create("test");
    auto const users = UsersFolder::create(root);
    users->setGroupRoles("Analysts", "sdk.meta");
    std::string const digest = sha256Hex(sha256Hex("pw") + users->getGlobalPasswordSalt());
    for (int i = 0; i < 8; ++i) {
        auto const account = users->addAccount("user" + std::to_string(i));
        account->setGroups("Analysts");
        account->setPassword(sha256Hex("pw"), true);
    }
    auto const counter = std::make_shared<Counter>();
    root->addChild(counter);
    auto const connections = root->addChild<ConnectionsFolder>(std::make_shared<ConnectionsFolder>());
    auto const context = net::IoContext::create();
    auto const pool = std::make_shared<WorkerThreadPool>(4);
    auto listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
    listener->start();
    context->start(2);

    constexpr int REQUESTS = 1000;
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            boost::asio::io_context io;
            Client client(io, listener->port());
            auto const route = client.loginAndOpen("user" + std::to_string(i), digest, "/counter");
            // Logged in and active before "closeAll" starts looking for idle connections.
            ++ready;
            while (ready < 8)
                std::this_thread::yield();
            for (int n = 0; n < REQUESTS; ++n) {
                Message const response = client.call(route, "touch", {});
                if (!response.isError())
                    ++answered;
            }
        });
    }
    while (ready < 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Short-lived clients: some close themselves, others are closed by "closeAll" below, possibly
    // before their connection id arrives.
    std::thread churn([&] {
        boost::asio::io_context io;
        while (!done) {
            try {
                Client client(io, listener->port());
                client.send({client.handle()}, "close", {});
                Client left(io, listener->port());
            } catch (std::exception const&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread closer([&] {
        while (!done) {
            // Spares everyone that has been active in the last hour: only never-active ones close.
            connections->closeAll("native", 2, boost::posix_time::hours(1), "");
            connections->closeAll("rest", 0, boost::posix_time::time_duration(boost::posix_time::not_a_date_time), "");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread statistics([&] {
        while (!done) {
            for (auto const& [name, child] : connections->getChildren())
                if (auto const node = std::dynamic_pointer_cast<ClientConnectionNode>(child)) {
                    node->getLastActivityTime();
                    if (auto const connection = node->getConnection())
                        connection->getStats();
                }
            // A whole pass: every connection refreshes its figures and holds its monitor responses.
            root->notifyStatUpdaters();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& client : clients)
        client.join();
    done = true;
    churn.join();
    closer.join();
    statistics.join();

    EXPECT_EQ(answered.load(), 8 * REQUESTS);
    EXPECT_EQ(counter->calls.load(), 8 * REQUESTS);
    // The listener's pending accept holds the next node; stopping it lets the aborted accept go.
    listener->stop();
    listener.reset();
    connections->closeAll("", 0, boost::posix_time::time_duration(boost::posix_time::not_a_date_time), "");
    pool->wait();
    EXPECT_EQ(connections->totalChildren(), 0u);
    for (int i = 0; i < 3000 && ClientConnectionNode::getInstanceCount() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    context->stop();
    context->join();
    context->reset();
    EXPECT_EQ(ClientConnectionNode::getInstanceCount(), before);
}

} // namespace
} // namespace zt::test
