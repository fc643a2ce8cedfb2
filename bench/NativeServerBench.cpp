// The native server over loopback, each beside a plain echo of the same request bytes over the same
// transport in the same run:
// - "ping" round trips to the connection, plain TCP and TLS (round trips/s);
// - requests through session, channel and target after a real login (requests/s).

#include "BenchRatio.h"
#include "NativeFrameRead.h"

#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/NativeTlsContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using zt::net::Message;
using zt::net::MessageHeader;

constexpr int ROUND_TRIPS = 200;

tcp::endpoint loopback(std::uint16_t port)
{
    return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

std::string sha256Hex(std::string const& text)
{
    zt::Sha256KeyHash hash;
    hash.update(text.data(), text.size());
    hash.finalize();
    return hash.getHexHash();
}

template <class Stream>
Message call(Stream& stream, zt::net::FrameCodec& codec, std::vector<std::uint32_t> route, zt::net::MsgName const& name,
             zt::StringParams const& params)
{
    Message request;
    request.setRoute(std::move(route));
    request.setMsg(name, params);
    asio::write(stream, asio::buffer(codec.encodeFrame(&request, 1)));
    return zt::bench::readNativeMessage(stream, codec);
}

// Connects to the service without TLS; returns the connection's handle from its id message.
std::uint32_t connectPlain(tcp::socket& client, std::uint16_t port, zt::net::FrameCodec& codec)
{
    client.connect(loopback(port));
    client.set_option(tcp::no_delay(true));
    zt::StringParams id;
    zt::bench::readNativeMessage(client, codec).getResponse(id);
    std::uint32_t handle = 0;
    id.get("handle", handle);
    return handle;
}

// Echoes every frame back as it came, over a stream it owns, until the peer goes.
template <class Stream>
void echoFrames(Stream& stream)
{
    std::string body;
    boost::system::error_code error;
    while (true) {
        unsigned char header[MessageHeader::SIZE];
        asio::read(stream, asio::buffer(header), error);
        if (error)
            return;
        body.resize(MessageHeader(header).bodyLength);
        asio::read(stream, asio::buffer(body), error);
        if (error)
            return;
        std::array<asio::const_buffer, 2> const out{asio::buffer(header), asio::buffer(body)};
        asio::write(stream, out, error);
        if (error)
            return;
    }
}

class Server {
public:
    explicit Server(bool tls)
    {
        root = zt::ServerManager::create("bench");
        users = zt::UsersFolder::create(root);
        users->setGroupRoles("Analysts", "sdk.meta");
        digest = sha256Hex(sha256Hex("pw") + users->getGlobalPasswordSalt());
        auto const account = users->addAccount("bench");
        account->setGroups("Analysts");
        account->setPassword(sha256Hex("pw"), true);
        connections = root->addChild<zt::ConnectionsFolder>(std::make_shared<zt::ConnectionsFolder>());
        context = zt::net::IoContext::create();
        pool = std::make_shared<zt::WorkerThreadPool>(4);
        if (tls) {
            dir = std::filesystem::temp_directory_path() / ("zt-bench-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
            std::string const cert = (dir / "bench_cert.pem").string();
            zt::net::createCertificateFile(cert);
            sslContext = zt::net::makeNativeTlsContext(cert, cert, (dir / "truststore").string());
            listener = std::make_shared<zt::NativeListener>(connections, context, pool, "127.0.0.1", 0, sslContext,
                                                            std::make_shared<zt::AtomicTrustPeerList>());
        } else {
            listener = std::make_shared<zt::NativeListener>(connections, context, pool, "127.0.0.1", 0);
        }
        listener->start();
        context->start(2);
    }
    ~Server()
    {
        listener->stop();
        connections->closeAll("", 0, boost::posix_time::time_duration(boost::posix_time::not_a_date_time), "");
        pool->wait();
        context->stop();
        context->join();
        context->reset();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    zt::ServerManagerPtr root;
    zt::UsersFolderPtr users;
    std::string digest;
    std::shared_ptr<zt::ConnectionsFolder> connections;
    zt::net::IoContextPtr context;
    std::shared_ptr<zt::WorkerThreadPool> pool;
    std::filesystem::path dir;
    zt::TlsContextPtr sslContext;
    std::shared_ptr<zt::NativeListener> listener;
};

// Round trips of one request on `stream` against the echo reference on `echo`.
template <class Stream, class Echo>
void timeRoundTrips(benchmark::State& state, Stream& stream, Echo& echo, std::vector<std::uint32_t> const& route,
                    zt::net::MsgName const& name, char const* unit)
{
    zt::net::FrameCodec codec;
    Message request;
    request.setRoute(route);
    request.setMsg(name, zt::StringParams());
    std::string const frame = codec.encodeFrame(&request, 1);
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        timer.project([&] {
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                asio::write(stream, asio::buffer(frame));
                zt::bench::readNativeMessage(stream, codec);
            }
            return ROUND_TRIPS;
        });
        timer.reference(state, [&] {
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                asio::write(echo, asio::buffer(frame));
                zt::bench::readNativeMessage(echo, codec);
            }
            return ROUND_TRIPS;
        });
    }
    timer.report(state, unit);
}

// Arg 0: plain TCP; arg 1: TLS. The reference echoes over the same kind of stream.
void PingRoundTrips(benchmark::State& state)
{
    bool const tls = state.range(0) != 0;
    state.SetLabel(tls ? "TLS" : "plain");
    Server server(tls);
    asio::io_context io;
    tcp::acceptor echoAcceptor(io, loopback(0));
    zt::net::FrameCodec codec;
    if (!tls) {
        tcp::socket client(io);
        std::uint32_t const handle = connectPlain(client, server.listener->port(), codec);
        tcp::socket echoClient(io);
        echoClient.connect(echoAcceptor.local_endpoint());
        echoClient.set_option(tcp::no_delay(true));
        tcp::socket echoServer(io);
        echoAcceptor.accept(echoServer);
        echoServer.set_option(tcp::no_delay(true));
        std::thread echo([&] { echoFrames(echoServer); });
        timeRoundTrips(state, client, echoClient, {handle}, "ping", "round trips/s");
        echoClient.close();
        echo.join();
        return;
    }
    asio::ssl::context clientContext(asio::ssl::context::tls_client);
    clientContext.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<tcp::socket> client(io, clientContext);
    client.lowest_layer().connect(loopback(server.listener->port()));
    client.lowest_layer().set_option(tcp::no_delay(true));
    client.handshake(asio::ssl::stream_base::client);
    zt::StringParams id;
    zt::bench::readNativeMessage(client, codec).getResponse(id);
    std::uint32_t handle = 0;
    id.get("handle", handle);
    asio::ssl::stream<tcp::socket> echoClient(io, clientContext);
    echoClient.lowest_layer().connect(echoAcceptor.local_endpoint());
    echoClient.lowest_layer().set_option(tcp::no_delay(true));
    asio::ssl::stream<tcp::socket> echoServer(io, *server.sslContext);
    echoAcceptor.accept(echoServer.lowest_layer());
    echoServer.lowest_layer().set_option(tcp::no_delay(true));
    std::thread echo([&] {
        echoServer.handshake(asio::ssl::stream_base::server);
        echoFrames(echoServer);
    });
    echoClient.handshake(asio::ssl::stream_base::client);
    timeRoundTrips(state, client, echoClient, {handle}, "ping", "round trips/s");
    echoClient.lowest_layer().close();
    echo.join();
}
BENCHMARK(PingRoundTrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class Target : public zt::ServerNode {
public:
    Target() : ServerNode("target", "", 0x1000000000ull)
    {
        registerMessage(
            "touch", "sdk.meta", "Answers at once",
            [this](Message const& request, Message& response, zt::ChannelNodePtr channel) {
                request.reply(response);
                response.setResponseSuccess();
                sendResponse(channel, response);
            },
            0);
    }
    std::string getTypeString() const override { return "target"; }
};

// After a password login: requests connection, session, channel, target, role-checked.
void ChannelRequests(benchmark::State& state)
{
    Server server(false);
    server.root->addChild(std::make_shared<Target>());
    asio::io_context io;
    zt::net::FrameCodec codec;
    tcp::socket client(io);
    std::uint32_t const handle = connectPlain(client, server.listener->port(), codec);
    zt::StringParams hello;
    hello.add("username", "bench");
    hello.add("version", "98");
    zt::StringParams challenge;
    call(client, codec, {handle}, "hello", hello).getResponse(challenge);
    std::string hash;
    challenge.get("hash", hash);
    zt::StringParams login;
    login.add("username", "bench");
    login.add("password", sha256Hex("kestrovane" + server.digest + hash));
    zt::StringParams session;
    call(client, codec, {handle}, "login", login).getResponse(session);
    std::uint32_t sid = 0;
    session.get("sid", sid);
    zt::StringParams open;
    open.add("path", "/target");
    zt::StringParams channel;
    call(client, codec, {handle, sid}, "addChan", open).getResponse(channel);
    std::uint32_t pid = 0;
    std::uint32_t target = 0;
    channel.get("pid", pid);
    channel.get("target", target);

    tcp::acceptor echoAcceptor(io, loopback(0));
    tcp::socket echoClient(io);
    echoClient.connect(echoAcceptor.local_endpoint());
    echoClient.set_option(tcp::no_delay(true));
    tcp::socket echoServer(io);
    echoAcceptor.accept(echoServer);
    echoServer.set_option(tcp::no_delay(true));
    std::thread echo([&] { echoFrames(echoServer); });
    timeRoundTrips(state, client, echoClient, {handle, sid, pid, target}, "touch", "requests/s");
    echoClient.close();
    echo.join();
}
BENCHMARK(ChannelRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
