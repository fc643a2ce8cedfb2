#pragma once

// One loaded feed as the parsers install it.

#include <string>

namespace zt {

struct LookupData {
    std::string name;
    std::string fileName;
};

} // namespace zt
