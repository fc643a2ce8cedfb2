#pragma once

#include <string>
#include <string_view>

namespace zt {

// Joins the non-empty elements of [first, last) with the separator between consecutive ones.
// Empty elements are skipped without leaving a doubled separator; an empty range gives "".
template <class Iterator, class Separator>
std::string flattenToString(Iterator first, Iterator last, Separator const& separator)
{
    std::string result;
    bool any = false;
    for (; first != last; ++first) {
        auto const& element = *first;
        if (std::string_view(element).empty())
            continue;
        if (any)
            result += separator;
        result += element;
        any = true;
    }
    return result;
}

} // namespace zt
