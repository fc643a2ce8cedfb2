#pragma once

// The feeds the parse works install again after a parser reload.

#include "ZtParse/LookupData.h"

#include <memory>
#include <vector>

namespace zt {

struct FeedsReload {
    std::vector<std::shared_ptr<LookupData>> lookups;
    std::vector<std::shared_ptr<LookupData>> const& getLookupData() const { return lookups; }
};

} // namespace zt
