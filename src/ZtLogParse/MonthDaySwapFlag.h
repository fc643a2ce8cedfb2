#pragma once

// The configured order of a numeric month and day in an event source's dates. The texts are part of
// the device table file and of management replies.

#include <array>
#include <iosfwd>
#include <string>

namespace zt::lumivane {

enum MonthDaySwapFlag : int { MONTHDAY_INVALID = 0, MONTHDAY_NONE = 1, MONTHDAY_MDY = 2, MONTHDAY_DMY = 3 };

// The text of each value, indexed by the value: "<invalid>", "none", "mdy", "dmy".
std::string const& monthDaySwapText(MonthDaySwapFlag flag);

// Reads one word; "mdy" and "dmy" (exactly) give their values, any other word gives "none".
std::istream& operator>>(std::istream& in, MonthDaySwapFlag& flag);

} // namespace zt::lumivane
