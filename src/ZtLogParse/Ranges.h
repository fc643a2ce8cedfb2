#pragma once

// Views into text owned elsewhere (the event, the content strings): matching never copies event
// text, every token, value and payload is one of these ranges.

#include <boost/range/iterator_range.hpp>

#include <string>

namespace zt::lumivane {

using CharRange = boost::iterator_range<char const*>;
using StringRange = boost::iterator_range<std::string::const_iterator>;

namespace Ranges {

// Log-parse whitespace: tab, line feed, vertical tab, form feed, carriage return and space; the test
// does not depend on the locale and no byte of 128 or more is whitespace.
template <class Char>
constexpr bool isSpace(Char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <class Range>
Range& trimLeft(Range& range)
{
    auto begin = range.begin();
    auto const end = range.end();
    while (begin != end && isSpace(*begin))
        ++begin;
    range = Range(begin, end);
    return range;
}

template <class Range>
Range& trimRight(Range& range)
{
    auto const begin = range.begin();
    auto end = range.end();
    while (begin != end && isSpace(*(end - 1)))
        --end;
    range = Range(begin, end);
    return range;
}

template <class Range>
Range& trim(Range& range)
{
    return trimLeft(trimRight(range));
}

template <class Range>
Range trim(Range const& range)
{
    Range copy = range;
    return trim(copy);
}

// The string's characters, or the null range for an empty string.
inline CharRange makeCharRange(std::string const& text)
{
    if (text.empty())
        return {};
    return CharRange(text.data(), text.data() + text.size());
}

// An empty range over one process-wide empty string: every call gives the same positions.
StringRange emptyStringRange();

inline CharRange rangeFunctor(CharRange const& range)
{
    return range;
}

} // namespace Ranges
} // namespace zt::lumivane
