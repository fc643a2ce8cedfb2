#include "ZtData/Records/LogEvent.h"

#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Values/Variant.h"

#include <cstring>

namespace zt {

unsigned char const LOG_CONTROL_PACKET_HEADER[10] = {'Z', 'T', 1, 0, 'Z', 'T', 'C', 'P', 32, 0};

namespace {

template <class T>
T at(uint8_t const* data, std::size_t offset)
{
    T v;
    std::memcpy(&v, data + offset, sizeof(T));
    return v;
}

std::string addressText(uint8_t const* field, uint8_t type)
{
    std::string out;
    if (type == 1) {
        uint64_t hi = 0, lo = 0;
        for (int i = 0; i < 8; ++i) {
            hi = (hi << 8) | field[i];
            lo = (lo << 8) | field[8 + i];
        }
        Variant::getIPv6Text(uint128(lo, hi), out);
    } else {
        Variant::getIPv4Text(at<uint32_t>(field, 0), out);
    }
    return out;
}

} // namespace

std::size_t LogEventHeader::messageOffsetOf(uint8_t const* record)
{
    switch (at<uint32_t>(record, 12)) {
    case NoMeta:
        return 17;
    case SourceAddressMeta:
    case ForwardAddressMeta:
    case ForwardedDeviceMeta:
        return 40;
    case SourceAndForwarderAddressMeta:
        return 56;
    case HostAndForwarderAddressMeta:
        return 40 + record[logevent::BYTE22];
    case SourceForwarderLcAddressMeta:
        return 56 + record[logevent::BYTE23];
    case HostForwarderLcAddressMeta:
        return 40 + record[logevent::BYTE22] + record[logevent::BYTE23];
    default:
        return 12;
    }
}

void writeLogEventHeader(uint8_t* record, LogMetaKind kind)
{
    LogEventHeader h;
    h.prefix[0] = 'Z';
    h.prefix[1] = 'T';
    h.version = 1;
    std::memcpy(&h.signature, "ZTCP", 4);
    h.controlWord = 32;
    h.messageLength = 0;
    h.metaType = kind;
    std::memcpy(record, &h, sizeof(h));
}

void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint32_t ipv4)
{
    std::memset(field, 0, 16);
    std::memcpy(field, &ipv4, 4);
    type = 0;
}

void AssignLogAddressAndTypeField(uint8_t* field, uint8_t& type, uint8_t const (&ipv6)[16])
{
    std::memcpy(field, ipv6, 16);
    type = 1;
}

bool LogEventMetaVisitor::read(uint8_t const* data, std::size_t size)
{
    if (size < sizeof(LogEventHeader))
        return false;
    LogEventHeader header;
    std::memcpy(&header, data, sizeof(header));
    uint32_t const kind = header.metaType <= ForwardedDeviceMeta ? header.metaType : NoMeta;
    if (kind != NoMeta && size < logevent::ADDRESS40)
        return false;
    std::size_t const offset = kind == NoMeta ? 17 : LogEventHeader::messageOffsetOf(data);
    if (offset > size || size - offset < header.messageLength)
        return false;
    auto priority = [&] { return at<uint32_t>(data, logevent::FACILITY) * 8 + (data[logevent::SEVERITY] & 7); };
    auto text = [&](std::size_t from, std::size_t n) { return std::string(reinterpret_cast<char const*>(data + from), n); };
    char const* message = reinterpret_cast<char const*>(data + offset);
    switch (kind) {
    case NoMeta:
        handleZt5424(message, message + header.messageLength);
        break;
    case SourceAddressMeta:
        _source = addressText(data + logevent::ADDRESS24, data[logevent::BYTE21]);
        _priority = priority();
        break;
    case SourceAndForwarderAddressMeta:
    case SourceForwarderLcAddressMeta:
        if (kind == SourceForwarderLcAddressMeta && data[logevent::BYTE23])
            _lcCid = text(logevent::ADDRESS56, data[logevent::BYTE23]);
        _forwarder = addressText(data + logevent::ADDRESS40, data[logevent::BYTE22]);
        _source = addressText(data + logevent::ADDRESS24, data[logevent::BYTE21]);
        _priority = priority();
        break;
    case HostAndForwarderAddressMeta:
    case HostForwarderLcAddressMeta:
        if (kind == HostForwarderLcAddressMeta && data[logevent::BYTE23])
            _lcCid = text(logevent::ADDRESS40 + data[logevent::BYTE22], data[logevent::BYTE23]);
        _forwarder = addressText(data + logevent::ADDRESS24, data[logevent::BYTE21]);
        _source = text(logevent::ADDRESS40, data[logevent::BYTE22]);
        _priority = priority();
        break;
    case ForwardAddressMeta:
        _forwarder = addressText(data + logevent::ADDRESS24, data[logevent::BYTE21]);
        _priority = 0;
        break;
    case ForwardedDeviceMeta:
        _forwarder = addressText(data + logevent::ADDRESS24, data[logevent::BYTE21]);
        _priority = priority();
        handleZt5424(message, message + header.messageLength);
        break;
    }
    return true;
}

void LogEventMetaVisitor::handleZt5424(char const* begin, char const* end)
{
    Zt5424ParseHelper helper;
    if (!helper.parse(rfc5424::Range(begin, end), sharedMessageParse()))
        return;
    if (_priority == 0)
        _priority = helper.prival;
    if (!helper._lcCid.empty())
        _lcCid.assign(helper._lcCid.begin(), helper._lcCid.end());
    _source.clear();
    if (helper.host) {
        if (std::string const* s = boost::get<std::string>(&*helper.host))
            _source = *s;
        else if (unsigned const* v4 = boost::get<unsigned>(&*helper.host))
            Variant::getIPv4Text(*v4, _source);
        else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&*helper.host))
            Variant::getIPv6Text(uint128(v6->low, v6->high), _source);
    }
    if (helper.omitForwarder())
        _forwarder.clear();
    if (!helper.device.empty())
        _device.assign(helper.device.begin(), helper.device.end());
}

} // namespace zt
