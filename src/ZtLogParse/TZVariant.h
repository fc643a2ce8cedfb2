#pragma once

// The time-zone setting of an event source: a fixed offset or a named zone, with the hint
// whether dates from that source put the day before the month. Copies share the zone and the
// catalogue; neither is changed through a copy.

#include "ZtLogParse/Timezone.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <variant>

namespace zt::lumivane {

/// Values and texts are part of the device table file and of management replies.
enum MonthDaySwapFlag : int { MDS_INVALID = 0, MDS_NONE = 1, MDS_MDY = 2, MDS_DMY = 3 };

/// The text of a flag ("<invalid>", "none", "mdy", "dmy").
char const* monthDaySwapText(MonthDaySwapFlag flag);
/// Reads one word: "mdy" and "dmy" select those orders, any other word "none".
std::istream& operator>>(std::istream& in, MonthDaySwapFlag& flag);

class TZVariant {
public:
    using Zone = std::variant<TimezonePtr, int32_t>;

    TZVariant() = default;
    explicit TZVariant(int32_t seconds) : _zone(seconds) {}
    explicit TZVariant(TimezonePtr zone) : _zone(std::move(zone)) {}

    Zone const& zone() const { return _zone; }
    /// The named zone, or null for an offset or no zone.
    Timezone const* timezone() const;
    /// The fixed offset in seconds, or null.
    int32_t const* offset() const { return std::get_if<int32_t>(&_zone); }
    bool empty() const { return offset() == nullptr && timezone() == nullptr; }

    MonthDaySwapFlag flag() const { return _flag; }
    void setFlag(MonthDaySwapFlag flag) { _flag = flag; }
    /// Sets the flag from its whole text; an empty text or one with blanks or trailing
    /// characters keeps the flag and logs at debug level.
    void setFlag(std::string const& text);
    std::string getFlagString() const { return monthDaySwapText(_flag); }

    TimezoneInterfacePtr const& tzInterface() const { return _tzInterface; }
    void setTzInterface(TimezoneInterfacePtr tzInterface) { _tzInterface = std::move(tzInterface); }

private:
    Zone _zone;
    MonthDaySwapFlag _flag = MDS_NONE;
    TimezoneInterfacePtr _tzInterface;
};

} // namespace zt::lumivane
