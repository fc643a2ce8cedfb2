#pragma once

// Helpers for character ranges: views into text owned elsewhere, never copies.

// as_literal declares the range traits' specialisations for pointers; they must come before any
// unit (or unity batch neighbour) uses those traits on a pointer type.
#include <boost/range/as_literal.hpp>
#include <boost/range/iterator_range.hpp>

#include <string>

namespace zt::lumivane {

using CharRange = boost::iterator_range<char const*>;
using StringRange = boost::iterator_range<std::string::const_iterator>;

namespace Ranges {

// The six log-parse white-space bytes: 9 to 13 and 32. Locale-independent.
template <class CharT>
inline bool isSpace(CharT c)
{
    auto const u = static_cast<unsigned char>(c);
    return u == 32 || (u >= 9 && u <= 13);
}

template <class Range>
Range& trimLeft(Range& r)
{
    auto b = r.begin();
    auto const e = r.end();
    while (b != e && isSpace(*b))
        ++b;
    r = Range(b, e);
    return r;
}

template <class Range>
Range& trimRight(Range& r)
{
    auto const b = r.begin();
    auto e = r.end();
    while (b != e) {
        auto last = e;
        --last;
        if (!isSpace(*last))
            break;
        e = last;
    }
    r = Range(b, e);
    return r;
}

template <class Range>
Range& trim(Range& r)
{
    Ranges::trimRight(r);
    return Ranges::trimLeft(r);
}

template <class Range>
Range trim(Range const& r)
{
    Range copy(r);
    // Qualified: the range's own namespace offers a trim of its own to argument-dependent lookup.
    Ranges::trim(copy);
    return copy;
}

// The string's characters, or the null range for an empty string.
CharRange makeCharRange(std::string const& s);
// An empty range over one process-wide empty string.
StringRange emptyStringRange();

inline CharRange rangeFunctor(CharRange const& r)
{
    return r;
}

} // namespace Ranges
} // namespace zt::lumivane
