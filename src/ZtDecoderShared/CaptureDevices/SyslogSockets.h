#pragma once

// The connection objects of the log event input and their read cycles: one template over the
// socket type serves UDP datagram sockets, TCP connections and TLS connections (the TLS kind is
// added by SyslogTlsSockets.h). A connection lives
// in a shared pointer held by its pending operations only, so it goes away when its last handler
// ends. Everything runs on the thread that runs the device's I/O context. Heavy (Asio): included
// by the listener sources only.

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtDecoderShared/CaptureDevices/ProtobufFrameReader.h"
#include "ZtDecoderShared/CaptureDevices/Syslog.h"
#include "ZtDecoderShared/CaptureDevices/SyslogParsers.h"
#include "ZtDecoderShared/CaptureDevices/SyslogStream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

namespace zt::modules {

using UdpSocket = boost::asio::ip::udp::socket;
using TcpSocket = boost::asio::ip::tcp::socket;
using ErrorCode = boost::system::error_code;

template <class Socket>
struct SocketKind;
template <>
struct SocketKind<UdpSocket> {
    using Endpoint = boost::asio::ip::udp::endpoint;
    static constexpr std::size_t READ_SIZE = 65536;
    static constexpr bool DATAGRAM = true;
    static constexpr bool TLS = false;
};
template <>
struct SocketKind<TcpSocket> {
    using Endpoint = boost::asio::ip::tcp::endpoint;
    static constexpr std::size_t READ_SIZE = 16384;
    static constexpr bool DATAGRAM = false;
    static constexpr bool TLS = false;
};

// What every socket of one listener set shares.
struct SyslogSocketShared {
    boost::asio::io_context& io;
    PacketDataSink& sink;
    SyslogPending& pending;
    SyslogParsersPtr parsers;
    TlsContextPtr tlsContext;
    int verifyMode;
    SyslogLimits limits;
};
using SyslogSocketSharedPtr = std::shared_ptr<SyslogSocketShared const>;

template <class Socket>
struct ActiveSocketBase {
    typename SocketKind<Socket>::Endpoint endpoint;
    boost::asio::streambuf buffer;
    PacketDataSink& sink;
    SyslogParsersPtr parsers;
    SyslogProtocolChecker checker;

    explicit ActiveSocketBase(SyslogSocketShared const& shared) : sink(shared.sink), parsers(shared.parsers) {}
};

// A new socket of its kind; the TLS kind (SyslogTlsSockets.h) adds the shared context.
template <class Socket>
Socket makeSocket(SyslogSocketShared const& shared)
{
    return Socket(shared.io);
}

template <class Socket>
class ActiveSocket : public ActiveSocketBase<Socket>,
                     public SyslogPending::Reader,
                     public std::enable_shared_from_this<ActiveSocket<Socket>> {
public:
    using Ptr = std::shared_ptr<ActiveSocket>;
    using Clock = std::chrono::steady_clock;

    explicit ActiveSocket(SyslogSocketSharedPtr shared)
        : ActiveSocketBase<Socket>(*shared), _shared(std::move(shared)), socket(makeSocket<Socket>(*_shared)),
          _timer(_shared->io)
    {
    }
    ~ActiveSocket() override
    {
        if (_liveCount)
            --*_liveCount;
    }

    void continueRead() override;

    Ptr clone() const { return std::make_shared<ActiveSocket>(_shared); }
    SyslogSocketShared const& shared() const { return *_shared; }
    auto& lowest() { return socket.lowest_layer(); }
    bool isOpen() { return lowest().is_open(); }
    std::string endpointText() const { return modules::endpointText(this->endpoint.address(), this->endpoint.port()); }

    // Counts this connection in its listener's open connections until it goes away.
    void countIn(std::shared_ptr<std::size_t> liveCount)
    {
        _liveCount = std::move(liveCount);
        ++*_liveCount;
    }

    // Input arrived: the idle time starts again.
    void touch() { _lastInput = Clock::now(); }

    // Closes the connection after `seconds` (0: never) unless the handshake ends first.
    void startHandshakeTimer(std::uint32_t seconds)
    {
        _handshaking = true;
        armTimer(seconds);
    }
    // Closes the connection once it has been idle for the configured time.
    void startIdleTimer()
    {
        _handshaking = false;
        touch();
        armTimer(_shared->limits.idleTimeout);
    }

    // Ends the connection without waiting for the peer: a TLS close would wait for a peer that
    // may never answer, on the capture thread.
    void closeConnection()
    {
        ErrorCode ec;
        _timer.cancel();
        lowest().shutdown(boost::asio::socket_base::shutdown_both, ec);
        if (ec && ec != boost::asio::error::not_connected) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE,
                     fi18n("Unexpected error on shutdown of syslog connection: '%1%'", ec.message()));
        }
        lowest().close(ec);
        if (ec) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE,
                     fi18n("Unexpected error closing syslog connection: '%1%'", ec.message()));
        }
    }

    ProtobufFrameReader& protobufReader()
    {
        if (!_protobuf)
        {
            std::uint64_t const limit = _shared->limits.maxFrameLength;
            _protobuf = std::make_unique<ProtobufFrameReader>(limit == 0 ? ~std::uint64_t(0) : limit);
        }
        return *_protobuf;
    }

private:
    struct TimerHandler {
        std::weak_ptr<ActiveSocket> weak;
        void operator()(ErrorCode const& ec) const
        {
            Ptr const self = weak.lock();
            if (ec || !self || !self->isOpen())
                return;
            self->onTimer();
        }
    };

    void armTimer(std::uint32_t seconds)
    {
        if (seconds == 0)
            return;
        _timer.expires_after(std::chrono::seconds(seconds));
        _timer.async_wait(TimerHandler{this->weak_from_this()});
    }

    void onTimer()
    {
        if (_handshaking) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE,
                     fi18n("TLS handshake with endpoint %1% did not complete within %2% seconds, closing connection.",
                           endpointText(), _shared->limits.handshakeTimeout));
            closeConnection();
            return;
        }
        auto const idle = std::chrono::seconds(_shared->limits.idleTimeout);
        auto const deadline = _lastInput + idle;
        if (Clock::now() < deadline) {
            _timer.expires_at(deadline);
            _timer.async_wait(TimerHandler{this->weak_from_this()});
            return;
        }
        Log::log(LogLevel::Info, SYSLOG_MODULE,
                 fi18n("Closing log input connection %1% after %2% seconds without input.", endpointText(),
                       _shared->limits.idleTimeout));
        closeConnection();
    }

    SyslogSocketSharedPtr _shared;

public:
    Socket socket;

private:
    boost::asio::steady_timer _timer;
    Clock::time_point _lastInput{};
    bool _handshaking = false;
    std::shared_ptr<std::size_t> _liveCount;
    std::unique_ptr<ProtobufFrameReader> _protobuf;
};

template <class Socket>
using ActiveSocketPtr = typename ActiveSocket<Socket>::Ptr;

// Errors that end a stream without a complaint: the peer's close, a TLS peer that closed without
// its close message, and our own close.
inline bool isQuietEnd(ErrorCode const& ec)
{
    return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated ||
           ec == boost::asio::error::operation_aborted;
}

// ---- syslog reading ----

template <class Socket>
void initRead(ActiveSocketPtr<Socket> const& s);

template <class Socket>
struct StreamReadHandler {
    ActiveSocketPtr<Socket> s;

    void operator()(ErrorCode const& ec, std::size_t n) const;
    void consumeReadBuffer() const;
    bool doRead() const;
};

template <class Socket>
void initRead(ActiveSocketPtr<Socket> const& s)
{
    using Kind = SocketKind<Socket>;
    auto buffers = s->buffer.prepare(Kind::READ_SIZE);
    if constexpr (Kind::DATAGRAM)
        s->socket.async_receive_from(buffers, s->endpoint, StreamReadHandler<Socket>{s});
    else
        s->socket.async_read_some(buffers, StreamReadHandler<Socket>{s});
}

template <class Socket>
void StreamReadHandler<Socket>::operator()(ErrorCode const& ec, std::size_t n) const
{
    using Kind = SocketKind<Socket>;
    if (ec) {
        if constexpr (Kind::DATAGRAM) {
            // A receive error on a datagram socket (a port-unreachable report, a truncated
            // datagram) concerns one datagram: the socket keeps receiving until it is closed.
            if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor ||
                !s->isOpen())
                return;
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Error receiving syslog message on endpoint %1%: %2%", s->endpointText(), ec.message()));
            s->buffer.consume(s->buffer.size());
            initRead<Socket>(s);
        } else if (!isQuietEnd(ec)) {
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Error receiving syslog message on endpoint %1%: %2%", s->endpointText(), ec.message()));
        }
        return;
    }
    s->buffer.commit(n);
    if constexpr (!Kind::DATAGRAM)
        s->touch();
    consumeReadBuffer();
}

template <class Socket>
void StreamReadHandler<Socket>::consumeReadBuffer() const
{
    if (!doRead() || s->buffer.size() == 0) {
        if (s->isOpen())
            initRead<Socket>(s);
        return;
    }
    // One message per run: the device checks its slot between runs and goes on with this
    // connection itself.
    s->shared().pending.add(s);
}

template <class Socket>
void ActiveSocket<Socket>::continueRead()
{
    StreamReadHandler<Socket>{this->shared_from_this()}.consumeReadBuffer();
}

template <class Socket>
bool StreamReadHandler<Socket>::doRead() const
{
    auto const data = s->buffer.data();
    char const* const begin = static_cast<char const*>(data.data());
    SyslogReadStep const step =
        readSyslogMessage(s->sink, *s->parsers, s->checker, s->endpoint.address(), s->endpoint.port(), begin,
                          begin + data.size(), SocketKind<Socket>::DATAGRAM);
    if (step.close) {
        s->closeConnection();
        return false;
    }
    if constexpr (SocketKind<Socket>::DATAGRAM)
        s->buffer.consume(s->buffer.size());
    else
        s->buffer.consume(step.consumed);
    return step.consumed != 0;
}

// ---- protocol-buffer reading ----

template <class Socket>
void initProtobufRead(ActiveSocketPtr<Socket> const& s);

template <class Socket>
struct ProtobufReadHandler {
    ActiveSocketPtr<Socket> s;

    void operator()(ErrorCode const& ec, std::size_t n) const
    {
        ProtobufFrameReader& reader = s->protobufReader();
        if (ec) {
            reportError(reader, ec, n);
            return;
        }
        s->touch();
        switch (reader.commit()) {
        case ProtobufFrameReader::Result::BAD_HEAD:
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Bad header read on protobuf socket on endpoint %1%", s->endpointText()));
            s->closeConnection();
            return;
        case ProtobufFrameReader::Result::TOO_LONG:
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Protobuf message length %2% on endpoint %1% exceeds the limit of %3% bytes, closing "
                           "connection.",
                           s->endpointText(), reader.frameLength(), s->shared().limits.maxFrameLength));
            s->closeConnection();
            return;
        case ProtobufFrameReader::Result::FRAME:
            s->sink.handleLog_Sender(0, reader.frame(), std::time(nullptr), s->endpoint.address(), 0x1200,
                                     PacketDataSink::SenderType::Forwarder());
            break;
        case ProtobufFrameReader::Result::MORE:
            break;
        }
        initProtobufRead<Socket>(s);
    }

private:
    void reportError(ProtobufFrameReader const& reader, ErrorCode const& ec, std::size_t n) const
    {
        switch (reader.state()) {
        case ProtobufFrameReader::State::HEAD:
            if (ec != boost::asio::error::operation_aborted) {
                Log::log(LogLevel::Failure, SYSLOG_MODULE,
                         fi18n("Error on protobuf socket header read on endpoint %1%: %2%", s->endpointText(),
                               ec.message()));
            }
            return;
        case ProtobufFrameReader::State::LENGTH:
            if (!isQuietEnd(ec)) {
                Log::log(LogLevel::Failure, SYSLOG_MODULE,
                         fi18n("Error receiving protobuf message length on endpoint %1%: %2%", s->endpointText(),
                               ec.message()));
            }
            return;
        case ProtobufFrameReader::State::BODY:
        case ProtobufFrameReader::State::SKIP:
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Error receiving protobuf message on endpoint %1% (%3% bytes transferred): %2%",
                           s->endpointText(), ec.message(), reader.bodyReceived() + n));
            return;
        }
    }
};

template <class Socket>
void initProtobufRead(ActiveSocketPtr<Socket> const& s)
{
    ProtobufFrameReader& reader = s->protobufReader();
    boost::asio::async_read(s->socket, boost::asio::buffer(reader.readBuffer(), reader.wanted()),
                            ProtobufReadHandler<Socket>{s});
}

// ---- hand-off from the listeners ----

struct SyslogProtocol {};
struct ProtobufProtocol {};

template <class Socket, class Reading>
struct InitStreamFunction;

template <class Socket>
struct InitStreamFunction<Socket, SyslogProtocol> {
    static void call(ActiveSocketPtr<Socket> const& s) { initRead<Socket>(s); }
};

template <class Socket>
struct InitStreamFunction<Socket, ProtobufProtocol> {
    static void call(ActiveSocketPtr<Socket> const& s) { initProtobufRead<Socket>(s); }
};

} // namespace zt::modules
