#pragma once

// The search every text scanner shares: sample each range backwards from its end with a per-grammar
// skip table, run the grammar only at the first byte of a run that can begin a match, and accept a
// match only between boundary bytes. A grammar joins by a GrammarTraits specialisation; the grammar
// itself is instantiated in the scanner's own unit.

#include "ZtParse/ScanningParserBase.h"
#include "ZtUtils/Values/IPGrammarTypes.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/spirit/include/qi_parse.hpp>

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zt {

enum class BoundaryPolicy { START_CHARS = 0, MATCH_CHARS = 1 };

/// Per grammar: `_skipTable`, `_boundaryTable`, `_minMatchLength`, `fastSkip` and `policy`.
template <class Grammar>
struct GrammarTraits;

using SkipTable = std::array<uint8_t, 256>;
using BoundaryTable = std::bitset<256>;

/// A skip table: `minLength` for every byte, then the listed values.
struct SkipEntry {
    char const* bytes;
    uint8_t value;
};
template <std::size_t N>
constexpr SkipTable makeSkipTable(uint8_t minLength, SkipEntry const (&entries)[N])
{
    SkipTable table{};
    for (auto& value : table) {
        value = minLength;
    }
    for (auto const& entry : entries) {
        for (char const* at = entry.bytes; *at != 0; ++at) {
            table[static_cast<unsigned char>(*at)] = entry.value;
        }
    }
    return table;
}

/// Every byte is a boundary except the listed ones.
BoundaryTable makeBoundaryTable(char const* notBoundaries);
/// Every byte is a boundary.
BoundaryTable const& AnyCharacterBoundaryTable();

template <class Grammar>
struct BoundaryMatch {
    static bool eval(unsigned char byte)
    {
        uint8_t const skip = GrammarTraits<Grammar>::_skipTable[byte];
        if constexpr (GrammarTraits<Grammar>::policy == BoundaryPolicy::START_CHARS) {
            return skip == 0;
        } else {
            return skip != GrammarTraits<Grammar>::_minMatchLength;
        }
    }
};

/// The position moved back by n, or the bound when fewer than n positions lie above it.
inline std::ptrdiff_t PrevBounded(std::ptrdiff_t position, std::ptrdiff_t bound, std::ptrdiff_t n)
{
    return position - bound <= n ? bound : position - n;
}

template <class Grammar, class Attribute, class Output>
void SearchGenericRange(char const* first, char const* last, Grammar const& grammar, Output& output)
{
    using Traits = GrammarTraits<Grammar>;
    auto const& skip = Traits::_skipTable;
    BoundaryTable const& boundary = Traits::boundaryTable();
    auto const m = static_cast<std::ptrdiff_t>(Traits::_minMatchLength);
    // Positions are offsets from first; -1 stands for the position before the range, never read.
    constexpr std::ptrdiff_t before = -1;
    auto const byteAt = [first](std::ptrdiff_t at) { return static_cast<unsigned char>(first[at]); };
    std::ptrdiff_t p = PrevBounded(last - first, before, m);
    while (p != before) {
        uint8_t const h = skip[byteAt(p)];
        if (h != 0) {
            p = PrevBounded(p, before, h);
            continue;
        }
        p = PrevBounded(p, before, 1);
        while (p != before && BoundaryMatch<Grammar>::eval(byteAt(p))) {
            p = PrevBounded(p, before, 1);
        }
        if (p != before && !boundary.test(byteAt(p))) {
            continue;
        }
        std::ptrdiff_t const start = p + 1;
        char const* at = first + start;
        Attribute attribute{};
        if (boost::spirit::qi::parse(at, last, grammar, attribute) &&
            (at == last || boundary.test(static_cast<unsigned char>(*at)))) {
            *output++ = attribute;
        }
        p = PrevBounded(start, before, 1);
    }
}

template <class Grammar, class Attribute, class Output>
void SearchGeneric(TextRanges const& ranges, Grammar const& grammar, Output& output)
{
    using Traits = GrammarTraits<Grammar>;
    for (auto const& range : ranges) {
        if (!range.empty() && static_cast<std::size_t>(range.size()) >= Traits::_minMatchLength &&
            !Traits::fastSkip(range)) {
            SearchGenericRange<Grammar, Attribute>(range.begin(), range.end(), grammar, output);
        }
    }
}

/// Hands each value found to a scanner's typed-value callback.
class MetaOutputIter {
public:
    MetaOutputIter(uint32_t key, ZtVariantFormat format, ScannerMetaCallbacks& callbacks)
        : _key(key), _format(format), _callbacks(&callbacks)
    {
    }
    MetaOutputIter& operator*() { return *this; }
    MetaOutputIter& operator++() { return *this; }
    MetaOutputIter operator++(int) { return *this; }
    MetaOutputIter& operator=(unsigned int address)
    {
        Variant value;
        if (_format == ztIPv4) {
            value.setIPv4(address);
        } else {
            value = Variant(static_cast<uint32>(address), _format);
        }
        (*_callbacks)(_key, value);
        return *this;
    }
    MetaOutputIter& operator=(Ip6Val128 const& address)
    {
        Variant value;
        if (_format == ztIPv6) {
            value.setIPv6(static_cast<uint128>(address));
        } else {
            value = Variant(static_cast<uint128>(address), _format);
        }
        (*_callbacks)(_key, value);
        return *this;
    }

private:
    uint32_t _key;
    ZtVariantFormat _format;
    ScannerMetaCallbacks* _callbacks;
};

} // namespace zt
