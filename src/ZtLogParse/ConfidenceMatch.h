#pragma once

// One header match of a device file in the current event: what the header group accumulates and
// the confidence score weighs.

#include <cstdint>
#include <map>
#include <vector>

namespace zt::lumivane {

class ParseFile;

struct ConfidenceMatch {
    std::uint16_t matchPriority = 0;
    std::uint64_t orderPriority = 0; ///< the header's 1-based position among its file's headers
    bool hardcoded = false;          ///< the header's message id is fixed by the header
    bool invalid = false;            ///< the message behind the header failed validation
};

/// Every device file's header matches for the current event.
using HeaderPrioritySetMap = std::map<ParseFile const*, std::vector<ConfidenceMatch>>;

} // namespace zt::lumivane
