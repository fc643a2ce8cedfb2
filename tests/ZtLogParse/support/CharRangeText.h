#pragma once

// A character range over a text and back, for tests that hand ranges to the matchers.

#include "ZtData/Lumivane/Ranges.h"

#include <string>

namespace zt::lumivane::test {

inline CharRange range(std::string const& text)
{
    return CharRange(text.data(), text.data() + text.size());
}

inline std::string text(CharRange const& r)
{
    return std::string(r.begin(), r.end());
}

} // namespace zt::lumivane::test
