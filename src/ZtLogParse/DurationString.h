#pragma once

// Duration texts of log values: "1d 2h:3m:4s" (the days optional), "1:2:3" or a number of
// seconds, matched from the text's start; text after the matched part is ignored.

#include <chrono>

namespace zt::lumivane {

/// False, leaving `duration` unchanged, when no form matches or the total does not fit 64-bit
/// seconds.
bool parseDurationString(char const* begin, char const* end, std::chrono::seconds& duration);

} // namespace zt::lumivane
