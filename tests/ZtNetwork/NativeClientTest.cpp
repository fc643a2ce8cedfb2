// The tree over real connections: a Python client of its own (socket, struct, zlib, gzip) talks to
// the test acceptor on loopback, good frames and bad ones.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/TestAcceptor.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using net::Message;

// A tree with "/a" (children "b" and whatever "grow" adds), served by two acceptors: one plain,
// one that compresses and checksums every reply.
class ServedTree {
public:
    ServedTree()
    {
        root = ServerManager::create("test");
        a = root->addChildFolder("a");
        a->addChildFolder("b");
        a->registerMessage(
            "grow", "everyone", "Adds a child",
            [this](Message const& request, Message& response, ChannelNodePtr channel) {
                a->addChild(std::make_shared<FolderNode>(""));
                request.reply(response);
                response.setResponseSuccess();
                a->sendResponse(channel, response);
            },
            0);
        a->registerMessage(
            "burst", "everyone", "Answers with many messages in one batch",
            [this](Message const& request, Message&, ChannelNodePtr channel) {
                StringParams params;
                request.getMsgData(params);
                std::size_t count = 0;
                params.get("count", count);
                std::vector<Message> replies(count);
                for (auto& reply : replies) {
                    request.reply(reply);
                    reply.setResponse("x", net::Flags::FLAG_STRING);
                }
                auto const connection = std::dynamic_pointer_cast<ConnectionChannel>(channel)->getConnection();
                connection->asyncWrite(replies.begin(), replies.end(), replies.size(), {});
            },
            MessageUsage::NoParameterValidation);
        context = net::IoContext::create();
        plain = std::make_shared<TestAcceptor>(root, context, TestAcceptor::Settings{});
        TestAcceptor::Settings thresholds;
        thresholds.compression = 1;
        thresholds.crc = 1;
        squeezed = std::make_shared<TestAcceptor>(root, context, thresholds);
        plain->start();
        squeezed->start();
        context->start(4);
    }
    ~ServedTree()
    {
        plain->stop();
        squeezed->stop();
        context->stop();
        context->join();
        context->reset();
    }

    ServerManagerPtr root;
    FolderNodePtr a;
    net::IoContextPtr context;
    std::shared_ptr<TestAcceptor> plain;
    std::shared_ptr<TestAcceptor> squeezed;
};

TEST(NativeClient, PythonClientAgainstTheTestAcceptor)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    ServedTree served;
    std::string script = ZT_TEST_SOURCE_DIR;
    script += "/support/native_client.py";
    std::string const output = runCommand("timeout 120 python3 '" + script + "' " + std::to_string(served.plain->port()) +
                                          " " + std::to_string(served.squeezed->port()) + " 2>&1");
    EXPECT_EQ(output, "ok\n");
}

} // namespace
} // namespace zt::test
