#include "ZtLogParse/Selectors.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLogParse/ReplaceFile.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt::lumivane {

namespace {

char const* const SELECTORS_MODULE = "LogParse";
using EventPb = com::ybn::kestrovane::tobren::virello::Event;

std::optional<uint32_t> ipv4Of(std::string const& text)
{
    uint32 value = 0;
    if (text.empty() || text.size() > 15 || !Variant::parseIPv4Text(text.data(), uint16_t(text.size()), value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint128> ipv6Of(std::string const& text)
{
    uint128 value;
    if (text.empty() || text.size() > 45 || !Variant::parseIPv6Text(text.data(), uint16_t(text.size()), value)) {
        return std::nullopt;
    }
    return value;
}

std::string ipv4Text(uint32_t address)
{
    std::string out;
    Variant::getIPv4Text(address, out);
    return out;
}

std::string ipv6Text(uint128 const& address)
{
    std::string out;
    Variant::getIPv6Text(address, out);
    return out;
}

void warnInvalidKey(XmlElement const& element, char const* attribute, std::string const& value)
{
    Log::log(LogLevel::Warning, SELECTORS_MODULE,
             fi18n("Invalid %1% element in devicetbl.xml, invalid %2% attribute value: %3%", element.getNodeName(),
                   attribute, value));
}

void warnSkipped(XmlElement const& element)
{
    std::string text;
    element.xml(text, -1, true);
    Log::log(LogLevel::Warning, SELECTORS_MODULE, fi18n("Skipped invalid entry on devicetbl.xml: %1%", text));
}

/// The entry of the element's key in the matching map, created when missing; null (after a
/// warning) when the key is missing or invalid.
template <class Value>
Value* entryOf(Selectors::Maps<Value>& maps, XmlElement const& element)
{
    for (char const* attribute : {"ipv4", "ipv6", "host"}) {
        std::optional<std::string> const text = lumivane::attribute(element, attribute);
        if (!text) {
            continue;
        }
        std::string const& value = *text;
        if (attribute[0] == 'h') {
            if (value.empty()) {
                warnInvalidKey(element, attribute, value);
                return nullptr;
            }
            return &maps.host[value];
        }
        if (attribute[3] == '4') {
            auto const key = ipv4Of(value);
            if (!key) {
                warnInvalidKey(element, attribute, value);
                return nullptr;
            }
            return &maps.ipv4[*key];
        }
        auto const key = ipv6Of(value);
        if (!key) {
            warnInvalidKey(element, attribute, value);
            return nullptr;
        }
        return &maps.ipv6[*key];
    }
    warnSkipped(element);
    return nullptr;
}

/// Calls `write(keyAttribute, keyText, value)` for every entry: IPv4, IPv6, then hosts, each in
/// key order.
template <class Value, class Write>
void forEachEntry(Selectors::Maps<Value> const& maps, Write const& write)
{
    for (auto const& [key, value] : maps.ipv4) {
        write("ipv4", ipv4Text(key), value);
    }
    for (auto const& [key, value] : maps.ipv6) {
        write("ipv6", ipv6Text(key), value);
    }
    for (auto const& [key, value] : maps.host) {
        write("host", key, value);
    }
}

XmlElement& appendElement(XmlElement& parent, char const* name)
{
    auto child = XmlElement::create(parent.getDocument(), name);
    return *XmlElement::cast(parent.appendChild(std::move(child)));
}

/// The map of the key's kind in `maps` (const or not), passed to `use` with the key.
template <class MapsT, class Use>
decltype(auto) withMap(MapsT& maps, SelectorKey const& key, Use const& use)
{
    if (uint32_t const* v4 = std::get_if<uint32_t>(&key)) {
        return use(maps.ipv4, *v4);
    }
    if (uint128 const* v6 = std::get_if<uint128>(&key)) {
        return use(maps.ipv6, *v6);
    }
    return use(maps.host, std::get<std::string>(key));
}

template <class MapsT>
auto find(MapsT& maps, SelectorKey const& key)
{
    return withMap(maps, key, [](auto& map, auto const& k) {
        auto const it = map.find(k);
        return it == map.end() ? nullptr : &it->second;
    });
}

template <class Value>
Value& findOrCreate(Selectors::Maps<Value>& maps, SelectorKey const& key)
{
    return withMap(maps, key, [](auto& map, auto const& k) -> Value& { return map[k]; });
}

template <class Value>
void erase(Selectors::Maps<Value>& maps, SelectorKey const& key)
{
    withMap(maps, key, [](auto& map, auto const& k) { map.erase(k); });
}

/// The key of an event source, by the format of its address.
std::optional<SelectorKey> keyOf(EventSource const& source)
{
    if (source.address.empty()) {
        return std::nullopt;
    }
    if (source.format == "IPv4") {
        if (auto const v4 = ipv4Of(source.address)) {
            return SelectorKey(*v4);
        }
        return std::nullopt;
    }
    if (source.format == "IPv6") {
        if (auto const v6 = ipv6Of(source.address)) {
            return SelectorKey(*v6);
        }
        return std::nullopt;
    }
    return SelectorKey(source.address);
}

} // namespace

SelectorKey selectorKeyFromText(std::string const& text)
{
    if (auto const v4 = ipv4Of(text)) {
        return *v4;
    }
    if (auto const v6 = ipv6Of(text)) {
        return *v6;
    }
    return text;
}

std::string selectorKeyText(SelectorKey const& key)
{
    if (uint32_t const* v4 = std::get_if<uint32_t>(&key)) {
        return ipv4Text(*v4);
    }
    if (uint128 const* v6 = std::get_if<uint128>(&key)) {
        return ipv6Text(*v6);
    }
    return std::get<std::string>(key);
}

Selectors::Selectors() : _tzInterface(std::make_shared<TimezoneInterface>()) {}

Selectors::Selectors(TimezoneInterfacePtr tzInterface) : _tzInterface(std::move(tzInterface)) {}

void Selectors::loadDeviceTableXml(XmlDocument const& doc)
{
    XmlElement const* const root = doc.getElementByTagName("IpAddressMap", XmlNode::npos);
    if (root == nullptr) {
        std::string const message = fi18n("Missing 'IpAddressMap' element in devicetbl.xml");
        Log::log(LogLevel::Warning, SELECTORS_MODULE, message);
        ThrowException(Exception(message, "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    for (XmlNode* node : root->getElementsByTagName("DeviceEntry", XmlNode::npos)) {
        XmlElement const& element = *XmlElement::cast(node);
        if (DeviceMapValue* value = entryOf(_devices, element)) {
            value->load(element);
        }
    }
    for (XmlNode* node : root->getElementsByTagName("TimeZoneEntry", XmlNode::npos)) {
        XmlElement const& element = *XmlElement::cast(node);
        std::optional<std::string> const text = attribute(element, "timezone");
        if (!text) {
            continue;
        }
        // Checked before the key so that an invalid text ends the load whatever the key.
        calculateOffset(*text, true);
        if (TimezoneEntry* entry = entryOf(_timezones, element)) {
            readTimezoneEntry(element, *entry);
        }
    }
    for (XmlNode* node : root->getElementsByTagName("TimezoneAbbr", XmlNode::npos)) {
        XmlElement const& element = *XmlElement::cast(node);
        std::optional<std::string> const abbr = attribute(element, "abbr");
        std::optional<std::string> const offset = attribute(element, "gmtoffset");
        std::optional<std::string> const zone = attribute(element, "tzname");
        if (!abbr || (!offset && !zone)) {
            continue;
        }
        std::string const value = offset ? *offset : *zone;
        bool const isZoneName = !offset;
        if (!addTzAbbrOverride(*abbr, value, isZoneName)) {
            // Kept, marked invalid, so that the table written back still holds it.
            _tzAbbrOverrides[*abbr] = {value, isZoneName, false};
        }
    }
}

std::unique_ptr<XmlDocument> Selectors::updateIpMap() const
{
    auto doc = XmlDocument::create();
    XmlProcessingInstruction* declaration = doc->pushProcessingInstruction("xml");
    declaration->createAttribute("version") = std::string("1.0");
    declaration->createAttribute("encoding") = std::string("UTF-8");
    doc->pop();
    doc->pushElement("IpAddressMap");
    doc->popAll();
    XmlElement& root = *doc->getDocumentElement();
    if (!_devices.empty()) {
        // Every entry, also those whose lists are empty: the filters of the description do not apply.
        XmlElement& entries = appendElement(root, "DeviceEntries");
        forEachEntry(_devices, [&](char const* attribute, std::string const& key, DeviceMapValue const& value) {
            XmlElement& child = appendElement(entries, "DeviceEntry");
            child.createAttribute(attribute) = key;
            value.write(child, "device");
        });
    }
    if (!_timezones.empty()) {
        getAddressMapSchema(appendElement(root, "TimeZoneEntries"), false, {});
    }
    XmlElement& abbrs = appendElement(root, "TimezoneAbbrs");
    for (auto const& [abbr, override] : _tzAbbrOverrides) {
        XmlElement& element = appendElement(abbrs, "TimezoneAbbr");
        element.createAttribute("abbr") = abbr;
        element.createAttribute(override.isZoneName ? "tzname" : "gmtoffset") = override.value;
    }
    return doc;
}

void Selectors::getAddressMapSchema(XmlElement& element, bool devices, SelectorFilters const& filters) const
{
    if (!devices) {
        forEachEntry(_timezones, [&](char const* attribute, std::string const& key, TimezoneEntry const& entry) {
            XmlElement& child = appendElement(element, "TimeZoneEntry");
            child.createAttribute(attribute) = key;
            writeTimezoneEntry(child, entry, "timezone");
        });
        return;
    }
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    std::vector<std::string> hosts;
    for (std::string const& source : filters.sources) {
        SelectorKey const key = selectorKeyFromText(source);
        (key.index() == 0 ? v4 : key.index() == 1 ? v6 : hosts).push_back(selectorKeyText(key));
    }
    bool const anySource = !filters.sources.empty();
    auto const listed = [&](char const* attribute) -> std::vector<std::string> const* {
        return attribute[0] == 'h' ? &hosts : attribute[3] == '4' ? &v4 : &v6;
    };
    forEachEntry(_devices, [&](char const* attribute, std::string const& key, DeviceMapValue const& value) {
        std::vector<std::string> const& sources = *listed(attribute);
        if (anySource && sources.empty()) {
            return; // sources were given, none of this kind
        }
        bool const timeOk = filters.since.is_not_a_date_time()
                                ? !value.empty()
                                : !value.getLastUpdate().is_not_a_date_time() && filters.since < value.getLastUpdate();
        if (!timeOk || (!sources.empty() && std::find(sources.begin(), sources.end(), key) == sources.end())) {
            return;
        }
        XmlElement& child = appendElement(element, "DeviceEntry");
        child.createAttribute(attribute) = key;
        value.write(child, "device");
    });
}

void Selectors::updateDeviceEntries(DeviceChanges const& changes, bool soft)
{
    for (auto const& [key, lists] : changes) {
        for (auto const& [collectorId, devices] : lists) {
            if (devices.empty()) {
                if (DeviceMapValue* value = find(_devices, key)) {
                    value->remove(collectorId);
                }
                continue;
            }
            DeviceMapValue& value = findOrCreate(_devices, key);
            value.set(collectorId, devices);
            value.setSoftMap(soft);
        }
    }
}

void Selectors::updateTimeZoneEntries(TimezoneChanges const& changes)
{
    for (auto const& [key, change] : changes) {
        auto const& [text, swap] = change;
        TimezoneEntry* existing = find(_timezones, key);
        if (text.empty() && swap.empty()) {
            erase(_timezones, key);
        } else if (text.empty()) {
            if (existing == nullptr) {
                existing = &findOrCreate(_timezones, key);
                *existing = {"0", TZVariant(0)};
            }
            existing->second.setFlag(swap);
        } else {
            TZOffsetInfo info = calculateOffset(text, true);
            if (!swap.empty()) {
                info.value.setFlag(swap);
            } else if (existing != nullptr) {
                info.value.setFlag(existing->second.flag());
            }
            findOrCreate(_timezones, key) = {text, std::move(info.value)};
        }
    }
}

void Selectors::removeDeviceMappings()
{
    for (auto& [key, value] : _devices.ipv4) {
        value.clear();
    }
    for (auto& [key, value] : _devices.ipv6) {
        value.clear();
    }
    for (auto& [key, value] : _devices.host) {
        value.clear();
    }
}

void Selectors::removeTimezoneMappings()
{
    _timezones.ipv4.clear();
    _timezones.ipv6.clear();
    _timezones.host.clear();
}

DeviceMapping Selectors::findDeviceTypeAndTz(EventSource const& source, TZVariant& tz) const
{
    tz = TZVariant();
    tz.setInterface(_tzInterface);
    std::optional<SelectorKey> const key = keyOf(source);
    if (!key) {
        return {};
    }
    if (TimezoneEntry const* entry = find(_timezones, *key)) {
        tz = entry->second;
        tz.setInterface(_tzInterface);
    }
    if (DeviceMapValue const* value = find(_devices, *key)) {
        DeviceMapValue::DeviceList const& devices = value->getDeviceList(source.forwarder);
        if (!devices.empty()) {
            return DeviceMapping(devices, value->mappingType());
        }
    }
    return {};
}

TZVariant Selectors::findDeviceTz(EventSource const& source) const
{
    TZVariant tz;
    findDeviceTypeAndTz(source, tz);
    return tz;
}

bool Selectors::addTzAbbrOverride(std::string const& abbr, std::string const& value, bool isZoneName)
{
    bool ok = false;
    if (isZoneName) {
        ok = _tzInterface->overrideAbbr(abbr, value);
    } else if (auto const seconds = TimezoneInterface::hhmm2seconds(value)) {
        ok = _tzInterface->overrideAbbr(abbr, *seconds);
    }
    if (ok) {
        _tzAbbrOverrides[abbr] = {value, isZoneName, true};
    }
    return ok;
}

bool Selectors::removeTzAbbrOverride(std::string const& abbr)
{
    _tzInterface->removeOverride(abbr);
    return _tzAbbrOverrides.erase(abbr) != 0;
}

std::string const& Selectors::getMessageIdLegacy(EventPb const& event) const
{
    static std::string const none;
    // An event without "lc.msgtype" is not a structured event of a collector: no id, so the
    // caller reports it as unresolved instead of parsing it.
    auto const& meta = event.collection_meta();
    bool typed = false;
    for (auto const& entry : meta.entry()) {
        typed = typed || entry.key() == "lc.msgtype";
    }
    if (!typed) {
        return none;
    }
    for (auto const& entry : meta.entry()) {
        if (entry.key() == "lc.lpid") {
            return entry.value().sval();
        }
    }
    return none;
}

std::string const& Selectors::getMessageId(EventPb const& event, std::string& /*buffer*/) const
{
    return getMessageIdLegacy(event);
}

std::string const& Selectors::getMessageId(EventPb const& event, std::string& /*buffer*/,
                                           Selector::VidProperty& property) const
{
    property = Selector::VID_MESSAGE_ID;
    return getMessageIdLegacy(event);
}

std::string deviceTableFilePath(std::string const& contentDirectory)
{
    return (std::filesystem::path(contentDirectory) / "lumivane" / "etc" / "devicetbl.xml").string();
}

SelectorsPtr loadDeviceTableFile(std::string const& contentDirectory)
{
    auto selectors = std::make_shared<Selectors>();
    std::ifstream in(deviceTableFilePath(contentDirectory), std::ios::binary);
    if (!in) {
        return selectors;
    }
    std::ostringstream text;
    text << in.rdbuf();
    XmlDocument doc;
    doc.load(text.str());
    selectors->loadDeviceTableXml(doc);
    return selectors;
}

void writeDeviceTable(std::string const& contentDirectory, Selectors const& selectors)
{
    std::string text;
    selectors.updateIpMap()->xml(text, 0, true);
    replaceFile(deviceTableFilePath(contentDirectory), text);
}

} // namespace zt::lumivane
