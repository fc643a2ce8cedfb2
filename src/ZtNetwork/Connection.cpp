#include "ZtNetwork/Connection.h"

#include "ZtNetwork/LeakCounter.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <array>
#include <cerrno>
#include <cstring>

namespace zt::net {

namespace {

LeakCounter connections("Possible leak of ZtNetwork::Connection - count is now ",
                        "Possible leak of ZtNetwork::Connection - count is ");

class NetworkCategory : public boost::system::error_category {
public:
    char const* name() const noexcept override { return "zt.network"; }
    std::string message(int value) const override
    {
        if (value == Connection::TRANSMIT_QUEUE_FULL)
            return "Transmit queue is full, operation has been canceled";
        return "network error " + std::to_string(value);
    }
};

boost::system::error_code invalidArgument()
{
    return boost::system::error_code(EINVAL, boost::system::system_category());
}

boost::posix_time::ptime nowSeconds()
{
    auto const now = boost::posix_time::second_clock::universal_time();
    return now;
}

} // namespace

boost::system::error_category const& Connection::category()
{
    static NetworkCategory const instance;
    return instance;
}

// ---- statistics

Connection::Stats& Connection::Stats::operator+=(Stats const& other)
{
    compressedBytesReceived += other.compressedBytesReceived;
    uncompressedBytesReceived += other.uncompressedBytesReceived;
    compressedBytesSent += other.compressedBytesSent;
    uncompressedBytesSent += other.uncompressedBytesSent;
    messagesSent += other.messagesSent;
    messagesReceived += other.messagesReceived;
    maxMessageSent = std::max(maxMessageSent, other.maxMessageSent);
    maxMessageReceived = std::max(maxMessageReceived, other.maxMessageReceived);
    auto later = [](boost::posix_time::ptime a, boost::posix_time::ptime b) {
        if (a.is_not_a_date_time())
            return b;
        if (b.is_not_a_date_time())
            return a;
        return std::max(a, b);
    };
    lastReceived = later(lastReceived, other.lastReceived);
    lastSent = later(lastSent, other.lastSent);
    return *this;
}

boost::posix_time::ptime Connection::Stats::getLastActivityTime() const
{
    if (lastReceived.is_not_a_date_time())
        return lastSent;
    if (lastSent.is_not_a_date_time())
        return lastReceived;
    return std::max(lastReceived, lastSent);
}

std::string Connection::Stats::getLastActivityTimeString() const
{
    auto const time = getLastActivityTime();
    return time.is_not_a_date_time() ? std::string() : boost::posix_time::to_simple_string(time);
}

// ---- life cycle

ConnectionPtr Connection::create(IoContextPtr const& context)
{
    return std::make_shared<Connection>(context);
}

Connection::Connection(IoContextPtr const& context)
    : _ioContextWeak(context), _strand(boost::asio::make_strand(context->getContext()))
{
    connections.add();
    _ioContext.store(context);
    _timer.store(std::make_shared<Timer>(context->getContext()));
    _socket.store(std::make_shared<Socket>(context->getContext()));
}

Connection::~Connection()
{
    try {
        closeInternal(true);
    } catch (...) {
    }
    try {
        finishWork();
    } catch (...) {
    }
    connections.remove();
}

std::uint32_t Connection::getConnectionCount()
{
    return connections.count();
}

void Connection::setClientProtocolVersion(std::uint32_t version)
{
    _clientProtocolVersion = version;
    _codec.setClientProtocolVersion(version);
}

std::string Connection::toString() const
{
    std::lock_guard const lock(_mutex);
    return _name;
}

std::string Connection::getLastError() const
{
    std::lock_guard const lock(_mutex);
    return _lastError;
}

Connection::Stats Connection::getStats() const
{
    std::lock_guard const lock(_mutex);
    return _stats;
}

std::size_t Connection::queuedFrames() const
{
    std::lock_guard const lock(_mutex);
    return _transmitQueue.size();
}

std::size_t Connection::pooledRecords() const
{
    std::lock_guard const lock(_transmitPoolMutex);
    return _transmitPool.size();
}

bool Connection::shouldLog()
{
    std::uint32_t const now = getTickCount();
    std::uint32_t const last = _lastLogTick.load();
    if (last != 0 && now - last <= 3000)
        return false;
    _lastLogTick.store(now == 0 ? 1 : now);
    return true;
}

// ---- socket

void Connection::setNameFromRemote()
{
    auto const endpoint = getRemoteEndpoint();
    std::string address = endpoint.address().to_string();
    if (auto const zone = address.rfind('%'); zone != std::string::npos)
        address.erase(zone);
    if (endpoint.address().is_v6())
        address = "[" + address + "]";
    std::string name = address + ":" + std::to_string(endpoint.port());
    std::lock_guard const lock(_mutex);
    _name = std::move(name);
    _codec.setPeerName(_name);
}

boost::asio::ip::tcp::endpoint Connection::getRemoteEndpoint() const
{
    SocketPtr const socket = getSocket();
    if (!socket || !socket->is_open())
        return {};
    boost::system::error_code ignored;
    return socket->remote_endpoint(ignored);
}

void Connection::setNoDelay(bool on)
{
    SocketPtr const socket = getSocket();
    if (!socket)
        ThrowException(IoError(fi18n("Cannot set options on NULL socket"), "Connection::setNoDelay", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    socket->set_option(boost::asio::ip::tcp::no_delay(on));
}

void Connection::setKeepAlive(bool on)
{
    SocketPtr const socket = getSocket();
    if (!socket)
        ThrowException(IoError(fi18n("Cannot set options on NULL socket"), "Connection::setKeepAlive", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    socket->set_option(boost::asio::socket_base::keep_alive(on));
}

// ---- reading

void Connection::asyncRead(MessageHandler handler, bool)
{
    IoContextPtr const context = getIoContext();
    if (!context)
        return;
    // The pending read always holds the connection: a weak hold would leave the read's buffers
    // to a connection that may be gone when it completes.
    context->post(_strand, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        SocketPtr const socket = self->getSocket();
        if (!socket)
            return;
        boost::asio::async_read(*socket, boost::asio::buffer(self->_receiveHeader),
                                boost::asio::bind_executor(self->_strand, [self, handler = std::move(handler), socket](
                                                                              boost::system::error_code const& error,
                                                                              std::size_t) {
                                    self->handleReadMsgHeader(error, handler, socket);
                                }));
    });
}

void Connection::deliverError(MessageHandler const& handler, boost::system::error_code const& error)
{
    std::vector<Message> one(1);
    try {
        handler(error, one.begin(), one.end());
    } catch (std::exception const& e) {
        Log::log("Network", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Network", "Unknown error calling connection handler");
    }
}

void Connection::handleReadMsgHeader(boost::system::error_code const& error, MessageHandler const& handler,
                                     SocketPtr const& socket)
{
    if (error) {
        deliverError(handler, error);
        return;
    }
    try {
        MessageHeader const header = _codec.readHeader(_receiveHeader);
        _receiveBody.resize(header.bodyLength);
    } catch (std::exception const&) {
        if (shouldLog())
            Log::log(LogLevel::Warning, "Network", fi18n("Invalid message header received for %1%", toString()));
        deliverError(handler, invalidArgument());
        return;
    }
    boost::asio::async_read(*socket, boost::asio::buffer(_receiveBody),
                            boost::asio::bind_executor(_strand, [self = shared_from_this(), handler, socket](
                                                                    boost::system::error_code const& error,
                                                                    std::size_t) {
                                self->handleReadMsgData(error, handler);
                            }));
}

void Connection::processIncoming(MessageHeader& header, std::string& body)
{
    Stats stats;
    stats.maxMessageReceived = header.bodyLength;
    std::size_t const received = body.size();
    bool const checksum = header.flags & MessageHeader::FRAME_CRC;
    bool const compressed = header.flags & MessageHeader::FRAME_COMPRESSED;
    _codec.process(header, body);
    if (checksum)
        stats.uncompressedBytesReceived += 4;
    if (compressed)
        stats.compressedBytesReceived += received - (checksum ? 4 : 0);
    stats.uncompressedBytesReceived += body.size();
    stats.messagesReceived += header.messageCount;
    stats.lastReceived = nowSeconds();
    std::lock_guard const lock(_mutex);
    _stats += stats;
}

void Connection::handleReadMsgData(boost::system::error_code const& error, MessageHandler const& handler)
{
    if (error) {
        if (shouldLog())
            Log::log(LogLevel::Failure, "Network",
                     "handleReadMsgData (" + toString() + "): asio error (" + std::to_string(error.value()) + ") " +
                         error.message());
        deliverError(handler, error);
        return;
    }
    std::size_t count = 0;
    try {
        MessageHeader header = _codec.readHeader(_receiveHeader);
        processIncoming(header, _receiveBody);
        _codec.decode(header, _receiveBody, _receivedMessages);
        count = header.messageCount;
    } catch (Exception const& e) {
        Log::log(e);
        deliverError(handler, invalidArgument());
        return;
    } catch (std::exception const& e) {
        Log::log("Network", e);
        deliverError(handler, invalidArgument());
        return;
    }
    ConnectionPtr const self = shared_from_this();
    try {
        handleReadMsgRetry(self, _receivedMessages.begin(), _receivedMessages.begin() + count, handler);
    } catch (std::exception const& e) {
        Log::log("Network", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Network", "Unknown error calling connection handler");
    }
    if (IoContextPtr const context = getIoContext(); context && context->stopped())
        Log::log(LogLevel::Info, "Network", "IoService is stopped for " + toString());
}

void Connection::handleReadMsgRetry(ConnectionPtr const& self, MessageIterator first, MessageIterator last,
                                    MessageHandler const& handler)
{
    auto const [addedWork, wantsRetry] = handler(boost::system::error_code(), first, last);
    if (wantsRetry) {
        TimerPtr const timer = getTimer();
        if (!timer) {
            deliverError(handler, boost::asio::error::operation_aborted);
            return;
        }
        timer->expires_after(std::chrono::milliseconds(10));
        timer->async_wait(boost::asio::bind_executor(
            _strand, [self, first, last, handler, timer](boost::system::error_code const& error) {
                if (error) {
                    self->deliverError(handler, error);
                    return;
                }
                try {
                    self->handleReadMsgRetry(self, first, last, handler);
                } catch (std::exception const& e) {
                    Log::log("Network", e);
                } catch (...) {
                    Log::log(LogLevel::Failure, "Network", "Unknown error calling connection handler");
                }
            }));
        return;
    }
    if (!addedWork) {
        auto const endpoint = getRemoteEndpoint();
        Log::log(LogLevel::Debug, "Network",
                 "Handler for socket " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                     " did not enqueue more work.  Connection will exit.");
    }
}

void Connection::syncRead(Message& message)
{
    SocketPtr const socket = getSocket();
    if (!socket)
        ThrowException(IoError(fi18n("Cannot read data from NULL socket"), "Connection::syncRead", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    auto readExactly = [&](void* data, std::size_t size) {
        boost::system::error_code error;
        std::size_t const got = boost::asio::read(*socket, boost::asio::buffer(data, size), error);
        if (error && got != size)
            ThrowException(IoError(fi18n("Connection read failed with error \"%1%\"", error.message()),
                                   "Connection::syncRead", error.value()),
                           __PRETTY_FUNCTION__, __LINE__);
        return got;
    };
    unsigned char bytes[MessageHeader::SIZE];
    if (std::size_t const got = readExactly(bytes, sizeof bytes); got != sizeof bytes)
        ThrowException(IoError(fi18n("Invalid length read, expected %1% bytes, got %2%", sizeof bytes, got),
                               "Connection::syncRead", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    // Checked as the asynchronous road checks it, before anything is allocated for the body.
    MessageHeader header;
    try {
        header = _codec.readHeader(bytes);
    } catch (Exception const& e) {
        ThrowException(IoError(e.message(), "Connection::syncRead", EINVAL), __PRETTY_FUNCTION__, __LINE__);
    }
    std::string body(header.bodyLength, '\0');
    if (std::size_t const got = readExactly(body.data(), body.size()); got != body.size())
        ThrowException(IoError(fi18n("Invalid length read, expected %1% bytes, got %2%", body.size(), got),
                               "Connection::syncRead", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    processIncoming(header, body);
    header.messageCount = 1;
    std::vector<Message> first;
    _codec.decode(header, body, first);
    message = std::move(first.front());
}

// ---- writing

bool Connection::keepInPool(std::size_t pooled, std::size_t capacity)
{
    return pooled < MAX_POOLED_RECORDS && capacity <= MAX_POOLED_CAPACITY;
}

Connection::TransmitPtr Connection::takeRecord(CompletionFunction const& completion)
{
    TransmitPtr record;
    {
        std::lock_guard const lock(_transmitPoolMutex);
        if (!_transmitPool.empty()) {
            record = std::move(_transmitPool.back());
            _transmitPool.pop_back();
        }
    }
    if (!record)
        record = std::make_shared<TransmitData>();
    record->body.clear();
    record->messageCount = 1;
    record->completion = completion;
    return record;
}

void Connection::recycle(TransmitPtr record)
{
    record->completion = nullptr;
    std::lock_guard const lock(_transmitPoolMutex);
    if (keepInPool(_transmitPool.size(), record->body.capacity()))
        _transmitPool.push_back(std::move(record));
}

void Connection::encode(Message const& message, TransmitData& record, std::uint32_t version)
{
    StringStream stream;
    stream.swap(record.body);
    OutputArchive out(stream, version);
    const_cast<Message&>(message).serialize(out, version);
    stream.swap(record.body);
}

std::size_t Connection::append(std::unique_lock<std::mutex>& lock, TransmitPtr record)
{
    if (_closing) {
        // Nothing more is written once closing began: the writer hears so at once.
        lock.unlock();
        Drained drained{{std::move(record), boost::asio::error::operation_aborted}};
        complete(drained);
        return 0;
    }
    _transmitQueue.push_back(std::move(record));
    std::size_t const size = _transmitQueue.size();
    if (size == 1)
        postTransmit();
    return size;
}

void Connection::postTransmit()
{
    if (IoContextPtr const context = getIoContext())
        context->post(_strand, [weak = weak_from_this()] {
            if (ConnectionPtr const self = weak.lock())
                self->transmitData();
        });
}

std::size_t Connection::asyncWrite(Message const& message, CompletionFunction const& completion)
{
    std::unique_lock lock(_mutex);
    TransmitPtr record = takeRecord(completion);
    int attempts = 0;
    while (_transmitQueue.size() > MAX_QUEUED_FRAMES) {
        if (++attempts > MAX_WRITE_ATTEMPTS) {
            // The client learns its request was dropped; the caller's completion reports the
            // failure once that reply is written.
            Message reply;
            reply.copyAllButData(message);
            reply.setError(137, fi18n("Transmit queue is full, operation has been canceled"));
            encode(reply, *record, _clientProtocolVersion);
            // Whatever becomes of the error reply, the caller's message was not sent.
            record->completion = [completion](boost::system::error_code const&, std::size_t) {
                if (completion)
                    completion(boost::system::error_code(TRANSMIT_QUEUE_FULL, category()), 0);
            };
            append(lock, std::move(record));
            ThrowException(ConnectionTransmitError(fi18n("Cannot add to transmit queue, too many attempts: %1%", attempts),
                                                   "Network", 137),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        std::size_t const frames = _transmitQueue.size();
        std::uint64_t bytes = 0;
        for (auto const& queued : _transmitQueue)
            bytes += queued->body.size();
        lock.unlock();
        if (shouldLog())
            Log::log(LogLevel::Debug, "Network",
                     fi18n("Max transmit queue size limit reached %1%, %2%, yielding thread in asyncWrite", frames,
                           ByteSize(bytes).toString(2, true)));
        zt::sleep(1);
        lock.lock();
    }
    lock.unlock();
    encode(message, *record, _clientProtocolVersion);
    lock.lock();
    return append(lock, std::move(record));
}

bool Connection::tryAsyncWrite(Message const& message, CompletionFunction const& completion)
{
    {
        std::lock_guard const lock(_mutex);
        if (_transmitQueue.size() > MAX_QUEUED_FRAMES || _closing)
            return false;
    }
    TransmitPtr record = takeRecord(completion);
    encode(message, *record, _clientProtocolVersion);
    std::unique_lock lock(_mutex);
    if (_transmitQueue.size() > MAX_QUEUED_FRAMES || _closing) {
        record->completion = nullptr;
        return false;
    }
    append(lock, std::move(record));
    return true;
}

void Connection::processOutgoing(MessageHeader& header, std::string& body)
{
    Stats stats;
    stats.uncompressedBytesSent = body.size();
    bool const compressing = _codec.getCompression() != 0 && body.size() >= _codec.getCompression();
    _codec.finishBody(header, body);
    bool const checksum = header.flags & MessageHeader::FRAME_CRC;
    if (compressing)
        stats.compressedBytesSent = body.size() - (checksum ? 4 : 0);
    if (checksum)
        stats.uncompressedBytesSent += 4;
    stats.messagesSent = header.messageCount;
    stats.maxMessageSent = header.bodyLength;
    stats.lastSent = nowSeconds();
    std::lock_guard const lock(_mutex);
    _stats += stats;
}

void Connection::drainQueue(Drained& drained, boost::system::error_code const& error)
{
    for (auto& record : _transmitQueue)
        drained.emplace_back(std::move(record), error);
    _transmitQueue.clear();
}

void Connection::complete(Drained& drained)
{
    for (auto& [record, error] : drained) {
        if (!record->completion)
            continue;
        try {
            record->completion(error, 0);
        } catch (std::exception const& e) {
            Log::log("Network", e);
        } catch (...) {
            Log::log(LogLevel::Failure, "Network", "Unknown exception caught in a transmit completion");
        }
    }
    drained.clear();
}

void Connection::fail(std::string const& text)
{
    OUTPUT_STRING(text);
    Log::log(LogLevel::Failure, "Network", text);
    Drained drained;
    {
        std::lock_guard const lock(_mutex);
        _lastError = text;
        drainQueue(drained, boost::asio::error::fault);
    }
    complete(drained);
}

void Connection::transmitData()
{
    TransmitPtr record;
    SocketPtr socket;
    {
        Drained drained;
        std::unique_lock lock(_mutex);
        if (_transmitQueue.empty() || _closing)
            return;
        socket = getSocket();
        if (!socket) {
            drainQueue(drained, boost::asio::error::not_connected);
            lock.unlock();
            complete(drained);
            return;
        }
        record = _transmitQueue.front();
    }
    try {
        MessageHeader header(0, record->messageCount, static_cast<unsigned int>(record->body.size()));
        processOutgoing(header, record->body);
        header.serialize(_sendHeader);
        std::array<boost::asio::const_buffer, 2> const buffers{boost::asio::buffer(_sendHeader),
                                                               boost::asio::buffer(record->body)};
        // The completion holds the record: its body stays alive while the write runs, even when a
        // close has emptied the queue meanwhile.
        boost::asio::async_write(*socket, buffers,
                                 boost::asio::bind_executor(_strand, [self = shared_from_this(), socket, record](
                                                                         boost::system::error_code const& error,
                                                                         std::size_t bytes) {
                                     self->transmitComplete(error, bytes < MessageHeader::SIZE ? 0 : bytes - MessageHeader::SIZE,
                                                            record);
                                 }));
    } catch (std::exception const& e) {
        int const code = errno;
        fail(code != 0 ? fi18n("Failed to transmit data for %1% because %2% with code %3% - %4%", toString(), e.what(),
                               code, std::strerror(code))
                       : fi18n("Failed to transmit data for %1% because %2%", toString(), e.what()));
    } catch (...) {
        fail("Unknown exception caught in transmitData");
    }
}

void Connection::transmitComplete(boost::system::error_code const& error, std::size_t bytes, TransmitPtr const& sent)
{
    Drained drained;
    bool more = false;
    bool ours = false;
    {
        std::lock_guard const lock(_mutex);
        // After a close the queue was emptied and its completions called; nothing is left to do.
        if (!_transmitQueue.empty() && _transmitQueue.front() == sent) {
            _transmitQueue.pop_front();
            ours = true;
        }
        if (error && ours) {
            std::string const text = "transmitComplete (" + _name + "): asio error (" + std::to_string(error.value()) +
                                     ") " + error.message();
            if (shouldLog()) {
                Log::log(LogLevel::Failure, "Network", text);
                OUTPUT_STRING(text);
            }
            drainQueue(drained, error);
        }
        more = !_transmitQueue.empty() && !_closing;
    }
    if (!ours)
        return;
    if (more)
        postTransmit();
    if (sent->completion) {
        try {
            sent->completion(error, bytes);
        } catch (std::exception const& e) {
            Log::log("Network", e);
        } catch (...) {
            Log::log(LogLevel::Failure, "Network", "Unknown exception caught in Connection::transmitComplete");
        }
    }
    complete(drained);
    recycle(sent);
}

// ---- closing

void Connection::closeSafe()
{
    std::lock_guard const lock(_mutex);
    _closing = true;
    IoContextPtr const context = getIoContext();
    if (!context)
        return;
    if (SocketPtr const socket = getSocket()) {
        boost::system::error_code ignored;
        socket->cancel(ignored);
    }
    if (!context->stopped() && !_socketClosed)
        context->post(_strand, [weak = weak_from_this()] {
            if (ConnectionPtr const self = weak.lock())
                self->closeInternal(false);
        });
}

void Connection::closeInternal(bool fromDestructor)
{
    Drained drained;
    IoContextPtr context;
    {
        std::lock_guard const lock(_mutex);
        _closing = true;
        if (SocketPtr const socket = getSocket(); socket && socket->is_open()) {
            boost::system::error_code ignored;
            socket->cancel(ignored);
            socket->shutdown(Socket::shutdown_both, ignored);
            socket->close(ignored);
        }
        _socketClosed = true;
        // Nothing queued will be written: every waiting writer hears so once.
        drainQueue(drained, boost::asio::error::operation_aborted);
        context = getIoContext();
    }
    complete(drained);
    if (context && !context->stopped() && !fromDestructor) {
        context->post(_strand, [weak = weak_from_this(), context] {
            if (ConnectionPtr const self = weak.lock()) {
                self->_socket.store(nullptr);
                self->_timer.store(nullptr);
                self->_ioContext.store(nullptr);
            }
        });
        finishWork();
    }
}

void Connection::finishWork()
{
    _socket.store(nullptr);
    _timer.store(nullptr);
    if (IoContextPtr const context = _ioContextWeak.lock(); context && context->stopped())
        context->run_for(std::chrono::seconds(10));
}

} // namespace zt::net
