#include "ZtLogParse/LogEventMeta.h"

#include "ZtData/Records/LogEvent.h"
#include "ZtLogParse/MetaScrubber.h"
#include "ZtProtoBuf/StructuredIPv6.h"
#include "ZtProtoBuf/structs.pb.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"

#include <array>
#include <cstring>

namespace zt::lumivane {

namespace pbs = com::ybn::kestrovane::tobren::structs;
using namespace logevent;

namespace {

class LogEventMetaVisitor {
public:
    LogEventMetaVisitor(LogEventHeader& header, VariableCallback& callback,
                        ParseEngine::MappedVariables const& variables, uint32_t priority,
                        pbs::Variant const* protobufSource, Zt5424ParseHelper const* helper)
        : _header(header)
        , _data(reinterpret_cast<uint8_t*>(&header))
        , _callback(callback)
        , _variables(variables)
        , _priority(priority)
        , _protobufSource(protobufSource)
        , _helper(helper)
    {
    }

    void visit()
    {
        switch (_header.metaType) {
        case 1:
            sourceAddress();
            break;
        case 2:
            forwarder(BYTE22, ADDRESS40);
            sourceAddress();
            break;
        case 3:
            hostAndForwarder();
            break;
        case 4:
            withCollectorId(ADDRESS56, [this] {
                forwarder(BYTE22, ADDRESS40);
                sourceAddress();
            });
            break;
        case 5:
            withCollectorId(ADDRESS40 + _data[BYTE22], [this] { hostAndForwarder(); });
            break;
        case 6:
            forwardAddress();
            break;
        case 7:
            forwardedDevice();
            break;
        default:
            zt5424Source(true);
            break;
        }
    }

    Variant const& getSource() const { return _source; }
    Variant const& getForwarder() const { return _forwarder; }

private:
    void write(VariableType const* variable, Variant const& value)
    {
        if (variable != nullptr) {
            _callback(*variable, value, CharRange());
        }
    }
    void write(VariableType const* variable, long value)
    {
        if (variable != nullptr) {
            _callback(*variable, value);
        }
    }

    /// An address field: IPv6 when its type byte is 1, else a non-zero IPv4 value; false for none.
    bool readAddress(std::size_t typeOffset, std::size_t fieldOffset, Variant& value) const
    {
        if (_data[typeOffset] == 1) {
            std::array<uint8_t, 16> bytes;
            std::memcpy(bytes.data(), _data + fieldOffset, 16);
            value.setIPv6(Ip6Val128(bytes));
            return true;
        }
        uint32_t const v4 = at<uint32_t>(_data, fieldOffset);
        if (v4 == 0) {
            return false;
        }
        value.setIPv4(v4);
        return true;
    }

    /// Stores a device address as the source.
    void deviceAddress(Variant const& value)
    {
        _source = value;
        write(value.format() == ztIPv6 ? _variables.deviceIpv6 : _variables.deviceIp, value);
    }

    void forwarderAddress(Variant const& value)
    {
        _forwarder = value;
        write(value.format() == ztIPv6 ? _variables.forwardIpv6 : _variables.forwardIp, value);
    }

    void priorityFields()
    {
        write(_variables.priFacility, long(at<uint32_t>(_data, FACILITY)));
        write(_variables.priSeverity, long(_data[SEVERITY]));
    }

    void priorityParts()
    {
        write(_variables.priFacility, long(_priority / 8));
        write(_variables.priSeverity, long(_priority & 7));
    }

    void sourceAddress()
    {
        Variant value;
        if (readAddress(BYTE21, ADDRESS24, value)) {
            deviceAddress(value);
        }
        priorityFields();
    }

    void forwarder(std::size_t typeOffset, std::size_t fieldOffset)
    {
        Variant value;
        if (readAddress(typeOffset, fieldOffset, value)) {
            forwarderAddress(value);
        }
    }

    void hostAndForwarder()
    {
        forwarder(BYTE21, ADDRESS24);
        Variant host;
        host.setText(reinterpret_cast<char const*>(_data + ADDRESS40), _data[BYTE22]);
        _source = host;
        write(_variables.deviceHost, host);
        priorityFields();
    }

    template <class Step>
    void withCollectorId(std::size_t offset, Step&& step)
    {
        bool written = false;
        if (_variables.lcCid != nullptr && _data[BYTE23] != 0) {
            _collectorId.setText(reinterpret_cast<char const*>(_data + offset), _data[BYTE23]);
            write(_variables.lcCid, _collectorId);
            written = true;
        }
        step();
        if (written) {
            _forwarder = _collectorId;
        }
    }

    void forwardAddress()
    {
        if (_protobufSource == nullptr) {
            _header.setType<SourceAddressMeta>();
            sourceAddress();
            return;
        }
        pbs::Variant const& value = *_protobufSource;
        Variant source;
        switch (value.format()) {
        case pbs::Variant_Format_IPv6:
            if (value.has_uint128()) {
                source.setIPv6(structuredIPv6(value.uint128().lo(), value.uint128().hi()));
            }
            break;
        case pbs::Variant_Format_IPv4:
            if (value.has_uint32()) {
                source.setIPv4(value.uint32());
            }
            break;
        case pbs::Variant_Format_Text:
            if (value.has_sval()) {
                source.setText(value.sval().data(), value.sval().size());
            }
            break;
        default:
            break;
        }
        if (!source.isUndefined()) {
            _source = source;
            writeDeviceValue(_callback, _variables, source);
        }
        priorityParts();
        if (_priority != 0) {
            uint32_t const facility = _priority / 8;
            std::memcpy(_data + FACILITY, &facility, sizeof(facility));
            _data[SEVERITY] = uint8_t(_priority & 7);
        }
        forwarder(BYTE21, ADDRESS24);
    }

    void forwardedDevice()
    {
        if (_helper == nullptr) {
            return;
        }
        if (!_helper->hasContext()) {
            _header.setType<SourceAddressMeta>();
            sourceAddress();
            return;
        }
        zt5424Source(false);
        bool const foundSource = !_source.isUndefined();
        if (foundSource && _helper->omitForwarder()) {
            return;
        }
        Variant address;
        if (readAddress(BYTE21, ADDRESS24, address)) {
            if (foundSource) {
                forwarderAddress(address);
            } else {
                deviceAddress(address);
            }
        }
        if (!_collectorId.isUndefined()) {
            _forwarder = _collectorId;
        }
    }

    void zt5424Source(bool collectorIsForwarder)
    {
        if (_helper == nullptr || !_helper->hasContext()) {
            return;
        }
        priorityParts();
        if (_variables.lcCid != nullptr && !_helper->_lcCid.empty()) {
            _collectorId.setText(_helper->_lcCid.begin(), _helper->_lcCid.end());
            write(_variables.lcCid, _collectorId);
            if (collectorIsForwarder && !_helper->omitForwarder()) {
                _forwarder = _collectorId;
            }
        }
        if (!_helper->host) {
            return;
        }
        Variant source;
        if (std::string const* host = boost::get<std::string>(&*_helper->host)) {
            source.setText(host->data(), host->size());
        } else if (unsigned const* v4 = boost::get<unsigned>(&*_helper->host)) {
            source.setIPv4(*v4);
        } else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&*_helper->host)) {
            source.setIPv6(*v6);
        }
        if (!source.isUndefined()) {
            _source = source;
            writeDeviceValue(_callback, _variables, source);
        }
    }

    LogEventHeader& _header;
    uint8_t* _data;
    VariableCallback& _callback;
    ParseEngine::MappedVariables const& _variables;
    uint32_t _priority;
    pbs::Variant const* _protobufSource;
    Zt5424ParseHelper const* _helper;
    Variant _source;
    Variant _collectorId;
    Variant _forwarder;
};

} // namespace

uint128 structuredIPv6(uint64_t lo, uint64_t hi)
{
    return Ip6Val128(structuredIPv6Bytes(lo, hi));
}

void writeDeviceValue(VariableCallback& callback, ParseEngine::MappedVariables const& variables,
                      Variant const& value)
{
    VariableType const* variable = nullptr;
    switch (value.format()) {
    case ztText:
        variable = variables.deviceHost;
        break;
    case ztIPv4:
        variable = variables.deviceIp;
        break;
    case ztIPv6:
        variable = variables.deviceIpv6;
        break;
    default:
        break;
    }
    if (variable != nullptr) {
        callback(*variable, value, CharRange());
    }
}

LogEventSource applyLogEventMeta(LogEventHeader& header, std::size_t size, VariableCallback& callback,
                                 ParseEngine::MappedVariables const& variables, uint32_t priority,
                                 pbs::Variant const* protobufSource, Zt5424ParseHelper const* helper)
{
    if (!LogEventHeader::fits(reinterpret_cast<uint8_t const*>(&header), size)) {
        return {};
    }
    LogEventMetaVisitor visitor(header, callback, variables, priority, protobufSource, helper);
    visitor.visit();
    return {visitor.getSource(), visitor.getForwarder()};
}

} // namespace zt::lumivane
