#pragma once

// Time zones of event sources: one zone of the host's zone database, which turns a local
// broken-down time into UTC, and the catalogue of every installed zone with the table from zone
// abbreviations (as log text carries them) to UTC offsets, operator overrides of that table and
// the conversions between "hhmm" offset text and seconds. The zone rules come from the date
// library over the system's tzdata; nothing of that library shows in this header.

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace zt::lumivane {

/// The abbreviations and offsets (seconds east of UTC) of a zone's standard and daylight time.
/// A kind of time the zone does not have keeps "   " and 0.
struct TimezoneInfo {
    std::string stdAbbr;
    std::string dstAbbr;
    int32_t stdOffset = 0;
    int32_t dstOffset = 0;
};

class Timezone {
public:
    /// A zone of the database, or null when the name is not one (or is a path that leaves the
    /// zone directory: a leading "/" or a ".." component).
    static std::shared_ptr<Timezone> allocTimezone(char const* name);

    explicit Timezone(char const* name);
    Timezone(Timezone const&) = delete;
    Timezone& operator=(Timezone const&) = delete;

    bool valid() const { return _zone != nullptr; }
    std::string const& name() const { return _name; }
    TimezoneInfo getInfo() const { return _info; }
    std::string const& stdAbbr() const { return _info.stdAbbr; }
    std::string const& dstAbbr() const { return _info.dstAbbr; }
    int32_t stdOffset() const { return _info.stdOffset; }
    int32_t dstOffset() const { return _info.dstOffset; }

    /// The UTC equivalent of a local time in this zone. The fields are normalised as mktime
    /// does (a day 32 is the next month's first). `abbr`, when the text carried one, selects
    /// daylight or standard time where the local time is ambiguous; without it the zone rules
    /// decide (tm_isdst is read only when the abbreviation is neither of the zone's).
    /// An unusable zone or a time out of range leaves the fields as they came.
    std::tm getGMT(std::tm local, std::optional<std::string_view> abbr) const;

    /// Whether a zone name may reach the zone database: not empty, no leading "/", no ".."
    /// component.
    static bool acceptableName(std::string_view name);

private:
    TimezoneInfo _info;
    std::string _name;
    date::time_zone const* _zone = nullptr;
};

using TimezonePtr = std::shared_ptr<Timezone>;

class TimezoneInterface {
public:
    using OffsetZones = std::map<int32_t, std::set<std::string>>;

    /// Builds the catalogue from the zone directory; a missing directory leaves it empty with
    /// version "NONE", a failure during the walk keeps what was found so far.
    TimezoneInterface();
    explicit TimezoneInterface(std::string const& zoneDirectory);

    std::string const& version() const { return _version; }
    std::map<std::string, int32_t> const& abbrOffsets() const { return _abbrOffsets; }
    std::map<std::string, TimezoneInfo> const& allTimezones() const { return _allTimezones; }
    std::map<std::string, OffsetZones> const& duplicateAbbrs() const { return _duplicateAbbrs; }

    /// The override of an abbreviation, else its catalogue offset (the smallest it is used with).
    std::optional<int32_t> abbrOffset(std::string const& abbr) const;
    /// Overrides with the zone's standard or daylight offset, whichever the zone uses the
    /// abbreviation for; false when the zone is not installed or does not use it.
    bool overrideAbbr(std::string const& abbr, std::string const& zoneName);
    bool overrideAbbr(std::string const& abbr, int32_t seconds);
    bool removeOverride(std::string const& abbr);

    /// "hhmm" text (optional sign, one to four digits) as seconds; hours above 23 or minutes
    /// above 59 give nothing.
    static std::optional<int32_t> hhmm2seconds(std::string_view text);
    /// The "hhmm" text of an offset, which hhmm2seconds reads back to the same whole minutes.
    static std::string seconds2hhmm(int32_t seconds);

private:
    void build(std::string const& zoneDirectory);

    std::string _version = "NONE";
    std::map<std::string, int32_t> _abbrOffsets;
    std::map<std::string, int32_t> _abbrOverrides;
    std::map<std::string, TimezoneInfo> _allTimezones;
    std::map<std::string, OffsetZones> _duplicateAbbrs;
};

using TimezoneInterfacePtr = std::shared_ptr<TimezoneInterface>;

} // namespace zt::lumivane
