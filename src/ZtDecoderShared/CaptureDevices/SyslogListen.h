#pragma once

// The listening side shared by the plain and the TLS listeners: binding, the accept loop with its
// back-off and connection limit, and the hand-over to reading. Heavy (Asio): included by the
// listener sources only.

#include "ZtDecoderShared/CaptureDevices/SyslogSockets.h"

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>

namespace zt::modules::detail {

template <class Protocol>
struct ProtocolName;
template <>
struct ProtocolName<boost::asio::ip::udp> {
    static constexpr char const* value = "UDP";
};
template <>
struct ProtocolName<boost::asio::ip::tcp> {
    static constexpr char const* value = "TCP";
};

template <class Protocol>
std::string anyEndpointText(Protocol const& protocol, std::uint16_t port)
{
    auto const any = protocol == Protocol::v6() ? boost::asio::ip::address(boost::asio::ip::address_v6::any())
                                                : boost::asio::ip::address(boost::asio::ip::address_v4::any());
    return endpointText(any, port);
}

template <class Protocol, class Bindable>
bool bindDefaultPort(Protocol const& protocol, Bindable& bindable, std::uint16_t port)
{
    std::string const where = anyEndpointText(protocol, port);
    Log::log(LogLevel::Info, SYSLOG_MODULE, fi18n("Binding to %1% %2%", ProtocolName<Protocol>::value, where));
    ErrorCode ec;
    bindable.bind(typename Protocol::endpoint(protocol, port), ec);
    if (ec) {
        Log::log(LogLevel::Failure, SYSLOG_MODULE,
                 fi18n("Failed to bind to %1% %2% %3%", ProtocolName<Protocol>::value, where, ec.message()));
        return false;
    }
    return true;
}

// Opens and configures a socket or acceptor; false (logged) when the platform refuses, so that one
// address family the host lacks does not take the other listeners down.
template <class Protocol, class Openable>
bool openForListening(Protocol const& protocol, Openable& openable, std::uint16_t port)
{
    ErrorCode ec;
    openable.open(protocol, ec);
    if (!ec)
        openable.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec && protocol == Protocol::v6())
        openable.set_option(boost::asio::ip::v6_only(true), ec);
    if (ec) {
        Log::log(LogLevel::Failure, SYSLOG_MODULE,
                 fi18n("Failed to open %1% socket for %2%: %3%", ProtocolName<Protocol>::value,
                       anyEndpointText(protocol, port), ec.message()));
        return false;
    }
    return true;
}

// ---- TCP and TLS listening ----

template <class Socket, class Reading>
struct Listener : std::enable_shared_from_this<Listener<Socket, Reading>> {
    Listener(SyslogSocketSharedPtr shared_, boost::asio::io_context& io)
        : shared(std::move(shared_)), acceptor(io), backoff(io), liveCount(std::make_shared<std::size_t>(0))
    {
    }
    SyslogSocketSharedPtr shared;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer backoff;
    std::shared_ptr<std::size_t> liveCount;
    std::uint32_t failedAccepts = 0;
};

template <class Socket, class Reading>
void startAccept(std::shared_ptr<Listener<Socket, Reading>> const& listener,
                 ActiveSocketPtr<Socket> const& socket);

template <class Socket, class Reading>
struct WrapAcceptWithSSLHandshake;

template <class Socket, class Reading>
struct TCPAcceptHandler {
    std::shared_ptr<Listener<Socket, Reading>> listener;
    ActiveSocketPtr<Socket> socket;

    void operator()(ErrorCode const& ec) const
    {
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (ec) {
            // Running out of descriptors is reachable from outside: the port stays, and accepting
            // starts again after a pause that grows to a second while the failure lasts.
            ErrorCode local;
            auto const where = listener->acceptor.local_endpoint(local);
            if (listener->failedAccepts++ == 0) {
                Log::log(LogLevel::Failure, SYSLOG_MODULE,
                         fi18n("Error during TCP accept on endpoint %1% %2%",
                               endpointText(where.address(), where.port()), ec.message()));
            }
            auto const pause = std::chrono::milliseconds(std::min<std::uint32_t>(1000, 50u * listener->failedAccepts));
            listener->backoff.expires_after(pause);
            auto const l = listener;
            auto const s = socket;
            listener->backoff.async_wait([l, s](ErrorCode const& waitError) {
                if (!waitError)
                    startAccept<Socket, Reading>(l, s);
            });
            return;
        }
        if (listener->failedAccepts > 1) {
            Log::log(LogLevel::Info, SYSLOG_MODULE,
                     fi18n("Accepting again after %1% failed accepts.", listener->failedAccepts));
        }
        listener->failedAccepts = 0;
        if (!listener->shared->pending.accepting()) {
            // A stop drains the connections it found; a new one is refused.
            socket->closeConnection();
            ErrorCode ignored;
            listener->acceptor.close(ignored);
            return;
        }
        // The next accept is started before this connection is served.
        startAccept<Socket, Reading>(listener, socket->clone());
        std::uint32_t const limit = listener->shared->limits.maxConnections;
        if (limit != 0 && *listener->liveCount >= limit) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE,
                     fi18n("Log input listener reached its limit of %1% connections, closing connection from %2%.",
                           limit, socket->endpointText()));
            socket->closeConnection();
            return;
        }
        socket->countIn(listener->liveCount);
        WrapAcceptWithSSLHandshake<Socket, Reading>::init_handshake(socket);
    }
};

template <class Socket, class Reading>
void startAccept(std::shared_ptr<Listener<Socket, Reading>> const& listener, ActiveSocketPtr<Socket> const& socket)
{
    listener->acceptor.async_accept(socket->lowest(), socket->endpoint,
                                    TCPAcceptHandler<Socket, Reading>{listener, socket});
}

template <class Reading>
struct WrapAcceptWithSSLHandshake<TcpSocket, Reading> {
    static void init_handshake(ActiveSocketPtr<TcpSocket> const& socket)
    {
        socket->startIdleTimer();
        InitStreamFunction<TcpSocket, Reading>::call(socket);
    }
};

template <class Socket, class Reading>
void startTCPListen(SyslogSocketSharedPtr const& shared, boost::asio::ip::tcp const& protocol, std::uint16_t port)
{
    auto listener = std::make_shared<Listener<Socket, Reading>>(shared, shared->io);
    if (!openForListening(protocol, listener->acceptor, port))
        return;
    if (!bindDefaultPort(protocol, listener->acceptor, port))
        return;
    ErrorCode ec;
    listener->acceptor.listen(128, ec);
    if (ec) {
        Log::log(LogLevel::Failure, SYSLOG_MODULE,
                 fi18n("Failed to bind to %1% %2% %3%", "TCP", anyEndpointText(protocol, port), ec.message()));
        return;
    }
    startAccept<Socket, Reading>(listener, std::make_shared<ActiveSocket<Socket>>(shared));
}

} // namespace zt::modules::detail
