#include "ZtData/Records/LogEvent.h"

#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Values/Variant.h"

#include <cstring>

namespace zt {

using namespace logevent;

unsigned char const LOG_CONTROL_PACKET_HEADER[10] = {'Z', 'T', 1, 0, 'Z', 'T', 'C', 'P', 32, 0};

namespace {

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
    case MetaToUint32<NoMeta>::value:
        return 17;
    case MetaToUint32<SourceAddressMeta>::value:
    case MetaToUint32<ForwardAddressMeta>::value:
    case MetaToUint32<ForwardedDeviceMeta>::value:
        return 40;
    case MetaToUint32<SourceAndForwarderAddressMeta>::value:
        return 56;
    case MetaToUint32<HostAndForwarderAddressMeta>::value:
        return 40 + record[BYTE22];
    case MetaToUint32<SourceForwarderLcAddressMeta>::value:
        return 56 + record[BYTE23];
    case MetaToUint32<HostForwarderLcAddressMeta>::value:
        return 40 + record[BYTE22] + record[BYTE23];
    default:
        return 12;
    }
}

void writeLogEventHeader(uint8_t* record, uint32_t kind)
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

bool LogEventHeader::fits(uint8_t const* data, std::size_t size)
{
    if (size < sizeof(LogEventHeader))
        return false;
    uint32_t const kind = at<uint32_t>(data, 12);
    bool const known = kind >= 1 && kind <= 7;
    if (known && size < ADDRESS40)
        return false;
    std::size_t const offset = known ? LogEventHeader::messageOffsetOf(data) : 17;
    return offset <= size && size - offset >= at<uint16_t>(data, 10);
}

bool LogEventMetaVisitor::read(uint8_t const* data, std::size_t size)
{
    if (!LogEventHeader::fits(data, size))
        return false;
    return reinterpret_cast<LogEventHeader const*>(data)->applyLogMetaVisitor(*this);
}

namespace {

uint8_t const* bytesOf(LogEventHeader const& record)
{
    return reinterpret_cast<uint8_t const*>(&record);
}

uint32_t priorityOf(uint8_t const* data)
{
    return at<uint32_t>(data, FACILITY) * 8 + (data[SEVERITY] & 7);
}

std::string textAt(uint8_t const* data, std::size_t from, std::size_t n)
{
    return std::string(reinterpret_cast<char const*>(data + from), n);
}

char const* messageOf(uint8_t const* data, std::size_t offset)
{
    return reinterpret_cast<char const*>(data + offset);
}

} // namespace

bool LogEventMetaVisitor::operator()(LogEventTemplate<NoMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    char const* message = messageOf(data, 17);
    handleZt5424(message, message + at<uint16_t>(data, 10));
    return true;
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<SourceAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    _source = addressText(data + ADDRESS24, data[BYTE21]);
    _priority = priorityOf(data);
    return true;
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<SourceAndForwarderAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    _forwarder = addressText(data + ADDRESS40, data[BYTE22]);
    _source = addressText(data + ADDRESS24, data[BYTE21]);
    _priority = priorityOf(data);
    return true;
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<HostAndForwarderAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    _forwarder = addressText(data + ADDRESS24, data[BYTE21]);
    _source = textAt(data, ADDRESS40, data[BYTE22]);
    _priority = priorityOf(data);
    return true;
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<SourceForwarderLcAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    if (data[BYTE23])
        _lcCid = textAt(data, ADDRESS56, data[BYTE23]);
    return (*this)(reinterpret_cast<LogEventTemplate<SourceAndForwarderAddressMeta> const&>(record));
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<HostForwarderLcAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    if (data[BYTE23])
        _lcCid = textAt(data, ADDRESS40 + data[BYTE22], data[BYTE23]);
    return (*this)(reinterpret_cast<LogEventTemplate<HostAndForwarderAddressMeta> const&>(record));
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<ForwardAddressMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    _forwarder = addressText(data + ADDRESS24, data[BYTE21]);
    _priority = 0;
    return true;
}

bool LogEventMetaVisitor::operator()(LogEventTemplate<ForwardedDeviceMeta> const& record)
{
    uint8_t const* data = bytesOf(record);
    _forwarder = addressText(data + ADDRESS24, data[BYTE21]);
    _priority = priorityOf(data);
    char const* message = messageOf(data, ADDRESS40);
    handleZt5424(message, message + at<uint16_t>(data, 10));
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
