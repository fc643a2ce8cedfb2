#pragma once

// The operator's device and time-zone tables of event sources ("devicetbl.xml"), with the
// overrides of time-zone abbreviations. Loaded into a new object, changed before it is handed
// to the parse threads, then only read: every parse thread looks up each event's source here.

#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/DeviceMapValue.h"
#include "ZtLogParse/DeviceMapping.h"
#include "ZtLogParse/TZVariant.h"
#include "ZtUtils/Values/uint128.h"

#include <boost/container/flat_map.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace com::ybn::kestrovane::tobren::virello {
class Event;
}

namespace zt {
class XmlDocument;
class XmlElement;
} // namespace zt

namespace zt::lumivane {

/// An event source as the tables key it: an IPv4 address (first octet most significant), an
/// IPv6 address or a host name.
using SelectorKey = std::variant<uint32_t, uint128, std::string>;

/// The key of a text: an IPv4 address, else an IPv6 address, else a host name.
SelectorKey selectorKeyFromText(std::string const& text);
std::string selectorKeyText(SelectorKey const& key);

/// Which entries the address map description lists.
struct SelectorFilters {
    boost::posix_time::ptime since; ///< not-a-date-time: no time filter
    std::vector<std::string> sources;
};

struct Selector {
    enum VidProperty { VID_NONE = 0, VID_MESSAGE_ID = 1 };
};

/// An operator's abbreviation override as given, and whether the zone catalogue took it.
struct TzAbbrOverride {
    std::string value;
    bool isZoneName = false;
    bool valid = false;
};

class Selectors {
public:
    template <class Value>
    struct Maps {
        boost::container::flat_map<uint32_t, Value> ipv4;
        boost::container::flat_map<uint128, Value> ipv6;
        boost::container::flat_map<std::string, Value> host;
        bool empty() const { return ipv4.empty() && ipv6.empty() && host.empty(); }
    };
    using DeviceChanges = std::map<SelectorKey, std::map<std::string, std::vector<std::string>>>;
    using TimezoneChanges = std::map<SelectorKey, std::pair<std::string, std::string>>;
    using TzAbbrOverrides = boost::container::flat_map<std::string, TzAbbrOverride>;

    /// Empty tables and a fresh zone catalogue.
    Selectors();
    /// Empty tables sharing a catalogue (tests and repeated loads need not walk the zones again).
    explicit Selectors(TimezoneInterfacePtr tzInterface);
    virtual ~Selectors() = default;

    /// Fills the tables from a device table document. A document without "IpAddressMap" throws;
    /// an entry with a bad or missing key is skipped with a warning; an invalid time-zone text
    /// throws LogicError "Invalid timezone value '%1%'" (module "Parse", code 122).
    void loadDeviceTableXml(XmlDocument const& doc);
    /// The device table document of these tables.
    std::unique_ptr<XmlDocument> updateIpMap() const;

    void updateDeviceEntries(DeviceChanges const& changes, bool soft);
    void updateTimeZoneEntries(TimezoneChanges const& changes);
    /// Empties every device list; keys, times and mapping types stay.
    void removeDeviceMappings();
    void removeTimezoneMappings();

    /// The static device mapping of a source (referring into these tables: keep the object
    /// alive while using it) and its time zone, which carries the zone catalogue.
    DeviceMapping findDeviceTypeAndTz(EventSource const& source, TZVariant& tz) const;
    TZVariant findDeviceTz(EventSource const& source) const;

    /// Writes the device entries (devices true, filtered) or the time-zone entries into the
    /// element the caller opened.
    void getAddressMapSchema(XmlElement& element, bool devices, SelectorFilters const& filters) const;

    bool addTzAbbrOverride(std::string const& abbr, std::string const& value, bool isZoneName);
    bool removeTzAbbrOverride(std::string const& abbr);
    TzAbbrOverrides const& getTzAbbrOverrides() const { return _tzAbbrOverrides; }
    TimezoneInterfacePtr getTzInterface() const { return _tzInterface; }

    /// The message id a structured event names ("lc.lpid" of its collection meta), or an empty
    /// text, which the caller reports as unresolved.
    std::string const& getMessageIdLegacy(com::ybn::kestrovane::tobren::virello::Event const& event) const;
    std::string const& getMessageId(com::ybn::kestrovane::tobren::virello::Event const& event,
                                    std::string& buffer) const;
    std::string const& getMessageId(com::ybn::kestrovane::tobren::virello::Event const& event, std::string& buffer,
                                    Selector::VidProperty& property) const;

    Maps<DeviceMapValue> const& deviceMaps() const { return _devices; }
    Maps<TimezoneEntry> const& timezoneMaps() const { return _timezones; }

private:
    Maps<DeviceMapValue> _devices;
    Maps<TimezoneEntry> _timezones;
    TimezoneInterfacePtr _tzInterface;
    TzAbbrOverrides _tzAbbrOverrides;
};

using SelectorsPtr = std::shared_ptr<Selectors>;

/// "lumivane/etc/devicetbl.xml" below the content directory.
std::string deviceTableFilePath(std::string const& contentDirectory);
/// Empty selectors when the file is missing; parse and load errors propagate.
SelectorsPtr loadDeviceTableFile(std::string const& contentDirectory);
/// Writes the file through a temporary file in its folder and renames it into place, so that a
/// failed write keeps the previous table; throws IoError (module "LogParse") on failure.
void writeDeviceTable(std::string const& contentDirectory, Selectors const& selectors);

} // namespace zt::lumivane
