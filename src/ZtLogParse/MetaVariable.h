#pragma once

// The description of one log-parser variable: the meta key it feeds, its format and the texts that
// count as no value. The log-parser management node reports a list of these.

#include "ZtUtils/Values/ZtVariant.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zt::lumivane {

struct MetaVariable {
    enum MetaFlags : std::uint32_t {
        None = 0,
        File = 1,
        Duration = 2,
        Transient = 3,
    };

    // Position in the table's index list; 0 means the variable is in no table.
    std::uint32_t index = 0;
    // Name in content; empty for a nameless system variable.
    std::string name;
    // Meta key name; never empty once initialised.
    std::string key;
    ZtVariantFormat format = ztUndefined;
    // Index of the variable that takes a value failing to convert to format; 0 means none.
    std::uint32_t fallbackIndex = 0;
    MetaFlags flags = None;
    // Views into nullTokenStorage, which copies of the record share.
    std::set<std::string_view> nullTokens;
    std::shared_ptr<std::vector<std::string> const> nullTokenStorage = std::make_shared<std::vector<std::string> const>();
    bool system = false;
};

} // namespace zt::lumivane
