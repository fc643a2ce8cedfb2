#pragma once

// Syslog stream reading without sockets: the per-connection protocol state, the framing of a
// stream (octet counting or newlines) and the step that takes one message off a connection's
// buffered bytes and has it written. The socket side (SyslogSockets.h) feeds it the bytes it
// received; the fuzz target feeds it any bytes.

#include "ZtData/Records/PacketDataSink.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace zt {

class SyslogParsers;

namespace modules {

extern char const* const SYSLOG_MODULE; // "SYSLOG"

// Longest message of a stream: a frame or line above it is cut or refused.
constexpr std::size_t SYSLOG_MAX_MESSAGE = 65536;

// The protocol of one connection: set by its first recognised message, then held.
struct SyslogProtocolChecker {
    SyslogProtocolType type = SyslogProtocolType::UNDEFINED;
    std::uint32_t overLongCount = 0;

    // Records a message's type; false when the connection must be closed.
    bool recordType(SyslogProtocolType messageType, bool overLong);
    // Octet counting is tried until the connection has shown another framing.
    bool tryLenPrefixed() const;
    char const* toString() const;
};

// One framing step over the buffered bytes [begin, end).
struct SyslogFrame {
    enum class Complaint { NONE, OVERLONG_TAG, BAD_TAG, OVERLONG_MESSAGE };

    char const* messageBegin = nullptr; // empty when no complete message is buffered
    char const* messageEnd = nullptr;
    std::uint64_t consumed = 0;
    bool lengthPrefixed = false; // cut by octet counting
    bool overLong = false;       // cut at the size limit
    bool countParsed = false;    // an octet count was read (the connection must accept that framing)
    Complaint complaint = Complaint::NONE;

    bool hasMessage() const { return messageBegin != messageEnd; }
};

SyslogFrame frameSyslogStream(char const* begin, char const* end, bool tryLenPrefixed);

// At most the first 100 characters, for log lines.
std::string truncateRange(char const* begin, char const* end);

// What one read step did with a connection's buffered bytes.
struct SyslogReadStep {
    std::uint64_t consumed = 0; // bytes to remove from the front of the buffer
    bool close = false;         // the protocol check failed: close the connection (the sink was emptied)
};

// An endpoint as log lines show it: address and port joined by a colon, IPv6 in brackets.
std::string endpointText(boost::asio::ip::address const& address, std::uint16_t port);

// Takes at most one message off [begin, end) and writes it through the sink. A datagram is one whole message and is never checked against the connection's
// protocol.
SyslogReadStep readSyslogMessage(PacketDataSink& sink, SyslogParsers const& parsers, SyslogProtocolChecker& checker,
                                 boost::asio::ip::address const& remote, std::uint16_t remotePort, char const* begin,
                                 char const* end, bool datagram);

} // namespace modules
} // namespace zt
