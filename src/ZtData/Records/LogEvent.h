#pragma once

// The log event record stored in the data of a packet: a 16-byte header, a meta block whose
// layout depends on the meta kind, the message text and, for kinds 4 and 5, trailing meta.
// A stored format: every byte is fixed. All integers are little-endian.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt {

#pragma pack(push, 1)

struct LogEventHeader {
    char prefix[2];
    uint16_t version;
    uint32_t signature;
    uint16_t controlWord;
    uint16_t messageLength;
    uint32_t metaType;

    // Offset of the message for the header's kind; 12 for an unknown kind.
    std::size_t messageOffset() const { return messageOffsetOf(reinterpret_cast<uint8_t const*>(this)); }
    // The same for a record of at least 24 bytes given by its start.
    static std::size_t messageOffsetOf(uint8_t const* record);
};
static_assert(sizeof(LogEventHeader) == 16);

// "ZT", version 1, "ZTCP", control word 32.
extern unsigned char const LOG_CONTROL_PACKET_HEADER[10];

// Meta kinds (the header's metaType).
enum LogMetaKind : uint32_t {
    NoMeta = 0,
    SourceAddressMeta = 1,
    SourceAndForwarderAddressMeta = 2,
    HostAndForwarderAddressMeta = 3,
    SourceForwarderLcAddressMeta = 4,
    HostForwarderLcAddressMeta = 5,
    ForwardAddressMeta = 6,
    ForwardedDeviceMeta = 7,
};

// Field offsets from the record start.
namespace logevent {
constexpr std::size_t FACILITY = 16;
constexpr std::size_t SEVERITY = 20;
constexpr std::size_t BYTE21 = 21;
constexpr std::size_t BYTE22 = 22;
constexpr std::size_t BYTE23 = 23;
constexpr std::size_t ADDRESS24 = 24;
constexpr std::size_t ADDRESS40 = 40;
constexpr std::size_t ADDRESS56 = 56;
constexpr std::size_t MAX_RECORD = 65535;
// Trailing meta item types.
constexpr uint8_t ITEM_IPV4 = 0;
constexpr uint8_t ITEM_IPV6 = 1;
constexpr uint8_t ITEM_HOST = 2;
constexpr uint8_t ITEM_DEVICE_TYPE = 3;
constexpr uint8_t ITEM_END = 255;
} // namespace logevent

#pragma pack(pop)

// Writes the header of a kind (message length 0); touches no byte of the meta block.
void writeLogEventHeader(uint8_t* record, LogMetaKind kind);

// Fills a 16-byte address field and its type byte: type 0 IPv4 (little-endian value, zero
// padding), type 1 IPv6 (network-order bytes).
void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint32_t ipv4);
void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint8_t const (&ipv6)[16]);

// Reads a record into priority, source, forwarder, log collector id and device. Stored lengths
// are checked against the data size; a record that does not fit is refused (read() false).
class LogEventMetaVisitor {
public:
    bool read(uint8_t const* data, std::size_t size);

    uint32_t getPriority() const { return _priority; }
    std::string const& getSource() const { return _source; }
    std::string const& getForwarder() const { return _forwarder; }
    std::string const& getLcCid() const { return _lcCid; }
    std::string const& getDevice() const { return _device; }

    // Takes priority, lc cid, source and device from an RFC 5424 message with product data.
    void handleZt5424(char const* begin, char const* end);

private:
    uint32_t _priority = 0;
    std::string _source;
    std::string _forwarder;
    std::string _lcCid;
    std::string _device;
};

} // namespace zt
