// The node tree over loopback connections, each beside a plain socket doing the same transfer in
// the same run:
// - "info" round trips through the test acceptor (frame read, channel role check, dispatch, reply
//   written) beside a raw echo of the same request bytes (requests/s);
// - frames written by a connection and read by a plain socket, and frames read by a connection
//   from a plain socket, beside the plain sockets moving the same bytes (MB/s).

#include "BenchRatio.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/TestAcceptor.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

namespace {

using boost::asio::ip::tcp;
using zt::net::Message;
using zt::net::MessageHeader;

constexpr int ROUND_TRIPS = 200;

tcp::endpoint loopback(std::uint16_t port)
{
    return tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
}

// Reads one frame whole; returns its size.
std::size_t readFrame(tcp::socket& socket, std::string& body)
{
    unsigned char header[MessageHeader::SIZE];
    boost::asio::read(socket, boost::asio::buffer(header));
    MessageHeader const parsed(header);
    body.resize(parsed.bodyLength);
    boost::asio::read(socket, boost::asio::buffer(body));
    return MessageHeader::SIZE + body.size();
}

void InfoRoundTrips(benchmark::State& state)
{
    auto const root = zt::ServerManager::create("bench");
    auto const folder = root->addChildFolder("a");
    auto const context = zt::net::IoContext::create();
    auto const acceptor = std::make_shared<zt::TestAcceptor>(root, context, zt::TestAcceptor::Settings{});
    acceptor->start();
    context->start(2);

    Message request;
    request.setRoute({folder->getHandle()});
    request.setMsg("info");
    zt::net::FrameCodec codec;
    std::string const frame = codec.encodeFrame(&request, 1);

    boost::asio::io_context io;
    tcp::socket client(io);
    client.connect(loopback(acceptor->port()));
    client.set_option(tcp::no_delay(true));

    // The reference: a thread that echoes each frame back as it came.
    tcp::acceptor echoAcceptor(io, loopback(0));
    tcp::socket echoClient(io);
    echoClient.connect(echoAcceptor.local_endpoint());
    echoClient.set_option(tcp::no_delay(true));
    tcp::socket echoServer(io);
    echoAcceptor.accept(echoServer);
    echoServer.set_option(tcp::no_delay(true));
    std::thread echo([&] {
        std::string body;
        boost::system::error_code error;
        while (true) {
            unsigned char header[MessageHeader::SIZE];
            boost::asio::read(echoServer, boost::asio::buffer(header), error);
            if (error)
                return;
            body.resize(MessageHeader(header).bodyLength);
            boost::asio::read(echoServer, boost::asio::buffer(body), error);
            if (error)
                return;
            std::array<boost::asio::const_buffer, 2> const out{boost::asio::buffer(header), boost::asio::buffer(body)};
            boost::asio::write(echoServer, out, error);
            if (error)
                return;
        }
    });

    std::string body;
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        timer.project([&] {
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                boost::asio::write(client, boost::asio::buffer(frame));
                readFrame(client, body);
            }
            return ROUND_TRIPS;
        });
        timer.reference(state, [&] {
            for (int i = 0; i < ROUND_TRIPS; ++i) {
                boost::asio::write(echoClient, boost::asio::buffer(frame));
                readFrame(echoClient, body);
            }
            return ROUND_TRIPS;
        });
    }
    timer.report(state, "requests/s");

    echoClient.close();
    echo.join();
    client.close();
    acceptor->stop();
    context->stop();
    context->join();
    context->reset();
}
BENCHMARK(InfoRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the connection writes, a plain socket reads. Arg 1: a plain socket writes, the connection
// reads. The reference moves the same frame bytes between two plain sockets.
void ConnectionFrames(benchmark::State& state)
{
    bool const reading = state.range(0) != 0;
    state.SetLabel(reading ? "connection reads" : "connection writes");
    constexpr int FRAMES = 64;
    Message message;
    message.setRoute({1});
    message.setResponse(std::string(64 * 1024, 'x'), zt::net::Flags::FLAG_STRING);
    zt::net::FrameCodec codec;
    std::string const frame = codec.encodeFrame(&message, 1);
    std::string frames;
    for (int i = 0; i < FRAMES; ++i)
        frames += frame;

    auto const context = zt::net::IoContext::create();
    context->start(1);
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, loopback(0));
    auto const connection = zt::net::Connection::create(context);
    connection->getSocket()->connect(acceptor.local_endpoint());
    tcp::socket peer(io);
    acceptor.accept(peer);

    tcp::socket rawWriter(io);
    rawWriter.connect(acceptor.local_endpoint());
    tcp::socket rawReader(io);
    acceptor.accept(rawReader);

    // The connection's read loop counts messages and wakes the benchmark after each batch.
    std::mutex mutex;
    std::condition_variable wake;
    int received = 0;
    auto handler = std::make_shared<zt::net::Connection::MessageHandler>();
    std::weak_ptr<zt::net::Connection::MessageHandler> loop = handler;
    *handler = [&, loop](boost::system::error_code const& error, zt::net::Connection::MessageIterator first,
                         zt::net::Connection::MessageIterator last) -> std::pair<bool, bool> {
        if (error)
            return {false, false};
        {
            std::lock_guard lock(mutex);
            received += static_cast<int>(last - first);
        }
        wake.notify_all();
        if (auto const next = loop.lock())
            connection->asyncRead(*next);
        return {true, false};
    };
    if (reading)
        connection->asyncRead(*handler);

    std::string buffer(frames.size(), '\0');
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
    for (auto _ : state) {
        timer.project([&] {
            if (reading) {
                {
                    std::lock_guard lock(mutex);
                    received = 0;
                }
                boost::asio::write(peer, boost::asio::buffer(frames));
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return received == FRAMES; });
            } else {
                auto writer = std::async(std::launch::async, [&] {
                    for (int i = 0; i < FRAMES; ++i)
                        connection->asyncWrite(message, {});
                });
                boost::asio::read(peer, boost::asio::buffer(buffer));
                writer.get();
            }
            return frames.size();
        });
        timer.reference(state, [&] {
            auto writer = std::async(std::launch::async, [&] { boost::asio::write(rawWriter, boost::asio::buffer(frames)); });
            boost::asio::read(rawReader, boost::asio::buffer(buffer));
            writer.get();
            return frames.size();
        });
    }
    timer.report(state, "MB/s", 1e6);

    handler.reset();
    connection->close();
    context->stop();
    context->join();
    context->reset();
}
BENCHMARK(ConnectionFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
