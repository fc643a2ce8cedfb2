#pragma once

// One framed TCP connection of the native management protocol, for accepted clients and for links
// the service opens. Frames are read one at a time and handed to the owner's handler; writes are
// queued as frames and written one at a time, each as one gather write of header and body. Every
// handler of a connection runs on its strand.

#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/TrustPeerList.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace zt::net {

// A write refused because the transmit queue stayed full (code 137).
class ConnectionTransmitError : public Exception {
public:
    ConnectionTransmitError(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

class Connection;
struct ConnectionTlsStream;

// The certificate a client presents to a service, and its key (the certificate file when empty).
struct LocalCertificate {
    std::string certificateFile;
    std::string keyFile;
};

// The TLS library's text for a TLS error, the system's text for any other.
std::string sslErrorText(boost::system::error_code const& error);

using ConnectionPtr = std::shared_ptr<Connection>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr std::uint32_t PROTOCOL_VERSION = 98;
    // A single-message writer waits while more frames than this are queued.
    static constexpr std::size_t MAX_QUEUED_FRAMES = 0xC000;
    static constexpr int MAX_WRITE_ATTEMPTS = 1000;
    static constexpr std::size_t MAX_POOLED_RECORDS = 50;
    static constexpr std::size_t MAX_POOLED_CAPACITY = 98302;
    // Error value given to the completion of a write refused by a full queue.
    static constexpr int TRANSMIT_QUEUE_FULL = 137;

    using Socket = boost::asio::ip::tcp::socket;
    using SocketPtr = std::shared_ptr<Socket>;
    using Timer = boost::asio::steady_timer;
    using TimerPtr = std::shared_ptr<Timer>;
    using MessageIterator = std::vector<Message>::iterator;
    // (error, first, last) -> (addedWork, handlerWantsRetry).
    using MessageHandler =
        std::function<std::pair<bool, bool>(boost::system::error_code const&, MessageIterator, MessageIterator)>;
    using CompletionFunction = std::function<void(boost::system::error_code const&, std::size_t)>;
    using SslContextPtr = std::shared_ptr<boost::asio::ssl::context>;
    using HandshakeHandler = std::function<void(boost::system::error_code const&)>;

    struct Stats {
        std::uint64_t compressedBytesReceived = 0;
        std::uint64_t uncompressedBytesReceived = 0;
        std::uint64_t compressedBytesSent = 0;
        std::uint64_t uncompressedBytesSent = 0;
        std::uint64_t messagesSent = 0;
        std::uint64_t messagesReceived = 0;
        std::uint32_t maxMessageSent = 0;
        std::uint32_t maxMessageReceived = 0;
        boost::posix_time::ptime lastReceived;
        boost::posix_time::ptime lastSent;
        bool trusted = false;

        Stats& operator+=(Stats const& other);
        boost::posix_time::ptime getLastActivityTime() const;
        std::string getLastActivityTimeString() const;
    };

    // The error category of TRANSMIT_QUEUE_FULL.
    static boost::system::error_category const& category();

    // The TLS context of a link this service opens to another: verify mode 0 accepts any peer,
    // 1 verifies it against the CA directory (one file in it is read as a bundle; otherwise the
    // directory is looked up by hashed names). With a certificate path, the certificate and key are
    // presented to the peer.
    static SslContextPtr createSslContext(std::string const& caDirectory, LocalCertificate const& local,
                                          int verifyMode);

    static ConnectionPtr create(IoContextPtr const& context);
    // A TLS connection: the socket is the lower layer of a TLS stream over the context.
    static ConnectionPtr create(IoContextPtr const& context, SslContextPtr const& sslContext,
                                TrustPeerListPtr trustedPeers);
    explicit Connection(IoContextPtr const& context);
    Connection(IoContextPtr const& context, SslContextPtr const& sslContext, TrustPeerListPtr trustedPeers);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // TLS. The server handshake runs on the strand; the handler is called there with its result,
    // and never when there is no TLS stream or closing began first. A client certificate is asked
    // for, never required, and no chain problem fails the handshake: trust is decided afterwards.
    bool isSsl() const { return _ssl; }
    void asyncHandshake(HandshakeHandler handler);
    bool hasPeerCertificate() const;
    // Trusted exactly when the peer's certificate is one of the trusted peer list.
    void checkPeerTrust();

    // Reading.
    void asyncRead(MessageHandler handler, bool keepAlive = true);
    // Blocking read of one frame; the header is checked before any body byte is read.
    void syncRead(Message& message);

    // Writing. Each completion is called exactly once: after its frame was written, or with an
    // error when the frame is dropped (close, failure, no socket, queue full).
    std::size_t asyncWrite(Message const& message, CompletionFunction const& completion);
    // The same without waiting: false (nothing queued, completion not called) when the queue is full.
    bool tryAsyncWrite(Message const& message, CompletionFunction const& completion);
    // For a reply that was dropped because the transmit queue is full: the client is told once
    // (code 137) that its requests are being dropped, as a blocked writer would tell it.
    void noticeFullQueue(Message const& request);
    template <class Iterator>
    std::size_t asyncWrite(Iterator first, Iterator last, std::size_t count, CompletionFunction const& completion);

    void setCompression(std::uint32_t bytes) { _codec.setCompression(bytes); }
    std::uint32_t getCompression() const { return _codec.getCompression(); }
    void setCompressionLevel(int level) { _codec.setCompressionLevel(level < 1 ? 0 : std::min(level, 9)); }
    int getCompressionLevel() const { return _codec.getCompressionLevel(); }
    void setCrc(std::uint32_t bytes) { _codec.setCrc(bytes); }
    void setClientProtocolVersion(std::uint32_t version);
    // Bounds on received frames (lowered until a client has logged in).
    void setMaxBodySize(std::uint32_t bytes) { _codec.setMaxBodySize(bytes); }
    void setMaxInflatedSize(std::uint32_t bytes) { _codec.setMaxInflatedSize(bytes); }

    Stats getStats() const;
    std::string toString() const;
    std::string getLastError() const;
    std::size_t queuedFrames() const;
    std::size_t pooledRecords() const;
    // Whether a record of that body capacity goes back to a pool that holds `pooled` records.
    static bool keepInPool(std::size_t pooled, std::size_t capacity);

    SocketPtr getSocket() const { return _socket.load(); }
    TimerPtr getTimer() const { return _timer.load(); }
    IoContextPtr getIoContext() const { return _ioContext.load(); }
    IoContext::Strand& getStrand() { return _strand; }

    void setNameFromRemote();
    void setNoDelay(bool on);
    void setKeepAlive(bool on);
    // Endpoints of the connected socket; 0.0.0.0 port 0 once it is closed or gone.
    boost::asio::ip::tcp::endpoint getRemoteEndpoint() const;
    boost::asio::ip::tcp::endpoint getLocalEndpoint() const;
    boost::asio::ip::address getRemoteIP() const { return getRemoteEndpoint().address(); }
    boost::asio::ip::address getLocalIP() const { return getLocalEndpoint().address(); }

    // Connects a fresh connection to a service, blocking the caller: each resolved address in turn,
    // each attempt (connect and, with a TLS context, the client handshake) bounded by the time-out
    // in seconds (0: none). The context must match how the connection was created. Throws IoError
    // ("Network", the last error's value) when no address connects.
    void open(SslContextPtr const& sslContext, std::string const& host, std::uint16_t port,
              std::uint32_t timeoutSeconds);

    // Close from any thread: cancel now, close later on the strand.
    void closeSafe();
    void close() { closeInternal(false); }

    static std::uint32_t getConnectionCount();

private:
    struct TransmitData {
        std::uint16_t messageCount = 1;
        std::string body;
        CompletionFunction completion;
    };
    using TransmitPtr = std::shared_ptr<TransmitData>;
    using Drained = std::vector<std::pair<TransmitPtr, boost::system::error_code>>;

    bool shouldLog();
    void handleReadMsgHeader(boost::system::error_code const& error, MessageHandler const& handler,
                             SocketPtr const& socket);
    void handleReadMsgData(boost::system::error_code const& error, MessageHandler const& handler);
    void handleReadMsgRetry(ConnectionPtr const& self, MessageIterator first, MessageIterator last,
                            MessageHandler const& handler);
    void deliverError(MessageHandler const& handler, boost::system::error_code const& error);
    void processIncoming(MessageHeader& header, std::string& body);
    void processOutgoing(MessageHeader& header, std::string& body);

    TransmitPtr takeRecord(CompletionFunction const& completion);
    void encode(Message const& message, TransmitData& record, std::uint32_t version);
    // Appends under the caller's lock and posts the writer when the queue was empty. Once closing
    // began the record is refused instead: the lock is released and its completion called.
    std::size_t append(std::unique_lock<std::mutex>& lock, TransmitPtr record);
    void postTransmit();
    void transmitData();
    void transmitComplete(boost::system::error_code const& error, std::size_t bytes, TransmitPtr const& sent);
    // Empties the queue (the caller holds the lock); the completions are called later, unlocked.
    void drainQueue(Drained& drained, boost::system::error_code const& error);
    static void complete(Drained& drained);
    void recycle(TransmitPtr record);
    void fail(std::string const& text);
    // One connect attempt (and client handshake) on the strand, raced against the time-out.
    boost::system::error_code connectOnce(boost::asio::ip::tcp::endpoint const& endpoint, SslContextPtr const& sslContext,
                                          std::uint32_t timeoutSeconds);
    void closeInternal(bool fromDestructor);

    void finishWork();

    mutable std::mutex _mutex;
    std::atomic<SocketPtr> _socket;
    // The TLS stream of a TLS connection (dropped with the socket); _socket then points into it.
    std::atomic<std::shared_ptr<ConnectionTlsStream>> _tls;
    bool const _ssl = false;
    TrustPeerListPtr const _trustedPeers;
    std::atomic<TimerPtr> _timer;
    std::deque<TransmitPtr> _transmitQueue;
    mutable std::mutex _transmitPoolMutex;
    std::vector<TransmitPtr> _transmitPool;
    std::atomic<IoContextPtr> _ioContext;
    std::weak_ptr<IoContext> _ioContextWeak;
    std::string _lastError;
    std::atomic<std::uint32_t> _lastLogTick{0};
    std::uint32_t _clientProtocolVersion = PROTOCOL_VERSION;
    std::string _name;
    bool _closing = false;
    // A full queue was told to the client (code 137); until it drains, further writes that find it
    // full fail at once without another notice or wait.
    bool _transmitRefused = false;
    bool _socketClosed = false;
    unsigned char _sendHeader[MessageHeader::SIZE] = {};
    unsigned char _receiveHeader[MessageHeader::SIZE] = {};
    std::string _receiveBody;
    std::vector<Message> _receivedMessages;
    Stats _stats;
    FrameCodec _codec;
    IoContext::Strand _strand;
};

template <class Iterator>
std::size_t Connection::asyncWrite(Iterator first, Iterator last, std::size_t count, CompletionFunction const& completion)
{
    std::size_t queued = 0;
    // A group never waits, and never grows the queue past its bound: the caller closes a connection
    // whose client does not read.
    std::size_t const records = (count + FrameCodec::MAX_MESSAGES_PER_FRAME - 1) / FrameCodec::MAX_MESSAGES_PER_FRAME;
    if (queuedFrames() + records > MAX_QUEUED_FRAMES)
        ThrowException(ConnectionTransmitError(fi18n("Cannot add to transmit queue, too many records queued: %1%",
                                                     queuedFrames()),
                                               "Network", TRANSMIT_QUEUE_FULL),
                       __PRETTY_FUNCTION__, __LINE__);
    while (first != last) {
        TransmitPtr record = takeRecord(completion);
        StringStream stream;
        stream.swap(record->body);
        OutputArchive out(stream, PROTOCOL_VERSION);
        std::size_t held = 0;
        for (; first != last && held < FrameCodec::MAX_MESSAGES_PER_FRAME; ++first, ++held)
            const_cast<Message&>(static_cast<Message const&>(*first)).serialize(out, PROTOCOL_VERSION);
        stream.swap(record->body);
        record->messageCount = static_cast<std::uint16_t>(held);
        std::unique_lock lock(_mutex);
        queued = append(lock, std::move(record));
    }
    return queued;
}

} // namespace zt::net
