#pragma once

// The log event record stored in the data of a packet: a 16-byte header, a meta block whose
// layout depends on the meta kind, the message text and, for kinds 4 and 5, trailing meta.
// A stored format: every byte is fixed. All integers are little-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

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
    // Whether a record of `size` bytes holds its header, its kind's meta block, the host and lc
    // cid bytes and the message its header names.
    static bool fits(uint8_t const* record, std::size_t size);

    // Rewrites the kind in place; the meta block is left as it is.
    template <class Kind>
    void setType();

    // Calls visitor(LogEventTemplate<Kind> const&) for the header's kind; codes other than 1 to 7
    // are visited as NoMeta. The caller makes sure the record's data covers what the visitor reads.
    template <class Visitor>
    decltype(auto) applyLogMetaVisitor(Visitor&& visitor) const;
};
static_assert(sizeof(LogEventHeader) == 16);

// "ZT", version 1, "ZTCP", control word 32.
extern unsigned char const LOG_CONTROL_PACKET_HEADER[10];

// The meta blocks of the eight kinds, as they follow the header. Addresses are 16-byte fields
// with a type byte beside them (0 IPv4, 1 IPv6); host and lc cid bytes follow the fixed block.
struct NoMeta {
    uint8_t reserved;
};
struct SourceAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t sourceType;
    uint8_t reserved[2];
    uint8_t source[16];
};
struct SourceAndForwarderAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t sourceType;
    uint8_t forwarderType;
    uint8_t reserved;
    uint8_t source[16];
    uint8_t forwarder[16];
};
struct HostAndForwarderAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t forwarderType;
    uint8_t hostLength;
    uint8_t reserved;
    uint8_t forwarder[16];
};
struct SourceForwarderLcAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t sourceType;
    uint8_t forwarderType;
    uint8_t lcCidLength;
    uint8_t source[16];
    uint8_t forwarder[16];
};
struct HostForwarderLcAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t forwarderType;
    uint8_t hostLength;
    uint8_t lcCidLength;
    uint8_t forwarder[16];
};
struct ForwardAddressMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t forwarderType;
    uint8_t reserved[2];
    uint8_t forwarder[16];
};
struct ForwardedDeviceMeta {
    uint32_t facility;
    uint8_t severity;
    uint8_t forwarderType;
    uint16_t hdrLen;
    uint8_t forwarder[16];
};

// The metaType code of a kind.
template <class Kind>
struct MetaToUint32;
template <> struct MetaToUint32<NoMeta> { static constexpr uint32_t value = 0; };
template <> struct MetaToUint32<SourceAddressMeta> { static constexpr uint32_t value = 1; };
template <> struct MetaToUint32<SourceAndForwarderAddressMeta> { static constexpr uint32_t value = 2; };
template <> struct MetaToUint32<HostAndForwarderAddressMeta> { static constexpr uint32_t value = 3; };
template <> struct MetaToUint32<SourceForwarderLcAddressMeta> { static constexpr uint32_t value = 4; };
template <> struct MetaToUint32<HostForwarderLcAddressMeta> { static constexpr uint32_t value = 5; };
template <> struct MetaToUint32<ForwardAddressMeta> { static constexpr uint32_t value = 6; };
template <> struct MetaToUint32<ForwardedDeviceMeta> { static constexpr uint32_t value = 7; };

// A record of one kind: the header, the kind's meta block, then the variable part (host and lc
// cid bytes where the kind has them) and the message. Constructing one in a buffer writes the
// header alone and leaves the meta block to the writer, which fills it after construction.
template <class Kind>
struct LogEventTemplate : LogEventHeader {
    Kind meta;
    char _message[1];

    LogEventTemplate()
    {
        prefix[0] = 'Z';
        prefix[1] = 'T';
        version = 1;
        signature = uint32_t('Z') | uint32_t('T') << 8 | uint32_t('C') << 16 | uint32_t('P') << 24;
        controlWord = 32;
        messageLength = 0;
        metaType = MetaToUint32<Kind>::value;
    }
};

// Offset of a kind's _message member (for kinds with host or lc cid bytes, where those start).
template <class Kind>
struct LogMessageOffsetCalculator {
    static constexpr std::size_t value = sizeof(LogEventHeader) + sizeof(Kind);
};

static_assert(LogMessageOffsetCalculator<NoMeta>::value == 17);
static_assert(LogMessageOffsetCalculator<SourceAddressMeta>::value == 40);
static_assert(LogMessageOffsetCalculator<SourceAndForwarderAddressMeta>::value == 56);
static_assert(LogMessageOffsetCalculator<HostAndForwarderAddressMeta>::value == 40);
static_assert(LogMessageOffsetCalculator<SourceForwarderLcAddressMeta>::value == 56);
static_assert(LogMessageOffsetCalculator<HostForwarderLcAddressMeta>::value == 40);
static_assert(LogMessageOffsetCalculator<ForwardAddressMeta>::value == 40);
static_assert(LogMessageOffsetCalculator<ForwardedDeviceMeta>::value == 40);

template <class Kind>
void LogEventHeader::setType()
{
    metaType = MetaToUint32<Kind>::value;
}

template <class Visitor>
decltype(auto) LogEventHeader::applyLogMetaVisitor(Visitor&& visitor) const
{
    auto const* self = this;
    auto as = [self](auto* kind) -> decltype(auto) {
        using Kind = std::remove_pointer_t<decltype(kind)>;
        return *reinterpret_cast<LogEventTemplate<Kind> const*>(self);
    };
    switch (metaType) {
    case 1:
        return visitor(as(static_cast<SourceAddressMeta*>(nullptr)));
    case 2:
        return visitor(as(static_cast<SourceAndForwarderAddressMeta*>(nullptr)));
    case 3:
        return visitor(as(static_cast<HostAndForwarderAddressMeta*>(nullptr)));
    case 4:
        return visitor(as(static_cast<SourceForwarderLcAddressMeta*>(nullptr)));
    case 5:
        return visitor(as(static_cast<HostForwarderLcAddressMeta*>(nullptr)));
    case 6:
        return visitor(as(static_cast<ForwardAddressMeta*>(nullptr)));
    case 7:
        return visitor(as(static_cast<ForwardedDeviceMeta*>(nullptr)));
    default:
        return visitor(as(static_cast<NoMeta*>(nullptr)));
    }
}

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

// A field of a stored record, which keeps no alignment.
template <class T>
T at(uint8_t const* data, std::size_t offset)
{
    T v;
    std::memcpy(&v, data + offset, sizeof(T));
    return v;
}
} // namespace logevent

#pragma pack(pop)

// Writes the header of a kind code (message length 0); touches no byte of the meta block.
void writeLogEventHeader(uint8_t* record, uint32_t kind);

// Fills a 16-byte address field and its type byte: type 0 IPv4 (little-endian value, zero
// padding), type 1 IPv6 (network-order bytes).
void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint32_t ipv4);
void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint8_t const (&ipv6)[16]);

// Reads a record into priority, source, forwarder, log collector id and device. Stored lengths
// are checked against the data size; a record that does not fit is refused (read() false).
class LogEventMetaVisitor {
public:
    // Checks the record against its data size, then visits it through applyLogMetaVisitor.
    bool read(uint8_t const* data, std::size_t size);

    // One operation per kind; each relies on read() having checked the record's lengths.
    bool operator()(LogEventTemplate<NoMeta> const& record);
    bool operator()(LogEventTemplate<SourceAddressMeta> const& record);
    bool operator()(LogEventTemplate<SourceAndForwarderAddressMeta> const& record);
    bool operator()(LogEventTemplate<HostAndForwarderAddressMeta> const& record);
    bool operator()(LogEventTemplate<SourceForwarderLcAddressMeta> const& record);
    bool operator()(LogEventTemplate<HostForwarderLcAddressMeta> const& record);
    bool operator()(LogEventTemplate<ForwardAddressMeta> const& record);
    bool operator()(LogEventTemplate<ForwardedDeviceMeta> const& record);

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
