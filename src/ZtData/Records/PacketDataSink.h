#pragma once

// Turns one raw log line into one log event record inside a packet: classifies the line (empty,
// forwarded header, RFC 5424 with product structured data, RFC 3164 priority, plain text) and
// writes header, meta block, message and trailing meta into its own 64 KiB buffer, which the
// packet then refers to. Used by one thread at a time. The classification template
// (handleRawLog) is defined in PacketDataSinkImpl.h; include that only where it is instantiated.

#include "ZtData/Records/LogEvent.h"
#include "ZtUtils/Values/IPGrammarTypes.h"

#include <boost/asio/ip/address.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/variant.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>

namespace zt {

class PacketData;

enum class SyslogProtocolType : int {
    SYSLOG = 0,
    LENGTH_PREFIXED_SYSLOG = 1,
    FORWARDED_SYSLOG = 2,
    PROTOBUF = 3,
    UNKNOWN = 4,
    UNDEFINED = 5,
};
std::string const& toString(SyslogProtocolType type);

namespace modules {

class PacketDataSink {
public:
    struct SenderType {
        struct Device {};
        struct Forwarder {};
    };
    using Address = boost::asio::ip::address;
    // A resolved address of a forwarded header: IPv4 value, IPv6 value or host name text. The
    // IPv4 value 0 (the default) stands for none.
    using ResolvedAddress = boost::variant<unsigned, Ip6Val128, boost::iterator_range<char const*>>;
    static constexpr uint32_t DEFAULT_PRIORITY = 13;

    // Writes the trailing meta items of a record from a cursor up to the end of the record's
    // room; applied to a resolved address. Every iterator instance writes the same bytes.
    template <class Iterator>
    class TrailingMetaVisitor : public boost::static_visitor<void> {
    public:
        using Range = boost::iterator_range<Iterator>;

        TrailingMetaVisitor(uint8_t* cursor, uint8_t* end, Range deviceType)
            : _start(cursor), _cursor(cursor), _end(end), _deviceType(deviceType)
        {
        }

        bool canWrite(std::size_t n) const { return std::size_t(_end - _cursor) >= n; }

        // An empty text writes nothing; a text of 256 bytes or more is cut to 255 when `cut`,
        // else skipped; a text without room is skipped.
        void writeRange(uint8_t type, Range const& text, bool cut)
        {
            std::size_t n = std::size_t(std::distance(text.begin(), text.end()));
            if (n == 0)
                return;
            if (n >= 256) {
                if (!cut)
                    return;
                n = 255;
            }
            if (!canWrite(n + 2))
                return;
            *_cursor++ = type;
            *_cursor++ = static_cast<uint8_t>(n);
            auto from = text.begin();
            for (std::size_t i = 0; i < n; ++i, ++from)
                *_cursor++ = static_cast<uint8_t>(*from);
        }

        // The device type item, then the value item when `write` and there is room for it.
        template <std::size_t N>
        void writeDeviceAndValue(uint8_t type, uint8_t const (&value)[N], bool write)
        {
            writeRange(logevent::ITEM_DEVICE_TYPE, _deviceType, false);
            if (!write || !canWrite(N + 2))
                return;
            *_cursor++ = type;
            *_cursor++ = static_cast<uint8_t>(N);
            std::memcpy(_cursor, value, N);
            _cursor += N;
        }

        void operator()(unsigned ipv4)
        {
            uint8_t value[4];
            for (int i = 0; i < 4; ++i)
                value[i] = static_cast<uint8_t>(ipv4 >> (8 * i));
            writeDeviceAndValue(logevent::ITEM_IPV4, value, ipv4 != 0);
        }
        void operator()(Ip6Val128 const& ipv6)
        {
            // The 128-bit value, little-endian.
            uint8_t value[16];
            for (int i = 0; i < 8; ++i) {
                value[i] = static_cast<uint8_t>(ipv6.low >> (8 * i));
                value[8 + i] = static_cast<uint8_t>(ipv6.high >> (8 * i));
            }
            writeDeviceAndValue(logevent::ITEM_IPV6, value, true);
        }
        void operator()(Range const& host)
        {
            writeRange(logevent::ITEM_DEVICE_TYPE, _deviceType, false);
            writeRange(logevent::ITEM_HOST, host, true);
        }

        // Appends the end byte when anything was written and it fits; otherwise the list is
        // dropped whole. Returns the end of the record.
        uint8_t* writeEnd()
        {
            if (_cursor != _start && canWrite(1))
                *_cursor++ = logevent::ITEM_END;
            else
                _cursor = _start;
            return _cursor;
        }

    private:
        uint8_t* _start;
        uint8_t* _cursor;
        uint8_t* _end;
        Range _deviceType;
    };

    PacketDataSink() = default;

    void setCurrentPacketData(PacketData* packet);
    void clearCurrentPacketData();
    int state() const { return _state; }
    void claimPacketData(time_t time, uint32_t flags);

    // Classifies one line [first, last) and writes its record (time 0: now). `mapRange` turns a
    // boost::iterator_range<Iterator> of the line into the std::string_view the writers copy
    // from (identity for text in memory: IdentityRange). The grammars are those of the forwarded
    // header, the lite RFC 5424 line and the RFC 3164 priority over Iterator.
    template <class Iterator, class MapRange, class LumivaneGrammar, class Lite5424Grammar, class PriGrammar>
    SyslogProtocolType handleRawLog(Address const& sender, MapRange const& mapRange, Iterator first, Iterator last,
                                    LumivaneGrammar const& lumivaneParser, Lite5424Grammar const& parse5424,
                                    PriGrammar const& parse3164, bool requirePriority, bool try5424, time_t time);

    void handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                          uint32_t flags, SenderType::Device);
    void handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                          uint32_t flags, SenderType::Forwarder);
    void handleLog_5424(uint32_t priority, std::string_view line, time_t time, Address const& sender, uint32_t flags,
                        std::size_t headerLength);
    void handleLog_LumivaneAddr(uint32_t priority, std::string_view message, time_t time, Address const& device,
                                std::string_view lcCid, std::string_view deviceType, ResolvedAddress const& resolved,
                                Address const& sender, uint32_t flags);
    void handleLog_LumivaneHost(uint32_t priority, std::string_view message, time_t time, std::string_view host,
                                std::string_view lcCid, std::string_view deviceType, ResolvedAddress const& resolved,
                                Address const& sender, uint32_t flags);
    // The forwarded-header writers without a resolved address (rewritten protocol-buffer events).
    void handleLog_ForwarderAddr(uint32_t priority, std::string_view message, time_t time, Address const& device,
                                 std::string_view lcCid, std::string_view deviceType, Address const& sender,
                                 uint32_t flags);
    void handleLog_ForwarderHost(uint32_t priority, std::string_view message, time_t time, std::string_view host,
                                 std::string_view lcCid, std::string_view deviceType, Address const& sender,
                                 uint32_t flags);

    void setPacketMeta_Sender(uint32_t priority, std::string_view message, Address const& sender, SenderType::Device);
    void setPacketMeta_Sender(uint32_t priority, std::string_view message, Address const& sender,
                              SenderType::Forwarder);
    void setPacketMeta_5424(uint32_t priority, std::string_view line, Address const& sender, std::size_t headerLength);
    void setPacketMeta_LumivaneAddr(uint32_t priority, std::string_view message, Address const& device,
                                    std::string_view lcCid, std::string_view deviceType,
                                    ResolvedAddress const& resolved, Address const& sender);
    void setPacketMeta_LumivaneHost(uint32_t priority, std::string_view message, std::string_view host,
                                    std::string_view lcCid, std::string_view deviceType,
                                    ResolvedAddress const& resolved, Address const& sender);

    uint8_t const* buffer() const { return _buffer.data(); }
    uint32_t dataSize() const { return _dataSize; }

    // The range mapping for text in memory.
    struct IdentityRange {
        std::string_view operator()(boost::iterator_range<char const*> const& r) const
        {
            return std::string_view(r.begin(), r.size());
        }
    };

private:
    // Writes priority and message of kinds 1, 6 and 7 behind the already written header and
    // hands the record to the packet; returns the stored message length.
    template <class Kind>
    std::size_t setPacketMetaTemplate(uint32_t priority, std::string_view message, LogEventTemplate<Kind>& record);
    void setPacketMetaLumivane(uint32_t priority, std::string_view message, Address const* device,
                               std::string_view host, std::string_view lcCid, std::string_view deviceType,
                               ResolvedAddress const& resolved, Address const& sender);
    void finish(std::size_t recordLength, std::size_t messageOffset);
    // A writer finished: remembers how the event was handed to the packet, state 2.
    void written();
    // Hands the held event to the current packet as the writer did.
    void deliverHeldEvent();

    PacketData* _packet = nullptr;
    std::array<uint8_t, 65536> _buffer{};
    int64_t _time = 0;
    uint32_t _dataSize = 0;
    uint32_t _flags = 0;
    uint16_t _packetFlags = 0;
    uint16_t _messageOffset = 0;
    uint16_t _appSize = 0;
    int _state = 0;
};

} // namespace modules
} // namespace zt
