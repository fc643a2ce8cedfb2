#pragma once

// A parameter list written as name/value pairs in a test.

#include "ZtCore/StringParams.h"

#include <initializer_list>
#include <utility>

namespace zt::test {

inline StringParams params(std::initializer_list<std::pair<char const*, char const*>> pairs)
{
    StringParams out;
    for (auto const& [name, value] : pairs)
        out.add(name, value);
    return out;
}

} // namespace zt::test
