#pragma once

// Character ranges of log parsing: one definition, shared with the data records (ZtData).

#include "ZtData/Lumivane/Ranges.h"

#include <string_view>

namespace zt::lumivane::Ranges {

// The characters of a content text as a view; empty for the empty range.
inline std::string_view view(StringRange const& text)
{
    return text.empty() ? std::string_view() : std::string_view(&*text.begin(), text.size());
}

} // namespace zt::lumivane::Ranges
