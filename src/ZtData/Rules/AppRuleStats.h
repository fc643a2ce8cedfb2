#pragma once

// What one configured application rule did: whether it was compiled and how many sessions it
// matched. The statistics of all parse threads are summed per rule.

#include "ZtCore/Assert.h"

#include <cstdint>

namespace zt {

struct AppRuleStats {
    /// The index the configuration gave the rule.
    std::uint64_t ruleListIndex = 0;
    /// The rule was compiled.
    bool active = false;
    std::uint64_t matches = 0;

    AppRuleStats& operator+=(AppRuleStats const& other)
    {
        ZtAssert(ruleListIndex == other.ruleListIndex);
        matches += other.matches;
        return *this;
    }
};

} // namespace zt
