#pragma once

// The header recognisers every syslog socket shares: the RFC 3164 priority, the forwarded
// (bracketed) header and the lite RFC 5424 line, with the two options that decide how a line
// without a priority and an RFC 5424 line are stored. Built once per listener set, read-only after.

#include "ZtData/Records/PacketDataSink.h"

#include <boost/asio/ip/address.hpp>

#include <ctime>
#include <memory>

namespace zt {

class SyslogParsers {
public:
    SyslogParsers(bool requirePri, bool rfc5424);
    ~SyslogParsers();
    SyslogParsers(SyslogParsers const&) = delete;
    SyslogParsers& operator=(SyslogParsers const&) = delete;

    bool requirePri() const { return _requirePri; }
    bool rfc5424() const { return _rfc5424; }

    // Classifies one framed message [first, last) and writes its log event through the sink
    // (time 0: now). With `spaceTransform` (datagrams) NUL, LF and CR become spaces in every
    // copied text. Returns the message's protocol type; UNKNOWN when nothing was written.
    SyslogProtocolType handleRawLog(modules::PacketDataSink& sink, boost::asio::ip::address const& sender,
                                    char const* first, char const* last, bool spaceTransform, time_t time = 0) const;

private:
    struct Grammars;
    bool _requirePri;
    bool _rfc5424;
    std::unique_ptr<Grammars const> _grammars;
};

using SyslogParsersPtr = std::shared_ptr<SyslogParsers const>;

} // namespace zt
