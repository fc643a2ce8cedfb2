#pragma once

// The listener set of the log event capture device: syslog over UDP, TCP and TLS and
// protocol-buffer log events over TCP and TLS, each for IPv4 and IPv6, all on the device's I/O
// context. Accepted connections and bound datagram sockets are handed to stream reading; every
// socket writes its events through the device's sink. Nothing runs until the device runs its I/O
// context; everything ends with that context.

#include <array>
#include <cstdint>
#include <memory>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
} // namespace boost::asio

namespace zt::modules {

class PacketDataSink;

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// Bounds on what one peer can hold; 0 means no bound.
struct SyslogLimits {
    std::uint32_t idleTimeout = 3600;            // seconds without input before a connection is closed
    std::uint32_t handshakeTimeout = 60;         // seconds a TLS handshake may take
    std::uint64_t maxFrameLength = 16u << 20;    // largest protocol-buffer frame announced
    std::uint32_t maxConnections = 4096;         // open connections per listener
};

class Syslog {
public:
    // Ports: syslog UDP and TCP, protocol-buffer TCP, syslog TLS, protocol-buffer TLS. The TLS
    // listeners exist only with a TLS context. verifyMode: 0 none, 1 verify a presented
    // certificate, 3 also require one.
    Syslog(boost::asio::io_context& io, PacketDataSink& sink, std::array<std::uint16_t, 4> const& ports,
           TlsContextPtr const& tlsContext, int verifyMode, bool requirePri, bool rfc5424,
           SyslogLimits const& limits = SyslogLimits());
    ~Syslog();
    Syslog(Syslog const&) = delete;
    Syslog& operator=(Syslog const&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace zt::modules
