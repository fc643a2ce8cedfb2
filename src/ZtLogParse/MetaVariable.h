#pragma once

// A variable of the log parser content and the meta key it fills.

#include <string>

namespace zt::lumivane {

struct MetaVariable {
    std::string name;
    std::string metaKey;
};

} // namespace zt::lumivane
