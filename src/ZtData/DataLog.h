#pragma once

// The process log as the data model writes to it: one seam so the records need not include the
// whole log machinery.

#include <string>

namespace zt::detail {

enum class DataLogLevel { Debug = 1, Info = 2, Warning = 4, Failure = 8 };

void dataLog(DataLogLevel level, char const* module, std::string const& text);

} // namespace zt::detail
