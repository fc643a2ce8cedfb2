#include "ZtParse/AddressGrammarTraits.h"

#include <cstring>

namespace zt {

BoundaryTable const& GrammarTraits<IPv4Parse<char const*>>::boundaryTable()
{
    static BoundaryTable const table =
        makeBoundaryTable(".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return table;
}

BoundaryTable const& GrammarTraits<IPv6Parse<char const*>>::boundaryTable()
{
    static BoundaryTable const table =
        makeBoundaryTable(":0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return table;
}

bool shouldScanForIPv6(char const* first, char const* last)
{
    auto const nextColon = [last](char const* from) {
        auto const* found = static_cast<char const*>(std::memchr(from, ':', static_cast<std::size_t>(last - from)));
        return found != nullptr ? found : last;
    };
    char const* colon = nextColon(first);
    if (colon == last) {
        return false;
    }
    int count = 0;
    bool doubleColon = false;
    char const* lastDouble = last;
    char const* previous = colon;
    auto const isF = [](char c) { return c == 'f' || c == 'F'; };
    while (colon != last) {
        auto const gap = colon - previous;
        ++count;
        if (gap == 1) {
            if (lastDouble == previous) {
                // A third colon in a row.
                count = 0;
                doubleColon = false;
                lastDouble = colon;
            } else {
                if (colon + 1 != last && colon[1] == '1') {
                    return true;
                }
                doubleColon = true;
                lastDouble = colon;
                if (colon - first > 4 && isF(colon[-5]) && isF(colon[-4])) {
                    return true;
                }
            }
        } else if (gap > 5) {
            count = 1;
            doubleColon = false;
            lastDouble = last;
        }
        if (count == 7 || (doubleColon && count > 2)) {
            return true;
        }
        previous = colon;
        colon = nextColon(colon + 1);
    }
    return false;
}

} // namespace zt
