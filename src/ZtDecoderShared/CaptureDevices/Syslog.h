#pragma once

// The listener set of the log event capture device: syslog over UDP, TCP and TLS and
// protocol-buffer log events over TCP and TLS, each for IPv4 and IPv6, all on the device's I/O
// context. Accepted connections and bound datagram sockets are handed to stream reading; every
// socket writes its events through the device's sink. Nothing runs until the device runs its I/O
// context; everything ends with that context.

#include <array>
#include <cstdint>
#include <deque>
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

// Connections whose read buffer still holds input after they wrote one event. The device goes on
// with them itself on its next reads instead of through the I/O context, where each message would
// cost a pass of the event loop (a poll system call). Used on the device's thread only.
class SyslogPending {
public:
    struct Reader {
        virtual ~Reader() = default;
        // Reads on from the buffer: at most one event, then queues itself again or starts a receive.
        virtual void continueRead() = 0;
    };

    void add(std::shared_ptr<Reader> reader) { _readers.push_back(std::move(reader)); }
    bool empty() const { return _readers.empty(); }
    // Runs the oldest waiting reader; false when none waits.
    bool runOne()
    {
        if (_readers.empty())
            return false;
        std::shared_ptr<Reader> const reader = std::move(_readers.front());
        _readers.pop_front();
        reader->continueRead();
        return true;
    }

    // After a stop, listeners close instead of serving a new connection.
    void stopAccepting() { _accepting = false; }
    bool accepting() const { return _accepting; }

private:
    std::deque<std::shared_ptr<Reader>> _readers;
    bool _accepting = true;
};

class Syslog {
public:
    // Ports: syslog UDP and TCP, protocol-buffer TCP, syslog TLS, protocol-buffer TLS. The TLS
    // listeners exist only with a TLS context. verifyMode: 0 none, 1 verify a presented
    // certificate, 3 also require one.
    // Connections with input left after an event wait in `pending`.
    Syslog(boost::asio::io_context& io, PacketDataSink& sink, SyslogPending& pending,
           std::array<std::uint16_t, 4> const& ports, TlsContextPtr const& tlsContext, int verifyMode,
           bool requirePri, bool rfc5424, SyslogLimits const& limits = SyslogLimits());
    ~Syslog();
    Syslog(Syslog const&) = delete;
    Syslog& operator=(Syslog const&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace zt::modules
