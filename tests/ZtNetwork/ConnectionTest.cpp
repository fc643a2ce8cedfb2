// The write side of a connection and its blocking read, against a plain socket on loopback.

#include "ZtNetwork/Connection.h"

#include "support/TestSupport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <thread>

namespace zt::test {
namespace {

using boost::asio::ip::tcp;
using net::Connection;
using net::Message;
using net::MessageHeader;

// A connection and the raw socket at the other end of it.
struct Pair {
    explicit Pair(bool run = true)
    {
        context = net::IoContext::create();
        tcp::acceptor acceptor(context->getContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        connection = Connection::create(context);
        connection->getSocket()->connect(acceptor.local_endpoint());
        peer = std::make_unique<tcp::socket>(context->getContext());
        acceptor.accept(*peer);
        connection->setNameFromRemote();
        if (run)
            context->start(2);
    }
    ~Pair()
    {
        connection->close();
        connection.reset();
        context->stop();
        context->join();
        context->reset();
    }

    // One frame as the peer reads it.
    std::pair<MessageHeader, std::string> readFrame()
    {
        unsigned char bytes[MessageHeader::SIZE];
        boost::asio::read(*peer, boost::asio::buffer(bytes));
        MessageHeader const header(bytes);
        std::string body(header.bodyLength, '\0');
        boost::asio::read(*peer, boost::asio::buffer(body));
        return {header, body};
    }

    net::IoContextPtr context;
    net::ConnectionPtr connection;
    std::unique_ptr<tcp::socket> peer;
};

// A reply to route {1} whose encoded record is exactly `size` bytes, of random (incompressible)
// bytes up to `random` and zeros after.
Message messageOfSize(std::size_t size, std::size_t random)
{
    Message message;
    message.setRoute({1});
    message.setResponse(std::string(), net::Flags::FLAG_STRING);
    StringStream stream;
    OutputArchive out(stream, net::PROTOCOL_VERSION);
    message.serialize(out, net::PROTOCOL_VERSION);
    std::size_t const overhead = stream.getBuffer().size();
    std::string data(size - overhead, '\0');
    std::mt19937 generator(7);
    for (std::size_t i = 0; i < std::min(random, data.size()); ++i)
        data[i] = static_cast<char>(generator());
    message.setResponse(data, net::Flags::FLAG_STRING);
    return message;
}

TEST(ConnectionWrite, ThresholdsDecideCompressionAndTrailer)
{
    struct Case {
        char const* what;
        std::uint32_t compression;
        std::uint32_t crc;
        std::size_t size;
        std::size_t random;
        std::uint8_t flags;
    } const cases[] = {
        {"just below the compression threshold", 100, 0, 99, 0, 0},
        {"at the compression threshold", 100, 0, 100, 0, MessageHeader::FRAME_COMPRESSED},
        {"a body that does not shrink goes as it is", 100, 0, 400, 400, 0},
        {"the trailer threshold sees the compressed length", 100, 1000, 5000, 800, MessageHeader::FRAME_COMPRESSED},
        {"trailer only", 0, 50, 50, 0, MessageHeader::FRAME_CRC},
        {"both", 10, 10, 500, 0, MessageHeader::FRAME_COMPRESSED | MessageHeader::FRAME_CRC},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair;
        pair.connection->setCompression(c.compression);
        pair.connection->setCrc(c.crc);
        pair.connection->asyncWrite(messageOfSize(c.size, c.random), {});
        auto const [header, body] = pair.readFrame();
        EXPECT_EQ(header.flags, c.flags);
        auto const stats = pair.connection->getStats();
        EXPECT_EQ(stats.messagesSent, 1u);
        EXPECT_EQ(stats.uncompressedBytesSent, c.size + ((c.flags & MessageHeader::FRAME_CRC) ? 4 : 0));
        // Counted as compressed whenever compression was tried, also when it did not pay.
        EXPECT_EQ(stats.compressedBytesSent != 0, c.compression != 0 && c.size >= c.compression);
        if (c.flags & MessageHeader::FRAME_COMPRESSED)
            EXPECT_LT(header.bodyLength, c.size);
        else
            EXPECT_EQ(header.bodyLength, c.size + ((c.flags & MessageHeader::FRAME_CRC) ? 4 : 0));
    }
}

TEST(ConnectionWrite, PoolKeepsSmallRecordsUpTo50)
{
    struct Case {
        std::size_t pooled;
        std::size_t capacity;
        bool kept;
    } const cases[] = {
        {0, 98302, true},
        {0, 98303, false},
        {49, 10, true},
        {50, 10, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(Connection::keepInPool(c.pooled, c.capacity), c.kept) << c.pooled << " " << c.capacity;

    Pair pair;
    std::promise<void> done;
    std::atomic<int> left{60};
    for (int i = 0; i < 60; ++i)
        pair.connection->asyncWrite(messageOfSize(100, 0), [&](boost::system::error_code const&, std::size_t) {
            if (--left == 0)
                done.set_value();
        });
    for (int i = 0; i < 60; ++i)
        pair.readFrame();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LE(pair.connection->pooledRecords(), Connection::MAX_POOLED_RECORDS);
}

// Counts completions and their errors.
struct Completions {
    Connection::CompletionFunction make()
    {
        return [this](boost::system::error_code const& error, std::size_t) {
            ++calls;
            if (error)
                ++errors;
            last = error.value();
        };
    }
    std::atomic<int> calls{0};
    std::atomic<int> errors{0};
    std::atomic<int> last{0};
};

TEST(ConnectionWrite, AFullQueueHoldsTheWriterThenRefusesWith137)
{
    // The context does not run: nothing is written and the queue only grows.
    Pair pair(false);
    Completions completions;
    Message const message = messageOfSize(40, 0);
    for (std::size_t i = 0; i < Connection::MAX_QUEUED_FRAMES + 1; ++i)
        pair.connection->asyncWrite(message, completions.make());
    EXPECT_EQ(pair.connection->queuedFrames(), Connection::MAX_QUEUED_FRAMES + 1);
    Completions refused;
    try {
        pair.connection->asyncWrite(message, refused.make());
        FAIL() << "a full queue must refuse";
    } catch (net::ConnectionTransmitError const& e) {
        EXPECT_EQ(e.code(), 137);
        EXPECT_EQ(e.message(), "Cannot add to transmit queue, too many attempts: 1001");
    }
    EXPECT_EQ(refused.calls, 0);
    std::size_t const queued = pair.connection->queuedFrames();
    // The client has its one notice: the next writer fails at once and queues nothing.
    Completions again;
    EXPECT_THROW(pair.connection->asyncWrite(message, again.make()), net::ConnectionTransmitError);
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(again.last, Connection::TRANSMIT_QUEUE_FULL);
    // A group never grows a full queue.
    std::vector<Message> group(3, message);
    EXPECT_THROW(pair.connection->asyncWrite(group.begin(), group.end(), group.size(), again.make()),
                 net::ConnectionTransmitError);
    EXPECT_EQ(pair.connection->queuedFrames(), queued);
    pair.connection->close();
    EXPECT_EQ(completions.calls, int(Connection::MAX_QUEUED_FRAMES + 1));
    EXPECT_EQ(completions.errors, completions.calls.load());
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.last, Connection::TRANSMIT_QUEUE_FULL);
    EXPECT_FALSE(pair.connection->tryAsyncWrite(message, refused.make()));
}

TEST(ConnectionWrite, EveryRoadThatEmptiesTheQueueCallsEachCompletionOnce)
{
    struct Case {
        char const* what;
        std::function<void(Pair&)> empty;
    } const cases[] = {
        {"close", [](Pair& pair) { pair.connection->close(); }},
        {"closeSafe, then the strand runs",
         [](Pair& pair) {
             pair.connection->closeSafe();
             pair.context->run_for(std::chrono::milliseconds(200));
         }},
        {"the peer went away",
         [](Pair& pair) {
             pair.peer->close();
             // Writes fail once the peer's reset arrives; keep the writer busy until then.
             for (int i = 0; i < 200 && pair.connection->queuedFrames() != 0; ++i)
                 pair.context->run_for(std::chrono::milliseconds(20));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(false);
        Completions completions;
        Message const big = messageOfSize(1 << 20, 1 << 20);
        for (int i = 0; i < 40; ++i)
            pair.connection->asyncWrite(big, completions.make());
        c.empty(pair);
        EXPECT_EQ(completions.calls, 40 - 0) << "each completion once";
        EXPECT_GE(completions.errors, 1);
        // A write after that is refused at once, its completion told.
        pair.connection->close();
        Completions late;
        pair.connection->asyncWrite(big, late.make());
        EXPECT_EQ(late.calls, 1);
        EXPECT_EQ(late.errors, 1);
    }
}

TEST(ConnectionRead, SyncReadChecksTheHeaderBeforeTheBody)
{
    struct Case {
        char const* what;
        std::string bytes;
        bool ok;
    } const cases[] = {
        {"a CRC flag with a 2-byte body", std::string("\xA9\x02\x01\x00\x02\x00\x00\x00", 8) + "ab", false},
        {"a body above the limit", std::string("\xA9\x00\x01\x00\x00\x00\x00\x40", 8), false},
        {"count 0", std::string("\xA9\x00\x00\x00\x01\x00\x00\x00", 8) + "a", false},
        {"a short payload", std::string("\xA9\x00\x01\x00\x01\x00\x00\x00", 8) + "a", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(false);
        boost::asio::write(*pair.peer, boost::asio::buffer(c.bytes));
        pair.peer->shutdown(tcp::socket::shutdown_send);
        Message message;
        EXPECT_THROW(pair.connection->syncRead(message), Exception);
    }

    Pair pair(false);
    Message sent = messageOfSize(60, 0);
    StringStream stream;
    OutputArchive out(stream, net::PROTOCOL_VERSION);
    sent.serialize(out, net::PROTOCOL_VERSION);
    std::string const body = stream.getBuffer();
    unsigned char header[MessageHeader::SIZE];
    MessageHeader(0, 1, static_cast<unsigned>(body.size())).serialize(header);
    boost::asio::write(*pair.peer, boost::asio::buffer(header));
    boost::asio::write(*pair.peer, boost::asio::buffer(body));
    Message read;
    pair.connection->syncRead(read);
    EXPECT_EQ(read.getBuffer(), sent.getBuffer());
}

TEST(ConnectionClose, DroppedOnAThreadOfItsStoppingContextLeavesItStopped)
{
    auto const context = net::IoContext::create();
    context->start(1);
    auto connection = Connection::create(context);
    std::promise<void> dropped;
    context->post([&, held = std::move(connection)]() mutable {
        context->stop();
        held.reset();
        dropped.set_value();
    });
    // A hang guard: a destructor that ran the context again would hold this thread for 10 s.
    EXPECT_EQ(dropped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    context->join();
    EXPECT_TRUE(context->stopped());
    context->reset();
}

TEST(ConnectionClose, ACloseOnAContextThatNeverRunsAgainLeavesNothingBehind)
{
    std::uint32_t const before = net::IoContext::getContextCount();
    {
        auto const context = net::IoContext::create();
        auto const connection = Connection::create(context);
        connection->close();
        context->stop();
    }
    EXPECT_EQ(net::IoContext::getContextCount(), before);
}

// A server runs its context on threads of its own and holds it (start without threads) for its
// whole life. A connection dropped after the stop, with work still queued (a signal read, say), must
// neither run nor restart that context: a restarted context keeps a late server thread in run.
TEST(ConnectionClose, DroppedAfterItsOwnersStopLeavesTheContextStopped)
{
    auto const context = net::IoContext::create();
    context->start(0);
    boost::asio::steady_timer pending(context->getContext(), std::chrono::hours(1));
    pending.async_wait([](boost::system::error_code const&) {});
    auto connection = Connection::create(context);
    std::thread owner([&] { context->getContext().run(); });
    context->post([&] { context->stop(); });
    owner.join();

    auto const dropped = std::async(std::launch::async, [&] { connection.reset(); });
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(context->stopped());
    auto const late = std::async(std::launch::async, [&] { context->getContext().run(); });
    EXPECT_EQ(late.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    pending.cancel();
    context->reset();
    context->restart();
    context->getContext().poll();
}

// Writes three frames; run under strace by the test below.
TEST(ConnectionWrite, ThreeFramesForTheSystemCallTrace)
{
    if (std::getenv("ZT_TRACE_CHILD") == nullptr)
        GTEST_SKIP() << "runs under strace only";
    Pair pair;
    for (int i = 0; i < 3; ++i)
        pair.connection->asyncWrite(messageOfSize(300, 300), {});
    for (int i = 0; i < 3; ++i)
        pair.readFrame();
}

TEST(ConnectionWrite, EachFrameIsOneWriteOfTwoBuffers)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    std::string const trace = dir.file("trace");
    int const status = std::system(("ZT_TRACE_CHILD=1 strace -f -qq -e trace=sendmsg,writev -o '" + trace +
                                    "' /proc/" + std::to_string(::getpid()) +
                                    "/exe --gtest_filter=ConnectionWrite.ThreeFramesForTheSystemCallTrace >/dev/null 2>&1")
                                       .c_str());
    if (status != 0)
        GTEST_SKIP() << "strace cannot trace here (status " << status << ")";
    std::string const text = readFile(trace);
    std::regex const twoBuffers(R"(sendmsg\(.*msg_iovlen=2.*= 308)");
    std::regex const anyWrite(R"((sendmsg|writev)\()");
    auto count = [&](std::regex const& pattern) {
        return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
    };
    EXPECT_EQ(count(twoBuffers), 3) << text;
    EXPECT_EQ(count(anyWrite), 3) << text;
}

} // namespace
} // namespace zt::test
