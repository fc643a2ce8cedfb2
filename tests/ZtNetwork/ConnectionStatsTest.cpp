// A connection's figures under "stats", the "compress" message, the thresholds a new connection takes
// from the system configuration, monitor responses held during a statistics pass, the session's
// login figures, and a TLS link opened by this side to the native server.

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/NativeTlsContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "../support/LogCapture.h"
#include "support/NativeTestClient.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace zt::test {
namespace {

using net::Message;

class StatsServer {
public:
    explicit StatsServer(std::vector<std::pair<std::string, std::string>> const& systemConfig = {})
    {
        root = ServerManager::create("test");
        if (!systemConfig.empty()) {
            auto const config = root->addChildFolder("sys")->addChildFolder("config");
            for (auto const& [name, value] : systemConfig)
                config->addChildConfig(name, name, value, "sys.manage", nullptr);
        }
        users = UsersFolder::create(root);
        users->setGroupRoles("Analysts", "sdk.meta");
        auto const account = users->addAccount("alice");
        account->setGroups("Analysts");
        digest = giveTestPassword(users, account, "pw");
        connections = root->addChild<ConnectionsFolder>(std::make_shared<ConnectionsFolder>());
        context = net::IoContext::create();
        pool = std::make_shared<WorkerThreadPool>(2);
        listener = std::make_shared<NativeListener>(connections, context, pool, "127.0.0.1", 0);
        listener->start();
        context->start(2);
    }
    ~StatsServer()
    {
        listener->stop();
        if (tlsListener)
            tlsListener->stop();
        connections->closeAll("", 0, boost::posix_time::time_duration(boost::posix_time::not_a_date_time), "");
        pool->wait();
        context->stop();
        context->join();
        context->reset();
    }

    // The node of the only connection, once it is in the tree.
    std::shared_ptr<ClientConnectionNode> onlyConnection()
    {
        for (int i = 0; i < 1000; ++i) {
            for (auto const& [name, child] : connections->getChildren())
                if (auto const node = std::dynamic_pointer_cast<ClientConnectionNode>(child))
                    return node;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    ServerManagerPtr root;
    UsersFolderPtr users;
    std::string digest;
    std::shared_ptr<ConnectionsFolder> connections;
    net::IoContextPtr context;
    std::shared_ptr<WorkerThreadPool> pool;
    std::shared_ptr<NativeListener> listener;
    std::shared_ptr<NativeListener> tlsListener;
};

std::string statOf(ServerNodePtr const& node, std::string const& name)
{
    auto const stats = std::dynamic_pointer_cast<FolderNode>(node)->getChildFolder("stats", true);
    return stats->getChild<StatNode>(name, true)->getValue();
}

std::string textOf(Message const& response)
{
    if (response.isError())
        return "error " + std::to_string(response.getErrorCode());
    std::string text;
    response.getResponse(text);
    return text;
}

TEST(ConnectionStats, TheFolderShowsTheConnectionAndEachPassRefreshesIt)
{
    StatsServer server;
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    auto const node = server.onlyConnection();
    ASSERT_TRUE(node);

    std::vector<std::string> names;
    for (auto const& [name, child] : node->getChildFolder("stats", true)->getChildren())
        names.push_back(name);
    std::sort(names.begin(), names.end());
    std::vector<std::string> const expected{"alive.since",
                                            "bytes.compressed.received",
                                            "bytes.compressed.sent",
                                            "bytes.max.message.received",
                                            "bytes.max.message.sent",
                                            "bytes.uncompressed.received",
                                            "bytes.uncompressed.sent",
                                            "connection.trusted",
                                            "connection.type",
                                            "last.activity",
                                            "messages.received",
                                            "messages.sent",
                                            "ssl"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(statOf(node, "connection.type"), "native");
    EXPECT_EQ(statOf(node, "ssl"), "off");
    EXPECT_EQ(statOf(node, "connection.trusted"), "false");
    EXPECT_EQ(statOf(node, "messages.received"), "0");
    EXPECT_FALSE(statOf(node, "alive.since").empty());

    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(client.call({client.handle()}, "ping", {}).isError());
    server.root->notifyStatUpdaters();
    EXPECT_EQ(statOf(node, "messages.received"), "3");
    EXPECT_NE(statOf(node, "bytes.uncompressed.received"), "0");
    EXPECT_NE(statOf(node, "bytes.max.message.received"), "0");
    EXPECT_EQ(statOf(node, "connection.trusted"), "false");

    // Closed, the statistics keep their last figures.
    auto const stats = node->getChildFolder("stats", true);
    auto const received = stats->getChild<StatNode>("messages.received", true);
    auto const sent = stats->getChild<StatNode>("messages.sent", true);
    std::string const sentBefore = sent->getValue();
    node->close("");
    server.root->notifyStatUpdaters();
    EXPECT_EQ(received->getValue(), "3");
    EXPECT_EQ(sent->getValue(), sentBefore);
}

TEST(ConnectionStats, CompressChangesOnlyThisConnectionWithinItsBounds)
{
    StatsServer server;
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    NativeTestClient other(io, server.listener->port());
    struct Case {
        std::vector<std::pair<char const*, char const*>> params;
        std::string answer;
    };
    Case const cases[] = {
        {{}, "Current compression is 0"},
        {{{"compression", "0"}}, "Compression changed from 0 to 0, compression level is 0"},
        {{{"compression", "1000"}, {"compressionLevel", "5"}}, "Compression changed from 0 to 1000, compression level is 5"},
        {{}, "Current compression is 1000"},
        {{{"compression", "131072"}}, "error"},
        {{{"compressionLevel", "10"}}, "error"},
        {{{"compression", "131071"}}, "Compression changed from 1000 to 131071, compression level is 0"},
        {{{"compression", "0"}}, "Compression changed from 131071 to 0, compression level is 0"},
    };
    for (auto const& [params, answer] : cases) {
        StringParams request;
        for (auto const& [name, value] : params)
            request.add(name, value);
        SCOPED_TRACE(answer);
        Message const response = client.call({client.handle()}, "compress", request);
        std::string const text = textOf(response);
        EXPECT_EQ(text.substr(0, answer.size()), answer);
    }
    EXPECT_EQ(textOf(other.call({other.handle()}, "compress", {})), "Current compression is 0");
}

TEST(ConnectionStats, NewConnectionsTakeTheSystemThresholds)
{
    StatsServer server({{"compression", "100"}, {"crc.checksum", "50"}});
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    EXPECT_EQ(textOf(client.call({client.handle()}, "compress", {})), "Current compression is 100");
    // Bytes that do not shrink much: the trailer threshold counts the compressed body.
    std::string noise;
    for (std::uint32_t i = 0, x = 12345; i < 1000; ++i, x = x * 1103515245 + 12345)
        noise += static_cast<char>('a' + (x >> 16) % 26);
    StringParams big;
    big.add("x", noise);
    EXPECT_FALSE(client.call({client.handle()}, "ping", big).isError());
    EXPECT_EQ(client.lastFrameFlags() & net::MessageHeader::FRAME_COMPRESSED, net::MessageHeader::FRAME_COMPRESSED);
    EXPECT_EQ(client.lastFrameFlags() & net::MessageHeader::FRAME_CRC, net::MessageHeader::FRAME_CRC);

    // Without the settings a connection compresses nothing.
    StatsServer plain;
    NativeTestClient unset(io, plain.listener->port());
    EXPECT_FALSE(unset.call({unset.handle()}, "ping", big).isError());
    EXPECT_EQ(unset.lastFrameFlags(), 0);
}

TEST(ConnectionStats, MonitorResponsesDuringAPassLeaveTogetherAfterIt)
{
    StatsServer server;
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    auto const node = server.onlyConnection();
    ASSERT_TRUE(node);

    node->onBeforeUpdateStats(server.root);
    for (int i = 0; i < 3; ++i) {
        StringParams change;
        change.add("n", i);
        Message notification;
        notification.setMonitor({client.handle()}, change);
        EXPECT_TRUE(node->sendResponse(nullptr, notification));
    }
    // An ordinary response is not held: it arrives before the held ones.
    Message const pong = client.call({client.handle()}, "ping", {});
    EXPECT_FALSE(pong.isMonitor());
    node->onAfterUpdateStats(server.root);
    std::vector<Message> const held = client.receiveFrame();
    ASSERT_EQ(held.size(), 3u);
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i].isMonitor());
        StringParams change;
        held[i].getResponse(change);
        EXPECT_EQ(change["n"], std::to_string(i));
    }
    // Outside a pass a notification leaves at once.
    Message notification;
    notification.setMonitor({client.handle()}, StringParams());
    EXPECT_TRUE(node->sendResponse(nullptr, notification));
    EXPECT_TRUE(client.receive().isMonitor());
}

TEST(ConnectionStats, RequestObjectsAreReused)
{
    StatsServer server;
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    auto const node = server.onlyConnection();
    ASSERT_TRUE(node);
    for (int i = 0; i < 20; ++i)
        client.call({client.handle()}, "ping", {});
    server.pool->wait();
    EXPECT_GT(node->messagePoolSize(), 0u);
}

TEST(ConnectionStats, ASessionShowsItsLogin)
{
    StatsServer server;
    boost::asio::io_context io;
    NativeTestClient client(io, server.listener->port());
    std::uint32_t const sid = client.login("alice", server.digest);
    ASSERT_NE(sid, 0u);
    auto const session = server.root->getNode(sid, true);
    auto const node = server.onlyConnection();
    EXPECT_EQ(statOf(session, "user"), "alice");
    EXPECT_EQ(statOf(session, "groups"), "Analysts");
    EXPECT_EQ(statOf(session, "auth.type"), "kestrovane");
    EXPECT_EQ(statOf(session, "client.ip"), node->getName());
    EXPECT_FALSE(statOf(session, "login.time").empty());
    auto const stats = std::dynamic_pointer_cast<FolderNode>(session)->getChildFolder("stats", true);
    EXPECT_EQ(stats->getChild("user", true)->getUsage().getRoles("get"), "connections.manage,alice.owner");
}

// This side opens a TLS link to the native server, as a link to another service does.
class TlsLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        certFile = dir.file("service_cert.pem");
        net::createCertificateFile(certFile);
        std::filesystem::create_directory(dir.path() / "trustpeers");
        pinned = makeCertificate("pinned peer");
        writeFile(dir.file("trustpeers/pinned.pem"), pinned.certPem());
        writeFile(dir.file("pinned.crt"), pinned.certPem());
        writeFile(dir.file("pinned.key"), pinned.keyPem());
        std::filesystem::create_directory(dir.path() / "ca");
        std::filesystem::copy_file(certFile, dir.path() / "ca" / "service.pem");
        std::filesystem::create_directory(dir.path() / "otherca");
        writeFile(dir.file("otherca/other.pem"), makeCertificate("someone else").certPem());
        auto trust = std::make_shared<AtomicTrustPeerList>();
        trust->initFromDirectory(dir.file("trustpeers"));
        server.tlsListener = std::make_shared<NativeListener>(
            server.connections, server.context, server.pool, "127.0.0.1", 0,
            net::makeNativeTlsContext(certFile, certFile, dir.file("truststore")), trust);
        server.tlsListener->start();
    }

    TempDir dir;
    std::string certFile;
    TestCertificate pinned;
    StatsServer server;
};

TEST_F(TlsLink, OpensLogsInAndIsTrustedWithAPinnedCertificate)
{
    struct Case {
        char const* ca;
        int verify;
        bool withCertificate;
        bool trusted;
    };
    Case const cases[] = {
        {"ca", 0, false, false},
        {"ca", 1, false, false},
        {"ca", 1, true, true},
        {"otherca", 0, true, true},
    };
    for (auto const& [ca, verify, withCertificate, trusted] : cases) {
        SCOPED_TRACE(std::string(ca) + " verify " + std::to_string(verify) + (withCertificate ? " pinned" : ""));
        net::LocalCertificate local;
        if (withCertificate)
            local = {dir.file("pinned.crt"), dir.file("pinned.key")};
        auto const context = net::IoContext::create();
        context->start(1);
        auto const link = net::Connection::create(context, net::Connection::createSslContext(dir.file(ca), local, verify),
                                                  nullptr);
        link->open(net::Connection::createSslContext(dir.file(ca), local, verify), "127.0.0.1",
                   server.tlsListener->port(), 10);
        Message id;
        link->syncRead(id);
        StringParams params;
        id.getResponse(params);
        EXPECT_EQ(params["trusted"], trusted ? "true" : "false");
        std::uint32_t handle = 0;
        params.get("handle", handle);
        auto const node = std::dynamic_pointer_cast<ClientConnectionNode>(server.root->getNode(handle, true));
        ASSERT_TRUE(node);
        server.root->notifyStatUpdaters();
        EXPECT_EQ(statOf(node, "ssl"), "on");
        EXPECT_EQ(statOf(node, "connection.trusted"), trusted ? "true" : "false");

        Message ping;
        ping.setRoute({handle});
        ping.setMsg("ping", StringParams());
        link->asyncWrite(ping, {});
        Message pong;
        link->syncRead(pong);
        EXPECT_FALSE(pong.isError());
        link->close();
        context->stop();
        context->join();
        context->reset();
    }
}

TEST_F(TlsLink, APeerTheCaDoesNotVouchForIsRefused)
{
    LogCapture log;
    auto const context = net::IoContext::create();
    context->start(1);
    auto const sslContext = net::Connection::createSslContext(dir.file("otherca"), {}, 1);
    auto const link = net::Connection::create(context, sslContext, nullptr);
    EXPECT_THROW(link->open(sslContext, "127.0.0.1", server.tlsListener->port(), 10), IoError);
    EXPECT_TRUE(log.contains("Network", "Certification verification failed for certificate with subject name"));
    context->stop();
    context->join();
    context->reset();
}

TEST(ClientTlsContext, AMissingCertificateFileIsNamed)
{
    TempDir dir;
    try {
        net::Connection::createSslContext(dir.path().string(), {dir.file("absent.pem"), ""}, 0);
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.message()).rfind("Error using certificate file " + dir.file("absent.pem") + ": ", 0),
                  0u);
    }
}

} // namespace
} // namespace zt::test
