#pragma once

// One entry of the operator's device table: the device types of an event source per log
// collector (the empty collector id serves every collector), when they last changed, and whether
// the mapping is soft or hard; and the time-zone text of a source with the rule that turns it
// into a fixed offset or a named zone.

#include "ZtLogParse/DeviceMapping.h"
#include "ZtLogParse/TZVariant.h"

#include <boost/container/flat_map.hpp>
#include <boost/date_time/posix_time/ptime.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt {
class XmlElement;
}

namespace zt::lumivane {

class DeviceMapValue {
public:
    using DeviceList = std::vector<std::string>;
    using Lists = boost::container::flat_map<std::string, DeviceList>;

    /// Sets the list of a collector (duplicates dropped, first kept) and the update time; an
    /// empty list removes the collector.
    void set(std::string const& collectorId, DeviceList devices);
    /// Adds the comma-separated device types of the text (trimmed, empty items skipped) that the
    /// collector's list lacks; the update time stays.
    void append(std::string const& collectorId, std::string const& text);
    /// Removes the collector's list and sets the update time, when it has one.
    void remove(std::string const& collectorId);
    void clear() { _devices.clear(); }
    /// The collector's own list, else the list of the empty collector id, else an empty list.
    DeviceList const& getDeviceList(std::string const& collectorId) const;

    /// Reads a "DeviceEntry" element; lists merge with what the value holds.
    void load(XmlElement const& element);
    /// Writes the value into its entry element (which already carries its key).
    void write(XmlElement& element, char const* listAttribute) const;

    boost::posix_time::ptime const& getLastUpdate() const { return _lastUpdate; }
    void setLastUpdate(boost::posix_time::ptime const& time) { _lastUpdate = time; }
    DeviceMappingType mappingType() const { return _mappingType; }
    bool isSoftMap() const { return _mappingType == MAPPING_SOFT; }
    void setSoftMap(bool soft) { _mappingType = soft ? MAPPING_SOFT : MAPPING_HARD; }

    size_t size() const { return _devices.size(); }
    bool empty() const { return _devices.empty(); }
    Lists::const_iterator begin() const { return _devices.begin(); }
    Lists::const_iterator end() const { return _devices.end(); }

private:
    Lists _devices;
    boost::posix_time::ptime _lastUpdate;
    DeviceMappingType _mappingType = MAPPING_HARD;
};

/// The time zone of one source: the text the table holds and its value.
using TimezoneEntry = std::pair<std::string, TZVariant>;

struct TZOffsetInfo {
    TZVariant value;
    bool valid = false;
};

/// A "hhmm" offset ("+0530", "-5"), else a zone name of the host's database ("Europe/Paris").
/// An invalid text throws LogicError "Invalid timezone value '%1%'" (module "Parse", code 122)
/// with `raiseOnError`, else it is logged and the result is not valid.
TZOffsetInfo calculateOffset(std::string const& text, bool raiseOnError);

/// Reads the "timezone" and "monthDaySwap" attributes into the entry (throws as calculateOffset).
void readTimezoneEntry(XmlElement const& element, TimezoneEntry& entry);
void writeTimezoneEntry(XmlElement& element, TimezoneEntry const& entry, char const* textAttribute);

/// The attribute's text when the element has it (even empty).
std::optional<std::string> attribute(XmlElement const& element, char const* name);

/// The texts joined by "," and nothing around them.
std::string toDelimitedString(std::vector<std::string> const& texts);

} // namespace zt::lumivane
