#pragma once

#include <cstdint>
#include <string>

namespace zt {

// A duration as words, largest unit first, units of zero left out: "1 week 1 day 1 hour 1 minute
// 1 second", "2 weeks"; "No time has passed" for 0.
std::string convertSecsToText(std::uint64_t seconds);

} // namespace zt
