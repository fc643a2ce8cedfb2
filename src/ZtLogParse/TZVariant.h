#pragma once

// The time-zone setting of an event source: a fixed offset or a named zone, with the hint
// whether dates from that source put the day before the month. Copies share the zone and the
// catalogue; neither is changed through a copy.

#include "ZtLogParse/MonthDaySwapFlag.h"
#include "ZtLogParse/Timezone.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace zt::lumivane {

class TZVariant {
public:
    using Zone = std::variant<TimezonePtr, int32_t>;

    TZVariant() = default;
    explicit TZVariant(int offsetSeconds) : _zone(static_cast<int32_t>(offsetSeconds)) {}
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

    /// The zone catalogue that resolves abbreviations in log text, when the lookup attached one.
    TimezoneInterfacePtr const& interface() const { return _interface; }
    void setInterface(TimezoneInterfacePtr tzInterface) { _interface = std::move(tzInterface); }

private:
    Zone _zone;
    MonthDaySwapFlag _flag = MONTHDAY_NONE;
    TimezoneInterfacePtr _interface;
};

} // namespace zt::lumivane
