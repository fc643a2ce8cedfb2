#include "ZtData/Records/PacketDataSink.h"

#include "ZtData/Records/PacketDataSinkImpl.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"

#include <algorithm>
#include <limits>
#include <cstring>
#include <new>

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

} // namespace

void PacketDataSink::setCurrentPacketData(PacketData* packet)
{
    if (_state == 0) {
        _packet = packet;
        _state = 1;
        return;
    }
    if (_state == 2 && _packet && packet) {
        _packet = packet;
        deliverHeldEvent();
        return;
    }
    ThrowException(Exception(fi18n("Illegal State: buffer not cleared"), "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void PacketDataSink::deliverHeldEvent()
{
    // The held event goes out exactly as it did the first time: a packet without the log bit or
    // the message offset would be parsed as something else, header bytes included.
    _packet->setDataRef(_buffer.data(), _dataSize, false);
    _packet->setTimestamp(static_cast<uint32_t>(_time), 0);
    _packet->setMedium(PacketData::MEDIUM_LOG);
    _packet->setFlags(_packetFlags);
    _packet->setPayloadOffsetAndSize(_messageOffset);
    _packet->setAppSize(_appSize);
}

void PacketDataSink::written()
{
    _packetFlags = _packet->getFlags();
    _messageOffset = _packet->getPayloadPos();
    _appSize = _packet->getAppSize();
    _state = 2;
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
    // The record keeps seconds as a signed 32-bit number, and the capture stage drops a packet whose
    // time reads negative: a time outside that range (a forwarded header's milliseconds can be
    // anything) is replaced by the receive time, so the event is kept.
    if (time <= 0 || time > std::numeric_limits<int32_t>::max())
        time = std::time(nullptr);
    _packet->setMedium(PacketData::MEDIUM_LOG);
    _packet->setFlags(PacketData::FLAGS_CONTROL);
    _packet->addFlags(static_cast<uint16_t>(PacketData::FLAGS_LOG | flags));
    _packet->setTimestamp(static_cast<uint32_t>(time), 0);
    _time = time;
    _dataSize = _packet->getDataSize();
    _flags = flags;
}

template <class Kind>
std::size_t PacketDataSink::setPacketMetaTemplate(uint32_t priority, std::string_view message,
                                                  LogEventTemplate<Kind>& record)
{
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
    putAt<uint32_t>(bytes, FACILITY, priority / 8);
    bytes[SEVERITY] = static_cast<uint8_t>(priority % 8);
    std::size_t const n = std::min<std::size_t>(message.size(), MAX_RECORD - ADDRESS40);
    if (n)
        std::memcpy(bytes + ADDRESS40, message.data(), n);
    putAt<uint16_t>(bytes, 10, static_cast<uint16_t>(n));
    finish(ADDRESS40 + n, ADDRESS40);
    return n;
}

void PacketDataSink::finish(std::size_t recordLength, std::size_t messageOffset)
{
    _dataSize = static_cast<uint32_t>(recordLength);
    _packet->setDataRef(_buffer.data(), recordLength, false);
    _packet->setPayloadOffsetAndSize(static_cast<uint16_t>(messageOffset));
}

void PacketDataSink::setPacketMeta_Sender(uint32_t priority, std::string_view message, Address const& sender,
                                          SenderType::Device)
{
    auto* record = new (_buffer.data()) LogEventTemplate<SourceAddressMeta>;
    uint8_t* bytes = _buffer.data();
    bytes[BYTE22] = bytes[BYTE23] = 0;
    assignAddress(bytes + ADDRESS24, bytes[BYTE21], sender);
    setPacketMetaTemplate(priority, message, *record);
}

void PacketDataSink::setPacketMeta_Sender(uint32_t priority, std::string_view message, Address const& sender,
                                          SenderType::Forwarder)
{
    auto* record = new (_buffer.data()) LogEventTemplate<ForwardAddressMeta>;
    uint8_t* bytes = _buffer.data();
    bytes[BYTE22] = bytes[BYTE23] = 0;
    assignAddress(bytes + ADDRESS24, bytes[BYTE21], sender);
    setPacketMetaTemplate(priority, message, *record);
}

void PacketDataSink::setPacketMeta_5424(uint32_t priority, std::string_view line, Address const& sender,
                                        std::size_t headerLength)
{
    auto* record = new (_buffer.data()) LogEventTemplate<ForwardedDeviceMeta>;
    uint8_t* bytes = _buffer.data();
    assignAddress(bytes + ADDRESS24, bytes[BYTE21], sender);
    std::size_t const n = setPacketMetaTemplate(priority, line, *record);
    // The header length never exceeds the stored (possibly cut) message.
    uint16_t const hdrLen = static_cast<uint16_t>(std::max<std::size_t>(1, std::min(headerLength, n)));
    putAt<uint16_t>(bytes, BYTE22, hdrLen);
    _packet->setAppSize(hdrLen);
    _packet->addFlags(0x800);
}

void PacketDataSink::handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                                      uint32_t flags, SenderType::Device device)
{
    claimPacketData(time, flags);
    setPacketMeta_Sender(priority, message, sender, device);
    written();
}

void PacketDataSink::handleLog_Sender(uint32_t priority, std::string_view message, time_t time, Address const& sender,
                                      uint32_t flags, SenderType::Forwarder forwarder)
{
    claimPacketData(time, flags);
    setPacketMeta_Sender(priority, message, sender, forwarder);
    written();
}

void PacketDataSink::handleLog_5424(uint32_t priority, std::string_view line, time_t time, Address const& sender,
                                    uint32_t flags, std::size_t headerLength)
{
    claimPacketData(time, flags);
    setPacketMeta_5424(priority, line, sender, headerLength);
    written();
}

void PacketDataSink::handleLog_LumivaneAddr(uint32_t priority, std::string_view message, time_t time,
                                            Address const& device, std::string_view lcCid,
                                            std::string_view deviceType, ResolvedAddress const& resolved,
                                            Address const& sender, uint32_t flags)
{
    claimPacketData(time, flags);
    setPacketMeta_LumivaneAddr(priority, message, device, lcCid, deviceType, resolved, sender);
    written();
}

void PacketDataSink::handleLog_LumivaneHost(uint32_t priority, std::string_view message, time_t time,
                                            std::string_view host, std::string_view lcCid,
                                            std::string_view deviceType, ResolvedAddress const& resolved,
                                            Address const& sender, uint32_t flags)
{
    claimPacketData(time, flags);
    setPacketMeta_LumivaneHost(priority, message, host, lcCid, deviceType, resolved, sender);
    written();
}

void PacketDataSink::handleLog_ForwarderAddr(uint32_t priority, std::string_view message, time_t time,
                                             Address const& device, std::string_view lcCid,
                                             std::string_view deviceType, Address const& sender, uint32_t flags)
{
    handleLog_LumivaneAddr(priority, message, time, device, lcCid, deviceType, ResolvedAddress(), sender, flags);
}

void PacketDataSink::handleLog_ForwarderHost(uint32_t priority, std::string_view message, time_t time,
                                             std::string_view host, std::string_view lcCid,
                                             std::string_view deviceType, Address const& sender, uint32_t flags)
{
    handleLog_LumivaneHost(priority, message, time, host, lcCid, deviceType, ResolvedAddress(), sender, flags);
}

void PacketDataSink::setPacketMeta_LumivaneAddr(uint32_t priority, std::string_view message, Address const& device,
                                                std::string_view lcCid, std::string_view deviceType,
                                                ResolvedAddress const& resolved, Address const& sender)
{
    setPacketMetaLumivane(priority, message, &device, {}, lcCid, deviceType, resolved, sender);
}

void PacketDataSink::setPacketMeta_LumivaneHost(uint32_t priority, std::string_view message, std::string_view host,
                                                std::string_view lcCid, std::string_view deviceType,
                                                ResolvedAddress const& resolved, Address const& sender)
{
    setPacketMetaLumivane(priority, message, nullptr, host, lcCid, deviceType, resolved, sender);
}

void PacketDataSink::setPacketMetaLumivane(uint32_t priority, std::string_view message, Address const* device,
                                           std::string_view host, std::string_view lcCid,
                                           std::string_view deviceType, ResolvedAddress const& resolved,
                                           Address const& sender)
{
    uint8_t* record = _buffer.data();
    uint8_t* const room = record + MAX_RECORD;
    auto copyCut = [&](std::size_t pos, std::string_view text, std::size_t limit) {
        std::size_t const n = std::min<std::size_t>({text.size(), limit, std::size_t(room - (record + pos))});
        if (n)
            std::memcpy(record + pos, text.data(), n);
        return n;
    };
    std::size_t pos;
    if (device) {
        new (record) LogEventTemplate<SourceForwarderLcAddressMeta>;
        assignAddress(record + ADDRESS24, record[BYTE21], *device);
        assignAddress(record + ADDRESS40, record[BYTE22], sender);
        pos = ADDRESS56;
    } else {
        new (record) LogEventTemplate<HostForwarderLcAddressMeta>;
        assignAddress(record + ADDRESS24, record[BYTE21], sender);
        std::size_t const h = copyCut(ADDRESS40, host, 255);
        record[BYTE22] = static_cast<uint8_t>(h);
        pos = ADDRESS40 + h;
    }
    putAt<uint32_t>(record, FACILITY, priority / 8);
    record[SEVERITY] = static_cast<uint8_t>(priority % 8);
    std::size_t const c = copyCut(pos, lcCid, 255);
    record[BYTE23] = static_cast<uint8_t>(c);
    pos += c;
    std::size_t const messageOffset = pos;
    std::size_t const m = copyCut(pos, message, MAX_RECORD);
    putAt<uint16_t>(record, 10, static_cast<uint16_t>(m));
    pos += m;

    TrailingMetaVisitor<char const*> trailing(record + pos, room, detail::rangeOf(deviceType));
    boost::apply_visitor(trailing, resolved);
    uint8_t* const recordEnd = trailing.writeEnd();
    finish(std::size_t(recordEnd - record), messageOffset);
}

} // namespace modules

bool PacketData::createZtLog(modules::PacketDataSink& sink, PacketData& packet, std::string_view text, time_t time)
{
    static LumivaneMessageParse<char const*> const lumivaneParser;
    static rfc5424::Zt5424LiteParse<char const*> const parse5424;
    static rfc3164::PRI<char const*> const parse3164;
    if (text.empty())
        return false;
    sink.clearCurrentPacketData();
    sink.setCurrentPacketData(&packet);
    SyslogProtocolType const result = sink.handleRawLog(
        boost::asio::ip::address_v4::any(), modules::PacketDataSink::IdentityRange(), text.data(),
        text.data() + text.size(), lumivaneParser, parse5424, parse3164, false, true, time);
    return result != SyslogProtocolType::UNKNOWN;
}

} // namespace zt
