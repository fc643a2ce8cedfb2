#include "ZtLogParse/DeviceMapValue.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Lumivane/Ranges.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <charconv>

namespace zt::lumivane {

namespace {

char const* const DEVICE_MAP_VALUE_MODULE = "LogParse";

boost::posix_time::ptime const EPOCH(boost::gregorian::date(1970, 1, 1));

boost::posix_time::ptime utcNow()
{
    return boost::posix_time::second_clock::universal_time();
}

} // namespace

std::optional<std::string> attribute(XmlElement const& element, char const* name)
{
    if (!element.hasAttribute(name)) {
        return std::nullopt;
    }
    return element.getAttribute(name)->getValue();
}

std::string toDelimitedString(std::vector<std::string> const& texts)
{
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        out += (i == 0 ? "" : ",") + texts[i];
    }
    return out;
}

void DeviceMapValue::set(std::string const& collectorId, DeviceList devices)
{
    if (devices.empty()) {
        remove(collectorId);
        return;
    }
    DeviceList unique;
    for (std::string& device : devices) {
        if (std::find(unique.begin(), unique.end(), device) == unique.end()) {
            unique.push_back(std::move(device));
        }
    }
    _devices[collectorId] = std::move(unique);
    _lastUpdate = utcNow();
}

void DeviceMapValue::append(std::string const& collectorId, std::string const& text)
{
    size_t start = 0;
    for (;;) {
        size_t const end = text.find(',', start);
        std::string const item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        CharRange range(item.data(), item.data() + item.size());
        Ranges::trim(range);
        if (!range.empty()) {
            DeviceList& list = _devices[collectorId];
            std::string device(range.begin(), range.end());
            if (std::find(list.begin(), list.end(), device) == list.end()) {
                list.push_back(std::move(device));
            }
        }
        if (end == std::string::npos) {
            return;
        }
        start = end + 1;
    }
}

void DeviceMapValue::remove(std::string const& collectorId)
{
    if (_devices.erase(collectorId) != 0) {
        _lastUpdate = utcNow();
    }
}

DeviceMapValue::DeviceList const& DeviceMapValue::getDeviceList(std::string const& collectorId) const
{
    static DeviceList const none;
    auto it = _devices.find(collectorId);
    if ((it == _devices.end() && !collectorId.empty()) || (it != _devices.end() && it->second.empty())) {
        it = _devices.find(std::string());
    }
    return it == _devices.end() ? none : it->second;
}

void DeviceMapValue::load(XmlElement const& element)
{
    if (auto const devices = attribute(element, "device")) {
        append("", *devices);
    }
    if (auto const updated = attribute(element, "lastUpdated")) {
        int64_t seconds = 0;
        char const* const first = updated->data();
        char const* const last = first + updated->size();
        auto const parsed = std::from_chars(first, last, seconds);
        // Beyond boost's calendar (years 1400 to 9999) a time would throw: treat as unreadable.
        if (parsed.ec == std::errc() && parsed.ptr == last && !updated->empty() && seconds > -17987443200LL &&
            seconds < 253402300800LL) {
            _lastUpdate = EPOCH + boost::posix_time::seconds(seconds);
        } else {
            Log::log(LogLevel::Warning, DEVICE_MAP_VALUE_MODULE,
                     fi18n("Invalid 'lastUpdated' value in Device-IP mapping file: %1%", *updated));
        }
    } else {
        _lastUpdate = utcNow();
    }
    setSoftMap(convertBool(attribute(element, "soft").value_or("")));
    for (XmlNode* node : element.getElementsByTagName("DeviceSubEntry", XmlNode::npos)) {
        XmlElement const* const sub = XmlElement::cast(node);
        if (auto const devices = attribute(*sub, "device")) {
            append(attribute(*sub, "lcid").value_or(""), *devices);
        }
    }
}

void DeviceMapValue::write(XmlElement& element, char const* listAttribute) const
{
    if (_devices.size() == 1 && _devices.begin()->first.empty()) {
        element.createAttribute(listAttribute) = toDelimitedString(_devices.begin()->second);
    } else {
        for (auto const& [collectorId, devices] : _devices) {
            auto sub = XmlElement::create(element.getDocument(), "DeviceSubEntry");
            if (!collectorId.empty()) {
                sub->createAttribute("lcid") = collectorId;
            }
            if (!devices.empty()) {
                sub->createAttribute(listAttribute) = toDelimitedString(devices);
            }
            element.appendChild(std::move(sub));
        }
    }
    // A value that never changed is written as the epoch, which reads back unchanged.
    int64_t const seconds = _lastUpdate.is_not_a_date_time() ? 0 : (_lastUpdate - EPOCH).total_seconds();
    element.createAttribute("lastUpdated") = std::to_string(seconds);
    element.createAttribute("soft") = std::string(isSoftMap() ? "true" : "false");
}

TZOffsetInfo calculateOffset(std::string const& text, bool raiseOnError)
{
    TZOffsetInfo info;
    if (auto const seconds = TimezoneInterface::hhmm2seconds(text)) {
        info.value = TZVariant(*seconds);
        info.valid = true;
        return info;
    }
    // Zone names come from operators; the zone layer refuses names that leave the zone directory.
    if (TimezonePtr zone = Timezone::allocTimezone(text.c_str())) {
        info.value = TZVariant(std::move(zone));
        info.valid = true;
        return info;
    }
    std::string const message = fi18n("Invalid timezone value '%1%'", text);
    if (raiseOnError) {
        ThrowException(LogicError(message, "Parse", 122), __PRETTY_FUNCTION__, __LINE__);
    }
    Log::log(LogLevel::Warning, DEVICE_MAP_VALUE_MODULE, message);
    return info;
}

void readTimezoneEntry(XmlElement const& element, TimezoneEntry& entry)
{
    if (auto const text = attribute(element, "timezone")) {
        TZOffsetInfo info = calculateOffset(*text, true);
        if (info.valid) {
            entry = {*text, std::move(info.value)};
        }
    }
    if (auto const swap = attribute(element, "monthDaySwap")) {
        entry.second.setFlag(*swap);
    }
}

void writeTimezoneEntry(XmlElement& element, TimezoneEntry const& entry, char const* textAttribute)
{
    element.createAttribute(textAttribute) = entry.first;
    element.createAttribute("monthDaySwap") = entry.second.getFlagString();
}

} // namespace zt::lumivane
