#pragma once

// Where the parse-rules scanner takes the parse rules of the loaded device files from.

#include "ZtLogParse/ParseRule.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {

/// The parse rules of one loaded device file.
struct DeviceParseRules {
    std::string deviceType;
    std::shared_ptr<lumivane::ParseRules const> rules;
};

/// The device files loaded now, in the device definitions' list order.
using ParseRuleSource = std::function<std::vector<DeviceParseRules>()>;

} // namespace zt
