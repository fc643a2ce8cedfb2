#pragma once

// Linux side of the page pools' block memory (internal to the pools).

#include "ZtUtils/Threads/MemPages.h"

#include <string>

namespace zt::detail {

/// The segment kind of private memory.
MemPages::SharedSegment const& privateSegment();

/// False on the one kernel release that panics when memory is compacted.
bool compactionAllowed(std::string const& kernelRelease);

} // namespace zt::detail
