#include "ZtData/Records/PacketDataSink.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Lumivane/Ranges.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtUtils/Grammar/Rfc5424GrammarImpl.h"
#include "ZtUtils/Grammar/SyslogGrammarImpl.h"

#include <algorithm>
#include <cstring>

namespace zt {

std::string const& toString(SyslogProtocolType type)
{
    static std::string const names[] = {"Syslog", "Length Prefixed Syslog", "Syslog", "Protobuf", "Unknown", "Undefined"};
    static_assert(sizeof(names) / sizeof(names[0]) == int(SyslogProtocolType::UNDEFINED) + 1);
    int const i = static_cast<int>(type);
    return names[(i >= 0 && i <= int(SyslogProtocolType::UNDEFINED)) ? i : int(SyslogProtocolType::UNDEFINED)];
}

namespace modules {

namespace {

using namespace zt::logevent;

void assignAddress(uint8_t* field, uint8_t& type, PacketDataSink::Address const& a)
{
    if (a.is_v6()) {
        auto const bytes = a.to_v6().to_bytes();
        uint8_t raw[16];
        std::memcpy(raw, bytes.data(), 16);
        AssignLogAddressAndTypeField(field, type, raw);
    } else {
        AssignLogAddressAndTypeField(field, type, a.to_v4().to_uint());
    }
}

template <class T>
void putAt(uint8_t* record, std::size_t offset, T v)
{
    std::memcpy(record + offset, &v, sizeof(T));
}

PacketDataSink::Address fromIp6(Ip6Val128 const& v)
{
    boost::asio::ip::address_v6::bytes_type b;
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(v.high >> (56 - 8 * i));
        b[8 + i] = static_cast<unsigned char>(v.low >> (56 - 8 * i));
    }
    return boost::asio::ip::address_v6(b);
}

// Writes the trailing meta items from `start` up to `end`; returns the end of the record.
struct TrailingMetaVisitor {
    uint8_t* start;
    uint8_t* cursor;
    uint8_t* end;

    bool canWrite(std::size_t n) const { return std::size_t(end - cursor) >= n; }
    void writeRange(uint8_t type, std::string_view text, bool cut)
    {
        if (text.empty())
            return;
        if (text.size() >= 256) {
            if (!cut)
                return;
            text = text.substr(0, 255);
        }
        if (!canWrite(text.size() + 2))
            return;
        *cursor++ = type;
        *cursor++ = static_cast<uint8_t>(text.size());
        std::memcpy(cursor, text.data(), text.size());
        cursor += text.size();
    }
    void writeDeviceAndValue(uint8_t type, uint8_t const* value, std::size_t n, bool write)
    {
        if (write && canWrite(n + 2)) {
            *cursor++ = type;
            *cursor++ = static_cast<uint8_t>(n);
            std::memcpy(cursor, value, n);
            cursor += n;
        }
    }
    uint8_t* writeEnd()
    {
        if (cursor != start && canWrite(1))
            *cursor++ = ITEM_END;
        else
            cursor = start;
        return cursor;
    }
};

} // namespace

void PacketDataSink::setCurrentPacketData(PacketData* packet)
{
    if (_state == 0) {
        _packet = packet;
        _state = 1;
        return;
    }
    if (_state == 2 && _packet) {
        _packet = packet;
        packet->setDataRef(_buffer.data(), _dataSize, false);
        packet->setTimestamp(static_cast<uint32_t>(_time), 0);
        packet->setMedium(PacketData::MEDIUM_LOG);
        packet->setFlags(static_cast<uint16_t>(PacketData::FLAGS_CONTROL | _flags));
        return;
    }
    ThrowException(Exception(fi18n("Illegal State: buffer not cleared"), "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void PacketDataSink::clearCurrentPacketData()
{
    _packet = nullptr;
    _state = 0;
}

void PacketDataSink::claimPacketData(time_t time, uint32_t flags)
{
    if (_state != 1 || !_packet)
        ThrowException(Exception(fi18n("Illegal State: no buffer"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    if (time == 0)
        time = std::time(nullptr);
    _packet->setMedium(PacketData::MEDIUM_LOG);
    _packet->setFlags(PacketData::FLAGS_CONTROL);
    _packet->addFlags(static_cast<uint16_t>(PacketData::FLAGS_LOG | flags));
    _packet->setTimestamp(static_cast<uint32_t>(time), 0);
    _time = time;
    _dataSize = _packet->getDataSize();
    _flags = flags;
}

std::size_t PacketDataSink::setPacketMetaTemplate(uint32_t priority, std::string_view message, uint32_t kind)
{
    uint8_t* record = _buffer.data();
    writeLogEventHeader(record, static_cast<LogMetaKind>(kind));
    putAt<uint32_t>(record, FACILITY, priority / 8);
    record[SEVERITY] = static_cast<uint8_t>(priority % 8);
    std::size_t const n = std::min<std::size_t>(message.size(), MAX_RECORD - ADDRESS40);
    std::memcpy(record + ADDRESS40, message.data(), n);
    putAt<uint16_t>(record, 10, static_cast<uint16_t>(n));
    return n;
}

void PacketDataSink::finish(std::size_t recordLength, std::size_t messageOffset)
{
    _dataSize = static_cast<uint32_t>(recordLength);
    _packet->setDataRef(_buffer.data(), recordLength, false);
    _packet->setPayloadOffsetAndSize(static_cast<uint16_t>(messageOffset));
    _state = 2;
}

void PacketDataSink::handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                                      uint32_t flags, bool senderIsDevice)
{
    claimPacketData(time, flags);
    uint32_t const kind = senderIsDevice ? SourceAddressMeta : ForwardAddressMeta;
    std::size_t const n = setPacketMetaTemplate(priority, message, kind);
    uint8_t* record = _buffer.data();
    record[BYTE22] = record[BYTE23] = 0;
    if (senderIsDevice)
        assignAddress(record + ADDRESS24, record[BYTE21], sender);
    else
        assignAddress(record + ADDRESS24, record[BYTE21], sender);
    finish(ADDRESS40 + n, ADDRESS40);
}

void PacketDataSink::handleLog_5424(uint32_t priority, std::string_view line, time_t time, Address const& sender,
                                    uint32_t flags, std::size_t headerLength)
{
    claimPacketData(time, flags);
    std::size_t const n = setPacketMetaTemplate(priority, line, ForwardedDeviceMeta);
    uint8_t* record = _buffer.data();
    assignAddress(record + ADDRESS24, record[BYTE21], sender);
    // The header length never exceeds the stored (possibly cut) message.
    uint16_t const hdrLen = static_cast<uint16_t>(std::max<std::size_t>(1, std::min(headerLength, n)));
    putAt<uint16_t>(record, BYTE22, hdrLen);
    finish(ADDRESS40 + n, ADDRESS40);
    _packet->setAppSize(hdrLen);
    _packet->addFlags(0x800);
}

void PacketDataSink::handleLog_Lumivane(uint32_t priority, std::string_view message, time_t time,
                                        Address const* device, std::string_view host, std::string_view lcCid,
                                        std::string_view deviceType, Address const* resolved,
                                        std::string_view resolvedHost, Address const& sender, uint32_t flags)
{
    claimPacketData(time, flags);
    uint8_t* record = _buffer.data();
    uint8_t* const room = record + MAX_RECORD;
    bool const byAddress = device != nullptr;
    writeLogEventHeader(record, byAddress ? SourceForwarderLcAddressMeta : HostForwarderLcAddressMeta);
    putAt<uint32_t>(record, FACILITY, priority / 8);
    record[SEVERITY] = static_cast<uint8_t>(priority % 8);
    std::size_t pos;
    if (byAddress) {
        assignAddress(record + ADDRESS24, record[BYTE21], *device);
        assignAddress(record + ADDRESS40, record[BYTE22], sender);
        pos = ADDRESS56;
    } else {
        assignAddress(record + ADDRESS24, record[BYTE21], sender);
        std::size_t const h = std::min<std::size_t>({host.size(), 255, std::size_t(room - (record + ADDRESS40))});
        std::memcpy(record + ADDRESS40, host.data(), h);
        record[BYTE22] = static_cast<uint8_t>(h);
        pos = ADDRESS40 + h;
    }
    std::size_t const c = std::min<std::size_t>({lcCid.size(), 255, std::size_t(room - (record + pos))});
    std::memcpy(record + pos, lcCid.data(), c);
    record[BYTE23] = static_cast<uint8_t>(c);
    pos += c;
    std::size_t const messageOffset = pos;
    std::size_t const m = std::min<std::size_t>(message.size(), std::size_t(room - (record + pos)));
    std::memcpy(record + pos, message.data(), m);
    putAt<uint16_t>(record, 10, static_cast<uint16_t>(m));
    pos += m;

    TrailingMetaVisitor trailing{record + pos, record + pos, room};
    trailing.writeRange(ITEM_DEVICE_TYPE, deviceType, false);
    if (resolved && resolved->is_v4()) {
        uint32_t const v = resolved->to_v4().to_uint();
        trailing.writeDeviceAndValue(ITEM_IPV4, reinterpret_cast<uint8_t const*>(&v), 4, v != 0);
    } else if (resolved && resolved->is_v6()) {
        auto const b = resolved->to_v6().to_bytes();
        uint8_t le[16];
        for (int i = 0; i < 16; ++i)
            le[i] = b[15 - i];
        trailing.writeDeviceAndValue(ITEM_IPV6, le, 16, true);
    } else if (!resolvedHost.empty()) {
        trailing.writeRange(ITEM_HOST, resolvedHost, true);
    }
    uint8_t* const recordEnd = trailing.writeEnd();
    finish(std::size_t(recordEnd - record), messageOffset);
}

SyslogProtocolType PacketDataSink::handleRawLog(Address const& sender, std::string_view line, bool requirePriority,
                                                bool try5424, time_t time)
{
    static LumivaneMessageParse<char const*> const lumivaneParser;
    static rfc5424::Zt5424LiteParse<char const*> const parse5424;
    static rfc3164::PRI<char const*> const parse3164;

    uint32_t priority = DEFAULT_PRIORITY;
    char const* const begin = line.data();
    char const* const end = line.data() + line.size();
    if (line.empty()) {
        handleLog_Sender(priority, std::string_view(), time, sender, 0, true);
        return SyslogProtocolType::UNKNOWN;
    }
    if (*begin == '[') {
        LumivaneMessage<char const*>::Type header;
        char const* it = begin;
        if (parseWith(it, end, lumivaneParser, header)) {
            auto text = [](auto const& r) { return std::string_view(&*r.begin(), r.size()); };
            time_t const eventTime = static_cast<time_t>(header.time / 1000);
            Address resolved;
            Address const* resolvedPtr = nullptr;
            std::string_view resolvedHost;
            if (unsigned const* v4 = boost::get<unsigned>(&header.resolvedAddress)) {
                resolved = boost::asio::ip::address_v4(*v4);
                resolvedPtr = &resolved;
            } else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&header.resolvedAddress)) {
                resolved = fromIp6(*v6);
                resolvedPtr = &resolved;
            } else if (auto const* r = boost::get<LumivaneMessage<char const*>::Range>(&header.resolvedAddress)) {
                resolvedHost = std::string_view(r->begin(), r->size());
            }
            std::string_view const body(header.body.begin(), header.body.size());
            if (unsigned const* v4 = boost::get<unsigned>(&header.deviceAddress)) {
                Address const device = boost::asio::ip::address_v4(*v4);
                handleLog_Lumivane(priority, body, eventTime, &device, {}, text(header.lcCid), text(header.deviceType),
                                   resolvedPtr, resolvedHost, sender, 0);
            } else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&header.deviceAddress)) {
                Address const device = fromIp6(*v6);
                handleLog_Lumivane(priority, body, eventTime, &device, {}, text(header.lcCid), text(header.deviceType),
                                   resolvedPtr, resolvedHost, sender, 0);
            } else {
                auto const& r = boost::get<LumivaneMessage<char const*>::Range>(header.deviceAddress);
                handleLog_Lumivane(priority, body, eventTime, nullptr, std::string_view(r.begin(), r.size()),
                                   text(header.lcCid), text(header.deviceType), resolvedPtr, resolvedHost, sender, 0);
            }
            return SyslogProtocolType::FORWARDED_SYSLOG;
        }
    }
    char const* rest = begin;
    bool parsed = false;
    if (*begin == '<') {
        if (try5424) {
            rfc5424::LiteType<char const*> lite;
            char const* it = begin;
            if (parseWith(it, end, parse5424, lite) && lite.hasZtData()) {
                std::size_t const headerLength = lite.getHeaderLen(rfc5424::Range(begin, end));
                handleLog_5424(lite.getPrival(), line, time, sender, 0x800, headerLength);
                return lite.hasZtContext() ? SyslogProtocolType::FORWARDED_SYSLOG : SyslogProtocolType::SYSLOG;
            }
        }
        unsigned value = 0;
        char const* it = begin;
        if (parseWith(it, end, parse3164, value)) {
            priority = value;
            rest = it;
            parsed = true;
        }
    }
    if (parsed || !requirePriority) {
        lumivane::CharRange r(rest, end);
        lumivane::Ranges::trimLeft(r);
        handleLog_Sender(priority, std::string_view(r.begin(), r.size()), time, sender, 0, true);
        return SyslogProtocolType::SYSLOG;
    }
    return SyslogProtocolType::UNKNOWN;
}

} // namespace modules

bool PacketData::createZtLog(modules::PacketDataSink& sink, PacketData& packet, std::string_view text, time_t time)
{
    if (text.empty())
        return false;
    sink.clearCurrentPacketData();
    sink.setCurrentPacketData(&packet);
    SyslogProtocolType const result =
        sink.handleRawLog(boost::asio::ip::address_v4::any(), text, false, true, time);
    return result != SyslogProtocolType::UNKNOWN;
}

} // namespace zt
