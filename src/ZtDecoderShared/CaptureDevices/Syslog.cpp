#include "ZtDecoderShared/CaptureDevices/Syslog.h"

#include "ZtDecoderShared/CaptureDevices/SyslogListen.h"

namespace zt::modules {

namespace detail {

// Defined with the TLS socket kind, which only the TLS listeners need.
void startTlsListeners(SyslogSocketSharedPtr const& shared, std::uint16_t syslogPort, std::uint16_t protobufPort);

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

} // namespace detail

struct Syslog::Impl {
    Impl(boost::asio::io_context& io, PacketDataSink& sink, SyslogPending& pending,
         std::array<std::uint16_t, 4> const& ports, TlsContextPtr const& tlsContext, int verifyMode, bool requirePri,
         bool rfc5424, SyslogLimits const& limits)
    {
        auto const shared = std::make_shared<SyslogSocketShared const>(SyslogSocketShared{
            io, sink, pending, std::make_shared<SyslogParsers const>(requirePri, rfc5424), tlsContext, verifyMode, limits});
        using boost::asio::ip::tcp;
        using boost::asio::ip::udp;
        detail::startServiceResolution(shared, udp::v4(), ports[0]);
        detail::startServiceResolution(shared, udp::v6(), ports[0]);
        detail::startServiceResolution(shared, tcp::v4(), ports[0]);
        detail::startServiceResolution(shared, tcp::v6(), ports[0]);
        detail::startTCPListen<TcpSocket, ProtobufProtocol>(shared, tcp::v4(), ports[1]);
        detail::startTCPListen<TcpSocket, ProtobufProtocol>(shared, tcp::v6(), ports[1]);
        if (tlsContext)
            detail::startTlsListeners(shared, ports[2], ports[3]);
    }
};

Syslog::Syslog(boost::asio::io_context& io, PacketDataSink& sink, SyslogPending& pending,
               std::array<std::uint16_t, 4> const& ports, TlsContextPtr const& tlsContext, int verifyMode,
               bool requirePri, bool rfc5424, SyslogLimits const& limits)
    : _impl(std::make_unique<Impl>(io, sink, pending, ports, tlsContext, verifyMode, requirePri, rfc5424, limits))
{
}

Syslog::~Syslog() = default;

} // namespace zt::modules
