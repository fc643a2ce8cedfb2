#pragma once

// The time-zone setting of an event source: a named zone or a fixed offset in seconds, the order of
// numeric month and day in its dates, and the zone service that resolves abbreviations.

#include "ZtLogParse/MonthDaySwapFlag.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace zt::lumivane {

class Timezone;
class TimezoneInterface;

class TZVariant {
public:
    using Zone = std::variant<std::shared_ptr<Timezone>, std::int32_t>;

    TZVariant() = default;
    explicit TZVariant(int offsetSeconds) : _zone(static_cast<std::int32_t>(offsetSeconds)) {}

    Zone const& zone() const { return _zone; }
    MonthDaySwapFlag flag() const { return _flag; }
    std::shared_ptr<TimezoneInterface> const& interface() const { return _interface; }

private:
    Zone _zone;
    MonthDaySwapFlag _flag = MONTHDAY_NONE;
    std::shared_ptr<TimezoneInterface> _interface;
};

} // namespace zt::lumivane
