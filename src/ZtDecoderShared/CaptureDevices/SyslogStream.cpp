#include "ZtDecoderShared/CaptureDevices/SyslogStream.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtDecoderShared/CaptureDevices/SyslogParsers.h"

#include <algorithm>
#include <cstring>

namespace zt::modules {

char const* const SYSLOG_MODULE = "SYSLOG";

namespace {

bool isSyslog(SyslogProtocolType t)
{
    return t == SyslogProtocolType::SYSLOG || t == SyslogProtocolType::FORWARDED_SYSLOG;
}

bool isOverLongTail(SyslogProtocolType t)
{
    return t == SyslogProtocolType::LENGTH_PREFIXED_SYSLOG || t == SyslogProtocolType::UNKNOWN;
}

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal count that fits 32 bits followed by one white-space character. Returns the position
// after that character, or null when the bytes are no such count; `complete` is false while the
// buffer ends inside what may still become one.
char const* parseOctetCount(char const* begin, char const* end, std::uint32_t& count, bool& complete)
{
    std::uint64_t value = 0;
    char const* p = begin;
    complete = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + std::uint64_t(*p - '0');
        if (value > 0xFFFFFFFFull) {
            complete = true;
            return nullptr;
        }
    }
    if (p == end)
        return nullptr;
    complete = true;
    if (!isWhite(*p))
        return nullptr;
    count = static_cast<std::uint32_t>(value);
    return p + 1;
}

} // namespace

bool SyslogProtocolChecker::recordType(SyslogProtocolType messageType, bool overLong)
{
    switch (type) {
    case SyslogProtocolType::UNDEFINED:
        if (messageType != SyslogProtocolType::UNKNOWN)
            type = messageType;
        if (overLong && isSyslog(messageType))
            overLongCount = 1;
        return type == messageType;
    case SyslogProtocolType::SYSLOG:
    case SyslogProtocolType::FORWARDED_SYSLOG: {
        bool const afterOverLong = overLongCount != 0;
        if (overLong && isOverLongTail(messageType))
            ++overLongCount;
        else if (overLong && isSyslog(messageType))
            overLongCount = 1;
        else
            overLongCount = 0;
        if (overLong && overLongCount > 3) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE, fi18n("Encountered too many over-long messages."));
            return false;
        }
        return isSyslog(messageType) || (isOverLongTail(messageType) && afterOverLong);
    }
    default:
        return type == messageType;
    }
}

bool SyslogProtocolChecker::tryLenPrefixed() const
{
    return type == SyslogProtocolType::UNDEFINED || type == SyslogProtocolType::LENGTH_PREFIXED_SYSLOG;
}

char const* SyslogProtocolChecker::toString() const
{
    return zt::toString(type).c_str();
}

SyslogFrame frameSyslogStream(char const* begin, char const* end, bool tryLenPrefixed)
{
    SyslogFrame frame;
    frame.messageBegin = frame.messageEnd = begin;
    std::size_t const buffered = std::size_t(end - begin);
    if (buffered == 0)
        return frame;
    if (tryLenPrefixed && *begin >= '1' && *begin <= '9') {
        std::uint32_t count = 0;
        bool complete = false;
        char const* const body = parseOctetCount(begin, end, count, complete);
        if (body) {
            frame.countParsed = true;
            if (std::size_t(end - body) >= count) {
                frame.messageBegin = body;
                frame.messageEnd = body + count;
                frame.consumed = std::uint64_t(body - begin) + count;
                frame.lengthPrefixed = true;
            } else if (count > SYSLOG_MAX_MESSAGE) {
                frame.complaint = SyslogFrame::Complaint::OVERLONG_TAG;
            }
        } else if (buffered > 5) {
            frame.complaint = SyslogFrame::Complaint::BAD_TAG;
        }
    } else {
        char const* const lf = static_cast<char const*>(std::memchr(begin, '\n', buffered));
        if (lf) {
            frame.messageEnd = lf;
            frame.consumed = std::uint64_t(lf - begin) + 1;
        } else if (buffered > SYSLOG_MAX_MESSAGE) {
            frame.complaint = SyslogFrame::Complaint::OVERLONG_MESSAGE;
            frame.messageEnd = begin + SYSLOG_MAX_MESSAGE;
            frame.overLong = true;
        }
    }
    if (frame.complaint != SyslogFrame::Complaint::NONE)
        frame.consumed = buffered;
    return frame;
}

std::string endpointText(boost::asio::ip::address const& address, std::uint16_t port)
{
    std::string const text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

std::string truncateRange(char const* begin, char const* end)
{
    return std::string(begin, std::min<std::size_t>(100, std::size_t(end - begin)));
}

namespace {

void complain(SyslogFrame const& frame, std::string const& endpoint, char const* begin, char const* end)
{
    std::string const text = truncateRange(begin, end);
    switch (frame.complaint) {
    case SyslogFrame::Complaint::OVERLONG_TAG:
        Log::log(LogLevel::Warning, SYSLOG_MODULE,
                 fi18n("Over-long syslog MSG-LEN tag from %1% received on syslog receiver: %2%", endpoint, text));
        break;
    case SyslogFrame::Complaint::BAD_TAG:
        Log::log(LogLevel::Warning, SYSLOG_MODULE,
                 fi18n("Unidentified syslog MSG-LEN tag from %1% received on syslog receiver: '%2%'", endpoint, text));
        break;
    case SyslogFrame::Complaint::OVERLONG_MESSAGE:
        Log::log(LogLevel::Warning, SYSLOG_MODULE,
                 fi18n("Over-long message detected from %1% received on syslog receiver: %2%", endpoint, text));
        break;
    case SyslogFrame::Complaint::NONE:
        break;
    }
}

// False when the connection must be closed; the sink is emptied then (the event just written, if
// any, goes with the connection).
template <class Named>
bool checkProtocolType(PacketDataSink& sink, SyslogProtocolChecker& checker, Named const& endpoint,
                       SyslogProtocolType messageType, bool overLong)
{
    if (checker.recordType(messageType, overLong))
        return true;
    Log::log(LogLevel::Warning, SYSLOG_MODULE,
             fi18n("Unexpected protocol change on syslog connection %1% from '%2%' to '%3%', closing connection.",
                   endpoint(), checker.toString(), zt::toString(messageType)));
    sink.clearCurrentPacketData();
    return false;
}

} // namespace

SyslogReadStep readSyslogMessage(PacketDataSink& sink, SyslogParsers const& parsers, SyslogProtocolChecker& checker,
                                 boost::asio::ip::address const& remote, std::uint16_t remotePort, char const* begin,
                                 char const* end, bool datagram)
{
    std::string endpoint;
    auto const named = [&]() -> std::string const& {
        if (endpoint.empty())
            endpoint = endpointText(remote, remotePort);
        return endpoint;
    };
    SyslogReadStep step;
    SyslogFrame frame;
    if (datagram) {
        frame.messageBegin = begin;
        frame.messageEnd = end;
        frame.consumed = std::uint64_t(end - begin);
    } else {
        frame = frameSyslogStream(begin, end, checker.tryLenPrefixed());
        if (frame.countParsed &&
            !checkProtocolType(sink, checker, named, SyslogProtocolType::LENGTH_PREFIXED_SYSLOG, false)) {
            step.close = true;
            return step;
        }
        if (frame.complaint != SyslogFrame::Complaint::NONE)
            complain(frame, named(), begin, end);
    }
    if (frame.hasMessage()) {
        SyslogProtocolType const type =
            parsers.handleRawLog(sink, remote, frame.messageBegin, frame.messageEnd, datagram);
        if (type == SyslogProtocolType::UNKNOWN) {
            Log::log(LogLevel::Warning, SYSLOG_MODULE,
                     fi18n("Unidentified content received on syslog connection %1%: '%2%'", named(),
                           truncateRange(frame.messageBegin, frame.messageEnd)));
        }
        // An octet-counted frame has shown the connection's framing already; a forwarded message
        // inside one is as welcome as a plain one.
        bool const framed = frame.lengthPrefixed &&
                            (type == SyslogProtocolType::SYSLOG || type == SyslogProtocolType::FORWARDED_SYSLOG);
        if (!datagram && !framed && !checkProtocolType(sink, checker, named, type, frame.overLong)) {
            step.close = true;
            return step;
        }
    }
    step.consumed = frame.consumed;
    return step;
}

} // namespace zt::modules
