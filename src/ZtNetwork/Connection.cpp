#include "ZtNetwork/Connection.h"

#include "ZtNetwork/LeakCounter.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/Crypto/X509Cert.h"
#include "ZtUtils/SystemUtils.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <locale>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <cerrno>
#include <cstring>

namespace zt::net {

struct ConnectionTlsStream {
    ConnectionTlsStream(boost::asio::io_context& io, Connection::SslContextPtr held)
        : context(std::move(held)), stream(io, *context)
    {
    }
    Connection::SslContextPtr context;
    boost::asio::ssl::stream<Connection::Socket> stream;
};

namespace {

using TlsPtr = std::shared_ptr<ConnectionTlsStream>;

// Reads and writes go through the TLS stream when there is one, else straight to the socket.
// A TLS connection whose stream is already gone (closing) never reads or writes its socket raw.
template <class Handler>
bool streamGone(bool ssl, TlsPtr const& tls, Connection::Socket& socket, Handler& handler)
{
    if (!ssl || tls)
        return false;
    boost::asio::post(socket.get_executor(),
                      boost::asio::append(std::move(handler), boost::system::error_code(boost::asio::error::operation_aborted),
                                          std::size_t(0)));
    return true;
}

template <class Buffers, class Handler>
void asyncReadFrom(bool ssl, TlsPtr const& tls, Connection::Socket& socket, Buffers const& buffers, Handler&& handler)
{
    if (streamGone(ssl, tls, socket, handler))
        return;
    if (tls)
        boost::asio::async_read(tls->stream, buffers, std::forward<Handler>(handler));
    else
        boost::asio::async_read(socket, buffers, std::forward<Handler>(handler));
}

template <class Buffers, class Handler>
void asyncWriteTo(bool ssl, TlsPtr const& tls, Connection::Socket& socket, Buffers const& buffers, Handler&& handler)
{
    if (streamGone(ssl, tls, socket, handler))
        return;
    if (tls)
        boost::asio::async_write(tls->stream, buffers, std::forward<Handler>(handler));
    else
        boost::asio::async_write(socket, buffers, std::forward<Handler>(handler));
}

std::string remoteIp(Connection::Socket const& socket)
{
    boost::system::error_code error;
    auto const endpoint = socket.remote_endpoint(error);
    return error ? std::string("unknown") : endpoint.address().to_string();
}

std::string subjectOf(X509* cert)
{
    try {
        return cert ? openssl::X509Name(X509_get_subject_name(cert)).toString() : std::string();
    } catch (std::exception const&) {
        return {};
    }
}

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

std::string sslErrorText(boost::system::error_code const& error)
{
    if (error.category() == boost::asio::error::get_ssl_category()) {
        char text[256] = {};
        ERR_error_string_n(static_cast<unsigned long>(error.value()), text, sizeof text);
        return text;
    }
    return error.message();
}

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

ConnectionPtr Connection::create(IoContextPtr const& context, SslContextPtr const& sslContext,
                                 TrustPeerListPtr trustedPeers)
{
    return std::make_shared<Connection>(context, sslContext, std::move(trustedPeers));
}

Connection::Connection(IoContextPtr const& context)
    : _ioContextWeak(context), _strand(boost::asio::make_strand(context->getContext()))
{
    connections.add();
    _ioContext.store(context);
    _timer.store(std::make_shared<Timer>(context->getContext()));
    _socket.store(std::make_shared<Socket>(context->getContext()));
}

Connection::Connection(IoContextPtr const& context, SslContextPtr const& sslContext, TrustPeerListPtr trustedPeers)
    : _ssl(true), _trustedPeers(std::move(trustedPeers)), _ioContextWeak(context),
      _strand(boost::asio::make_strand(context->getContext()))
{
    if (!sslContext)
        ThrowException(LogicError("A TLS connection needs a TLS context", "Network", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    connections.add();
    _ioContext.store(context);
    _timer.store(std::make_shared<Timer>(context->getContext()));
    auto const tls = std::make_shared<ConnectionTlsStream>(context->getContext(), sslContext);
    _tls.store(tls);
    // The socket shares the stream's life: whoever holds it holds the stream.
    _socket.store(SocketPtr(tls, &tls->stream.next_layer()));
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
    auto const endpoint = socket->remote_endpoint(ignored);
    return ignored ? boost::asio::ip::tcp::endpoint() : endpoint;
}

boost::asio::ip::tcp::endpoint Connection::getLocalEndpoint() const
{
    SocketPtr const socket = getSocket();
    if (!socket || !socket->is_open())
        return {};
    boost::system::error_code ignored;
    auto const endpoint = socket->local_endpoint(ignored);
    return ignored ? boost::asio::ip::tcp::endpoint() : endpoint;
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

// ---- TLS

Connection::SslContextPtr Connection::createSslContext(std::string const& caDirectory, LocalCertificate const& local,
                                                       int verifyMode)
{
    auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    context->set_options(boost::asio::ssl::context::no_sslv3);
    context->set_verify_mode(verifyMode);
    if (verifyMode != 0) {
        std::vector<std::string> entries;
        std::error_code error;
        for (std::filesystem::directory_iterator it(caDirectory, error), end; !error && it != end;
             it.increment(error)) {
            // Regular files only: a pipe or device opened as a bundle would block the caller.
            std::error_code ignored;
            if (std::filesystem::is_regular_file(it->path(), ignored))
                entries.push_back(it->path().string());
        }
        if (entries.size() == 1)
            context->load_verify_file(entries.front());
        else
            context->add_verify_path(caDirectory);
        context->set_verify_callback([](bool preverified, boost::asio::ssl::verify_context& verify) {
            if (!preverified) {
                X509_STORE_CTX* const store = verify.native_handle();
                Log::log(LogLevel::Failure, "Network",
                         fi18n("Certification verification failed for certificate with subject name %1% due to "
                               "error %2%",
                               subjectOf(X509_STORE_CTX_get_current_cert(store)),
                               std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)))));
            }
            return preverified;
        });
    }
    if (!local.certificateFile.empty()) {
        std::string const& keyFile = local.keyFile.empty() ? local.certificateFile : local.keyFile;
        boost::system::error_code error;
        context->use_certificate_file(local.certificateFile, boost::asio::ssl::context::pem, error);
        if (error)
            ThrowException(Exception("Error using certificate file " + local.certificateFile + ": " + error.message(),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        context->use_private_key_file(keyFile, boost::asio::ssl::context::pem);
    }
    return context;
}

void Connection::asyncHandshake(HandshakeHandler handler)
{
    TlsPtr const tls = _tls.load();
    IoContextPtr const context = getIoContext();
    if (!tls || !context)
        return;
    SSL* const ssl = tls->stream.native_handle();
    // A certificate is asked for, not required, and no chain fails the handshake; the peer is offered
    // no CA names.
    SSL_set_client_CA_list(ssl, sk_X509_NAME_new_null());
    tls->stream.set_verify_mode(boost::asio::ssl::verify_peer);
    Socket const* const lower = &tls->stream.next_layer();
    tls->stream.set_verify_callback([lower](bool preverified, boost::asio::ssl::verify_context& verify) {
        X509_STORE_CTX* const store = verify.native_handle();
        if (X509* const cert = X509_STORE_CTX_get_current_cert(store); cert && !preverified)
            Log::log(LogLevel::Debug, "Network",
                     fi18n("Certification preverification failed for certificate %1% with subject name %2% due to "
                           "error %3%",
                           remoteIp(*lower), subjectOf(cert),
                           std::string(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)))));
        return true;
    });
    std::lock_guard const lock(_mutex);
    if (_closing)
        return;
    context->post(_strand, [weak = weak_from_this(), tls, handler = std::move(handler)]() mutable {
        ConnectionPtr const self = weak.lock();
        if (!self)
            return;
        tls->stream.async_handshake(
            boost::asio::ssl::stream_base::server,
            boost::asio::bind_executor(self->_strand, [tls, handler = std::move(handler)](
                                                          boost::system::error_code const& error) {
                try {
                    handler(error);
                } catch (std::exception const& e) {
                    Log::log("Network", e);
                } catch (...) {
                    Log::log(LogLevel::Failure, "Network", "Unknown error calling the handshake handler");
                }
            }));
    });
}

bool Connection::hasPeerCertificate() const
{
    TlsPtr const tls = _tls.load();
    if (!tls)
        return false;
    X509* const peer = SSL_get1_peer_certificate(tls->stream.native_handle());
    X509_free(peer);
    return peer != nullptr;
}

void Connection::checkPeerTrust()
{
    {
        std::lock_guard const lock(_mutex);
        _stats.trusted = false;
    }
    TlsPtr const tls = _tls.load();
    if (!tls)
        return;
    std::unique_ptr<X509, void (*)(X509*)> const peer(SSL_get1_peer_certificate(tls->stream.native_handle()),
                                                       &X509_free);
    if (!peer || !_trustedPeers)
        return;
    std::string const ip = remoteIp(tls->stream.next_layer());
    std::string const subject = subjectOf(peer.get());
    if (isTrustedPeer(_trustedPeers, peer.get())) {
        Log::log(LogLevel::Info, "Network",
                 fi18n("Accepting connection from trusted peer %1% with subject name %2%", ip, subject));
        std::lock_guard const lock(_mutex);
        _stats.trusted = true;
    } else {
        Log::log(LogLevel::Debug, "Network",
                 fi18n("SSL connection accepted from untrusted peer %1% with subject name %2%", ip, subject));
    }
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
        asyncReadFrom(self->_ssl, self->_tls.load(), *socket, boost::asio::buffer(self->_receiveHeader),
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
    asyncReadFrom(_ssl, _tls.load(), *socket, boost::asio::buffer(_receiveBody),
                  boost::asio::bind_executor(_strand, [self = shared_from_this(), handler, socket](
                                                          boost::system::error_code const& error, std::size_t) {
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
        TlsPtr const tls = _tls.load();
        if (_ssl && !tls)
            ThrowException(IoError(fi18n("Cannot read data from NULL socket"), "Connection::syncRead", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        std::size_t const got = tls ? boost::asio::read(tls->stream, boost::asio::buffer(data, size), error)
                                    : boost::asio::read(*socket, boost::asio::buffer(data, size), error);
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
        if (!_transmitRefused) {
            if (++attempts <= MAX_WRITE_ATTEMPTS) {
                std::size_t const frames = _transmitQueue.size();
                std::uint64_t bytes = 0;
                for (auto const& queued : _transmitQueue)
                    bytes += queued->body.size();
                lock.unlock();
                if (shouldLog())
                    Log::log(LogLevel::Debug, "Network",
                             fi18n("Max transmit queue size limit reached %1%, %2%, yielding thread in asyncWrite",
                                   frames, ByteSize(bytes).toString(2, true)));
                zt::sleep(1);
                lock.lock();
                continue;
            }
            // The client learns once that its requests are being dropped; the caller's completion
            // reports the failure once that reply is written.
            _transmitRefused = true;
            Message reply;
            reply.copyAllButData(message);
            reply.setError(137, fi18n("Transmit queue is full, operation has been canceled"));
            encode(reply, *record, _clientProtocolVersion);
            record->completion = [completion](boost::system::error_code const&, std::size_t) {
                if (completion)
                    completion(boost::system::error_code(TRANSMIT_QUEUE_FULL, category()), 0);
            };
            append(lock, std::move(record));
            ThrowException(ConnectionTransmitError(fi18n("Cannot add to transmit queue, too many attempts: %1%", attempts),
                                                   "Network", 137),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        // The client already has its notice: this write fails at once, without waiting again.
        lock.unlock();
        record->completion = nullptr;
        recycle(record);
        if (completion)
            completion(boost::system::error_code(TRANSMIT_QUEUE_FULL, category()), 0);
        ThrowException(ConnectionTransmitError(fi18n("Cannot add to transmit queue, too many attempts: %1%", attempts),
                                               "Network", 137),
                       __PRETTY_FUNCTION__, __LINE__);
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

void Connection::noticeFullQueue(Message const& request)
{
    std::unique_lock lock(_mutex);
    if (_transmitRefused || _closing || _transmitQueue.size() <= MAX_QUEUED_FRAMES)
        return;
    _transmitRefused = true;
    TransmitPtr record = takeRecord({});
    Message reply;
    reply.copyAllButData(request);
    reply.setError(137, fi18n("Transmit queue is full, operation has been canceled"));
    encode(reply, *record, _clientProtocolVersion);
    append(lock, std::move(record));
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
        asyncWriteTo(_ssl, _tls.load(), *socket, buffers,
                     boost::asio::bind_executor(_strand, [self = shared_from_this(), socket, record](
                                                             boost::system::error_code const& error, std::size_t bytes) {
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
        if (_transmitQueue.size() <= MAX_QUEUED_FRAMES / 2)
            _transmitRefused = false;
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
        // The task runs on that context, so it needs no hold on it: a hold would keep a stopped
        // context, and everything its queue holds, alive for ever.
        context->post(_strand, [weak = weak_from_this()] {
            if (ConnectionPtr const self = weak.lock()) {
                self->_socket.store(nullptr);
                self->_tls.store(nullptr);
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
    _tls.store(nullptr);
    _timer.store(nullptr);
    // Drains a stopped context that nobody runs. A context whose own threads are stopping it (it
    // still holds their work) is left alone: running it here would undo the stop, and on one of
    // those threads keep its owner waiting in join.
    if (IoContextPtr const context = _ioContextWeak.lock(); context && context->stopped() && !context->running())
        context->run_for(std::chrono::seconds(10));
}

// ---- connecting

boost::system::error_code Connection::connectOnce(boost::asio::ip::tcp::endpoint const& endpoint,
                                                  SslContextPtr const& sslContext, std::uint32_t timeoutSeconds)
{
    IoContextPtr const context = getIoContext();
    // A fresh transport per attempt: a TLS session that failed half-way cannot be used again.
    TlsPtr tls;
    SocketPtr socket;
    if (sslContext) {
        tls = std::make_shared<ConnectionTlsStream>(context->getContext(), sslContext);
        socket = SocketPtr(tls, &tls->stream.next_layer());
    } else {
        socket = std::make_shared<Socket>(context->getContext());
    }
    _tls.store(tls);
    _socket.store(socket);

    struct Attempt {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool timerDone = false;
        boost::system::error_code error;
    };
    auto const attempt = std::make_shared<Attempt>();
    auto const timer = std::make_shared<Timer>(context->getContext());
    auto const finish = [attempt, timer](boost::system::error_code const& error) {
        {
            std::lock_guard const lock(attempt->mutex);
            if (attempt->finished)
                return;
            attempt->finished = true;
            attempt->error = error;
        }
        timer->cancel();
        attempt->done.notify_all();
    };
    auto const timerFinished = [attempt] {
        std::lock_guard const lock(attempt->mutex);
        attempt->timerDone = true;
        attempt->done.notify_all();
    };

    // Everything runs on the strand: the time-out closes the socket between two steps of the attempt,
    // never while another thread uses it.
    context->post(_strand, [this, self = shared_from_this(), endpoint, tls, socket, timer, finish, timerFinished,
                            timeoutSeconds] {
        if (timeoutSeconds != 0) {
            timer->expires_after(std::chrono::seconds(timeoutSeconds));
            timer->async_wait(boost::asio::bind_executor(
                _strand, [socket, finish, timerFinished](boost::system::error_code const& error) {
                    if (error != boost::asio::error::operation_aborted) {
                        boost::system::error_code ignored;
                        socket->cancel(ignored);
                        socket->close(ignored);
                        finish(boost::asio::error::timed_out);
                    }
                    timerFinished();
                }));
        } else {
            timerFinished();
        }
        socket->async_connect(
            endpoint, boost::asio::bind_executor(_strand, [this, self, tls, finish](boost::system::error_code const& error) {
                if (error || !tls) {
                    finish(error);
                    return;
                }
                tls->stream.async_handshake(boost::asio::ssl::stream_base::client,
                                            boost::asio::bind_executor(_strand, [tls, finish](
                                                                                    boost::system::error_code const& e) {
                                                finish(e);
                                            }));
            }));
    });

    // Without threads of its own the context runs on a helper thread for as long as the attempt
    // needs it; so it does when the caller is one of its threads, which waits here.
    bool const helper = !context->running() || context->getContext().get_executor().running_in_this_thread();
    std::atomic<bool> stopHelper{false};
    std::thread runner;
    if (helper)
        runner = std::thread([&] {
            while (!stopHelper.load())
                context->run_for(std::chrono::milliseconds(20));
        });
    {
        std::unique_lock lock(attempt->mutex);
        attempt->done.wait(lock, [&] { return attempt->finished && attempt->timerDone; });
    }
    if (helper) {
        stopHelper = true;
        runner.join();
        if (context->stopped() && !context->running())
            context->restart();
    }
    if (attempt->error) {
        boost::system::error_code ignored;
        socket->close(ignored);
    }
    return attempt->error;
}

void Connection::open(SslContextPtr const& sslContext, std::string const& host, std::uint16_t port,
                      std::uint32_t timeoutSeconds)
{
    if (static_cast<bool>(sslContext) != _ssl)
        ThrowException(LogicError(fi18n("The connection was created for %1% and cannot be opened for %2%",
                                        std::string(_ssl ? "TLS" : "plain TCP"),
                                        std::string(sslContext ? "TLS" : "plain TCP")),
                                  "Network", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    IoContextPtr const context = getIoContext();
    if (!context)
        ThrowException(LogicError(fi18n("Cannot open a connection that was closed"), "Network", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    {
        std::lock_guard const lock(_mutex);
        _closing = false;
        _socketClosed = false;
        _transmitQueue.clear();
        _name.clear();
        if (!_timer.load())
            _timer.store(std::make_shared<Timer>(context->getContext()));
    }

    boost::asio::ip::tcp::resolver resolver(context->getContext());
    std::ostringstream portText;
    portText.imbue(std::locale::classic());
    portText << port;
    auto const endpoints = resolver.resolve(host, portText.str(), boost::asio::ip::resolver_base::address_configured);

    boost::system::error_code error = boost::asio::error::host_not_found;
    for (auto it = endpoints.begin(); error && it != endpoints.end(); ++it)
        error = connectOnce(it->endpoint(), sslContext, timeoutSeconds);
    resolver.cancel();

    if (error) {
        _tls.store(nullptr);
        _socket.store(nullptr);
        _timer.store(nullptr);
        _ioContext.store(nullptr);
        ThrowException(IoError(fi18n("Connect failed with error \"%1%\"", error.message()), "Network", error.value()),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    SocketPtr const socket = getSocket();
    socket->set_option(boost::asio::socket_base::keep_alive(true));
    int const fd = socket->native_handle();
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    setNameFromRemote();
}

} // namespace zt::net
