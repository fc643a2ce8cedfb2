#pragma once

// Linux side of the page pools' block memory (internal to the pools).

#include "ZtUtils/Threads/MemPages.h"

#include <string>

namespace zt::detail {

/// The segment kind of private memory.
MemPages::SharedSegment const& privateSegment();

/// False on the one kernel release that panics when memory is compacted.
bool compactionAllowed(std::string const& kernelRelease);

/// True when "/proc/sys/vm/nr_overcommit_hugepages" (its text given) lets the kernel make huge
/// pages beyond its reserved pool: only then can compacting memory help a huge page mapping.
bool hugePageOvercommitAllowed(std::string const& overcommitText);

} // namespace zt::detail
