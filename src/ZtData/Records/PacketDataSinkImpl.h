#pragma once

// The classification of raw log lines, a template over the line's iterator type; include only where
// handleRawLog is instantiated. It takes the grammars' declarations only: their parses are
// instantiated in the grammar units for text in memory and socket buffers.

#include "ZtData/Lumivane/Ranges.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Grammar/SyslogGrammar.h"

namespace zt::modules {

namespace detail {

inline PacketDataSink::Address addressOf(unsigned ipv4)
{
    return boost::asio::ip::address_v4(ipv4);
}

inline PacketDataSink::Address addressOf(Ip6Val128 const& v)
{
    boost::asio::ip::address_v6::bytes_type b;
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(v.high >> (56 - 8 * i));
        b[8 + i] = static_cast<unsigned char>(v.low >> (56 - 8 * i));
    }
    return boost::asio::ip::address_v6(b);
}

inline boost::iterator_range<char const*> rangeOf(std::string_view text)
{
    return boost::iterator_range<char const*>(text.data(), text.data() + text.size());
}

// Writes a parsed forwarded header: an address value as kind 4, a host name text as kind 5.
template <class Iterator, class MapRange>
struct LumivaneMessageVisitor {
    using result_type = void;
    using Range = boost::iterator_range<Iterator>;

    PacketDataSink& sink;
    MapRange const& mapRange;
    uint32_t priority;
    std::string_view message;
    time_t time;
    std::string_view lcCid;
    std::string_view deviceType;
    PacketDataSink::ResolvedAddress const& resolved;
    PacketDataSink::Address const& sender;

    void operator()(unsigned ipv4) const { addr(addressOf(ipv4)); }
    void operator()(Ip6Val128 const& ipv6) const { addr(addressOf(ipv6)); }
    void operator()(Range const& host) const
    {
        sink.handleLog_LumivaneHost(priority, message, time, mapRange(host), lcCid, deviceType, resolved, sender, 0);
    }

private:
    void addr(PacketDataSink::Address const& device) const
    {
        sink.handleLog_LumivaneAddr(priority, message, time, device, lcCid, deviceType, resolved, sender, 0);
    }
};

} // namespace detail

template <class Iterator, class MapRange, class LumivaneGrammar, class Lite5424Grammar, class PriGrammar>
SyslogProtocolType PacketDataSink::handleRawLog(Address const& sender, MapRange const& mapRange, Iterator first,
                                                Iterator last, LumivaneGrammar const& lumivaneParser,
                                                Lite5424Grammar const& parse5424, PriGrammar const& parse3164,
                                                bool requirePriority, bool try5424, time_t time)
{
    using Range = boost::iterator_range<Iterator>;
    uint32_t priority = DEFAULT_PRIORITY;
    if (first == last) {
        handleLog_Sender(priority, std::string_view(), time, sender, 0, SenderType::Device());
        return SyslogProtocolType::UNKNOWN;
    }
    if (*first == '[') {
        typename LumivaneMessage<Iterator>::Type header;
        Iterator it = first;
        if (parseWith(it, last, lumivaneParser, header)) {
            ResolvedAddress resolved;
            if (unsigned const* v4 = boost::get<unsigned>(&header.resolvedAddress))
                resolved = *v4;
            else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&header.resolvedAddress))
                resolved = *v6;
            else
                resolved = detail::rangeOf(mapRange(boost::get<Range>(header.resolvedAddress)));
            // The header's time is in milliseconds; the time argument is not used.
            time_t const eventTime = static_cast<time_t>(header.time / 1000);
            detail::LumivaneMessageVisitor<Iterator, MapRange> const visitor{
                *this, mapRange, priority, mapRange(header.body), eventTime, mapRange(header.lcCid),
                mapRange(header.deviceType), resolved, sender};
            boost::apply_visitor(visitor, header.deviceAddress);
            return SyslogProtocolType::FORWARDED_SYSLOG;
        }
    }
    Iterator rest = first;
    bool parsed = false;
    if (*first == '<') {
        if (try5424) {
            rfc5424::LiteType<Iterator> lite;
            Iterator it = first;
            if (parseWith(it, last, parse5424, lite) && lite.hasZtData()) {
                std::size_t const headerLength = lite.getHeaderLen(Range(first, last));
                handleLog_5424(lite.getPrival(), mapRange(Range(first, last)), time, sender, 0x800, headerLength);
                return lite.hasZtContext() ? SyslogProtocolType::FORWARDED_SYSLOG : SyslogProtocolType::SYSLOG;
            }
        }
        unsigned value = 0;
        Iterator it = first;
        if (parseWith(it, last, parse3164, value)) {
            priority = value;
            rest = it;
            parsed = true;
        }
    }
    if (parsed || !requirePriority) {
        std::string_view const text = mapRange(Range(rest, last));
        lumivane::CharRange r(text.data(), text.data() + text.size());
        lumivane::Ranges::trimLeft(r);
        handleLog_Sender(priority, std::string_view(r.begin(), r.size()), time, sender, 0, SenderType::Device());
        return SyslogProtocolType::SYSLOG;
    }
    return SyslogProtocolType::UNKNOWN;
}

} // namespace zt::modules
