// The tree and a connection under concurrent use, meant for a ThreadSanitizer build as well: tree
// changes, monitors and notifications from many threads while writers share one connection, and a
// monitoring client that never reads.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/TestAcceptor.h"

#include "support/ParamList.h"
#include "support/TreeChannel.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

namespace zt::test {
namespace {

using boost::asio::ip::tcp;
using net::Message;
using net::MessageHeader;

// A blocking client of the test acceptor.
class RawClient {
public:
    RawClient(boost::asio::io_context& io, std::uint16_t port) : _socket(io)
    {
        _socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    void send(std::uint32_t target, net::MsgName const& name, StringParams const& params)
    {
        Message request;
        request.setRoute({target});
        request.setMsg(name, params);
        std::string const frame = _codec.encodeFrame(&request, 1);
        boost::asio::write(_socket, boost::asio::buffer(frame));
    }
    std::vector<Message> receive()
    {
        unsigned char bytes[MessageHeader::SIZE];
        boost::asio::read(_socket, boost::asio::buffer(bytes));
        MessageHeader header = _codec.readHeader(bytes);
        std::string body(header.bodyLength, '\0');
        boost::asio::read(_socket, boost::asio::buffer(body));
        _codec.process(header, body);
        std::vector<Message> messages;
        _codec.decode(header, body, messages);
        messages.resize(header.messageCount);
        return messages;
    }

private:
    tcp::socket _socket;
    net::FrameCodec _codec;
};

TEST(Concurrency, TreeChangesMonitorsAndWritersTogether)
{
    auto const root = ServerManager::create("test");
    auto const a = root->addChildFolder("a");
    auto const context = net::IoContext::create();
    auto const acceptor = std::make_shared<TestAcceptor>(root, context, TestAcceptor::Settings{});
    acceptor->start();
    context->start(4);
    boost::asio::io_context clientIo;

    // A client that monitors the whole tree and never reads what it is sent.
    RawClient stalled(clientIo, acceptor->port());
    stalled.send(1, "mon", params({{"depth", "10"}}));

    // Writers: four threads share one connection; a reader at the far end checks each one's order.
    tcp::acceptor far(clientIo, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    auto const connection = net::Connection::create(context);
    connection->getSocket()->connect(far.local_endpoint());
    tcp::socket farEnd(clientIo);
    far.accept(farEnd);
    constexpr int WRITERS = 4;
    constexpr int PER_WRITER = 2000;
    auto reader = std::async(std::launch::async, [&] {
        net::FrameCodec codec;
        std::map<std::uint32_t, int> next;
        std::vector<Message> messages;
        int seen = 0;
        while (seen < WRITERS * PER_WRITER) {
            unsigned char bytes[MessageHeader::SIZE];
            boost::asio::read(farEnd, boost::asio::buffer(bytes));
            MessageHeader header = codec.readHeader(bytes);
            std::string body(header.bodyLength, '\0');
            boost::asio::read(farEnd, boost::asio::buffer(body));
            codec.process(header, body);
            codec.decode(header, body, messages);
            for (std::size_t i = 0; i < header.messageCount; ++i, ++seen) {
                std::string text;
                messages[i].getResponse(text);
                int const sequence = std::stoi(text);
                std::uint32_t const writer = messages[i].getRoute().front();
                if (sequence != next[writer])
                    return "writer " + std::to_string(writer) + " sent " + text + " after " +
                           std::to_string(next[writer] - 1);
                ++next[writer];
            }
        }
        return std::string("in order");
    });

    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < PER_WRITER; ++i) {
                Message message;
                message.setRoute({std::uint32_t(w + 1)});
                message.setResponse(std::to_string(i), net::Flags::FLAG_STRING);
                connection->asyncWrite(message, {});
            }
        });
    constexpr int CHANGERS = 8;
    constexpr int ROUNDS = 150;
    for (int t = 0; t < CHANGERS; ++t)
        threads.emplace_back([&, t] {
            auto const channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
            for (int i = 0; i < ROUNDS; ++i) {
                auto const folder = a->addChildFolder("t" + std::to_string(t) + "-" + std::to_string(i));
                Message response;
                channel->deliver(a, requestFor(*a, "mon", params({{"depth", "2"}})), response);
                folder->addChildFolder("leaf");
                a->fireMonitors(folder, 1, 0);
                channel->deliver(a, requestFor(*a, "stopMon"), response);
                if (i % 2 == 0)
                    a->removeChild(folder);
                channel->clear();
            }
            channel->remove();
        });

    // Another client's "ls" is answered while all this goes on.
    RawClient lister(clientIo, acceptor->port());
    auto listed = std::async(std::launch::async, [&] {
        lister.send(1, "ls", {});
        return lister.receive();
    });
    // A hang guard, not a measure of speed: a tree held by a stalled client would never answer.
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto const answer = listed.get();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_FALSE(answer.front().isError()) << answer.front().getErrorString();

    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "in order");
    EXPECT_EQ(a->totalChildren(), std::size_t(CHANGERS * ROUNDS / 2));

    acceptor->stop();
    connection->close();
    context->stop();
    context->join();
    context->reset();
}

} // namespace
} // namespace zt::test
