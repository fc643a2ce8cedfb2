#pragma once

// The items of a comma-separated setting, trimmed, empty items left out.

#include "ZtCore/StringUtils.h"

#include <string>
#include <string_view>
#include <vector>

namespace zt {

inline std::vector<std::string> splitCommaList(std::string_view text)
{
    std::vector<std::string> items;
    while (true) {
        size_t const comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        TrimWhitespace(item);
        if (!item.empty()) {
            items.emplace_back(item);
        }
        if (comma == std::string_view::npos) {
            return items;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace zt
