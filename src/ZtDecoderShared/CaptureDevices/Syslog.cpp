#include "ZtDecoderShared/CaptureDevices/Syslog.h"

#include "ZtDecoderShared/CaptureDevices/SyslogSockets.h"
#include "ZtUtils/Crypto/X509Cert.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>

namespace zt::modules {

namespace {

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

struct VerifyCallbackFunc {
    std::weak_ptr<ActiveSocket<TlsSocket>> weak;

    bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const
    {
        auto const socket = weak.lock();
        if (!socket)
            return false;
        if (preverified)
            return true;
        X509_STORE_CTX* const store = context.native_handle();
        int const error = X509_STORE_CTX_get_error(store);
        unsigned long hash = 0;
        try {
            hash = openssl::X509Cert(X509_STORE_CTX_get_current_cert(store)).getSubjectNameHash();
        } catch (std::exception const&) {
        }
        // A certificate that fails verification is refused in every verifying mode: serving it
        // would make the check decorative.
        Log::log(LogLevel::Failure, SYSLOG_MODULE,
                 fi18n("Unable to verify peer certificate on endpoint %1% with hash %2$x due to error %3%",
                       socket->endpointText(), hash, X509_verify_cert_error_string(error)));
        return false;
    }
};

template <class Reading>
struct SSLHandshakeHandler {
    ActiveSocketPtr<TlsSocket> socket;

    void operator()(ErrorCode const& ec) const
    {
        if (ec) {
            Log::log(LogLevel::Failure, SYSLOG_MODULE,
                     fi18n("Failed SSL handshake with endpoint %1%: %2%", socket->endpointText(), ec.message()));
            socket->closeConnection();
            return;
        }
        if ((socket->shared().verifyMode & 1) != 0) {
            X509* const peer = SSL_get1_peer_certificate(socket->socket.native_handle());
            if (!peer) {
                Log::log(LogLevel::Warning, SYSLOG_MODULE,
                         fi18n("SSL peer verification requested, but peer %1% did not present a certificate",
                               socket->endpointText()));
            }
            X509_free(peer);
        }
        socket->startIdleTimer();
        InitStreamFunction<TlsSocket, Reading>::call(socket);
    }
};

template <class Reading>
struct WrapAcceptWithSSLHandshake<TlsSocket, Reading> {
    static void init_handshake(ActiveSocketPtr<TlsSocket> const& socket)
    {
        int const mode = socket->shared().verifyMode;
        socket->socket.set_verify_mode(mode);
        if ((mode & 1) != 0)
            socket->socket.set_verify_callback(VerifyCallbackFunc{socket});
        socket->startHandshakeTimer(socket->shared().limits.handshakeTimeout);
        socket->socket.async_handshake(boost::asio::ssl::stream_base::server, SSLHandshakeHandler<Reading>{socket});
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

// ---- syslog port: UDP and TCP, after the service lookup ----

void initListenOrRecv(SyslogSocketSharedPtr const& shared, boost::asio::ip::udp const& protocol, std::uint16_t port)
{
    auto socket = std::make_shared<ActiveSocket<UdpSocket>>(shared);
    if (!openForListening(protocol, socket->socket, port))
        return;
    if (bindDefaultPort(protocol, socket->socket, port))
        InitStreamFunction<UdpSocket, SyslogProtocol>::call(socket);
}

void initListenOrRecv(SyslogSocketSharedPtr const& shared, boost::asio::ip::tcp const& protocol, std::uint16_t port)
{
    startTCPListen<TcpSocket, SyslogProtocol>(shared, protocol, port);
}

template <class Protocol>
void startServiceResolution(SyslogSocketSharedPtr const& shared, Protocol const& protocol, std::uint16_t port)
{
    if (port != 514) {
        initListenOrRecv(shared, protocol, port);
        return;
    }
    using Resolver = typename Protocol::resolver;
    auto resolver = std::make_shared<Resolver>(shared->io);
    resolver->async_resolve(
        protocol, "", "syslog", Resolver::passive | Resolver::address_configured,
        [shared, protocol, port, resolver](ErrorCode const& ec, typename Resolver::results_type results) {
            std::uint16_t chosen = port;
            if (ec && ec != boost::asio::error::host_not_found && ec != boost::asio::error::service_not_found) {
                Log::log(LogLevel::Failure, SYSLOG_MODULE,
                         fi18n("Error in %1% resolver query: %2%", ProtocolName<Protocol>::value, ec.message()));
                return;
            }
            if (!ec && results.empty()) {
                Log::log(LogLevel::Debug, SYSLOG_MODULE,
                         fi18n("%1% syslog service lookup returned no results", ProtocolName<Protocol>::value));
            } else if (!ec) {
                chosen = results.begin()->endpoint().port();
            }
            initListenOrRecv(shared, protocol, chosen);
        });
}

} // namespace

struct Syslog::Impl {
    Impl(boost::asio::io_context& io, PacketDataSink& sink, std::array<std::uint16_t, 4> const& ports,
         TlsContextPtr const& tlsContext, int verifyMode, bool requirePri, bool rfc5424, SyslogLimits const& limits)
    {
        auto const shared = std::make_shared<SyslogSocketShared const>(SyslogSocketShared{
            io, sink, std::make_shared<SyslogParsers const>(requirePri, rfc5424), tlsContext, verifyMode, limits});
        using boost::asio::ip::tcp;
        using boost::asio::ip::udp;
        startServiceResolution(shared, udp::v4(), ports[0]);
        startServiceResolution(shared, udp::v6(), ports[0]);
        startServiceResolution(shared, tcp::v4(), ports[0]);
        startServiceResolution(shared, tcp::v6(), ports[0]);
        startTCPListen<TcpSocket, ProtobufProtocol>(shared, tcp::v4(), ports[1]);
        startTCPListen<TcpSocket, ProtobufProtocol>(shared, tcp::v6(), ports[1]);
        if (tlsContext) {
            startTCPListen<TlsSocket, SyslogProtocol>(shared, tcp::v4(), ports[2]);
            startTCPListen<TlsSocket, SyslogProtocol>(shared, tcp::v6(), ports[2]);
            startTCPListen<TlsSocket, ProtobufProtocol>(shared, tcp::v4(), ports[3]);
            startTCPListen<TlsSocket, ProtobufProtocol>(shared, tcp::v6(), ports[3]);
        }
    }
};

Syslog::Syslog(boost::asio::io_context& io, PacketDataSink& sink, std::array<std::uint16_t, 4> const& ports,
               TlsContextPtr const& tlsContext, int verifyMode, bool requirePri, bool rfc5424,
               SyslogLimits const& limits)
    : _impl(std::make_unique<Impl>(io, sink, ports, tlsContext, verifyMode, requirePri, rfc5424, limits))
{
}

Syslog::~Syslog() = default;

} // namespace zt::modules
