#pragma once

// Turns one raw log line into one log event record inside a packet: classifies the line (empty,
// forwarded header, RFC 5424 with product structured data, RFC 3164 priority, plain text) and
// writes header, meta block, message and trailing meta into its own 64 KiB buffer, which the
// packet then refers to. Used by one thread at a time.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <ctime>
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
    static constexpr uint32_t DEFAULT_PRIORITY = 13;

    PacketDataSink() = default;

    void setCurrentPacketData(PacketData* packet);
    void clearCurrentPacketData();
    int state() const { return _state; }
    void claimPacketData(time_t time, uint32_t flags);

    // Classifies and writes one line of text in memory (time 0: now).
    SyslogProtocolType handleRawLog(Address const& sender, std::string_view line, bool requirePriority,
                                    bool try5424, time_t time);

    void handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                          uint32_t flags, bool senderIsDevice);
    void handleLog_5424(uint32_t priority, std::string_view line, time_t time, Address const& sender, uint32_t flags,
                        std::size_t headerLength);
    // Kinds 4 (device address given) and 5 (host name given) with trailing meta.
    void handleLog_Lumivane(uint32_t priority, std::string_view message, time_t time, Address const* device,
                            std::string_view host, std::string_view lcCid, std::string_view deviceType,
                            Address const* resolved, std::string_view resolvedHost, Address const& sender,
                            uint32_t flags);

    uint8_t const* buffer() const { return _buffer.data(); }
    uint32_t dataSize() const { return _dataSize; }

private:
    std::size_t setPacketMetaTemplate(uint32_t priority, std::string_view message, uint32_t kind);
    void finish(std::size_t recordLength, std::size_t messageOffset);

    PacketData* _packet = nullptr;
    std::array<uint8_t, 65536> _buffer{};
    int64_t _time = 0;
    uint32_t _dataSize = 0;
    uint32_t _flags = 0;
    int _state = 0;
};

} // namespace modules
} // namespace zt
