#pragma once

// The search tables of the IPv4 and IPv6 address grammars. Include the grammar headers
// ("ZtUtils/Grammar/IPGrammars.h", "ZtUtils/Grammar/IPv6Grammars.h") where the search runs.

#include "ZtParse/GrammarSearch.h"
#include "ZtUtils/Grammar/IPGrammarsFwd.h"

namespace zt {

/// Whether the colons of the range look like an IPv6 address ('::1', an 'ff' group before '::',
/// seven colons, or '::' in a chain of at least three colons); times, MAC addresses and
/// 'name: value' text do not.
bool shouldScanForIPv6(char const* first, char const* last);

template <>
struct GrammarTraits<IPv4Parse<char const*>> {
    static constexpr uint8_t _minMatchLength = 7;
    static constexpr BoundaryPolicy policy = BoundaryPolicy::START_CHARS;
    static constexpr SkipTable _skipTable = makeSkipTable(7, {{"0123456789", 0}, {".", 1}});
    static BoundaryTable const& boundaryTable();
    static bool fastSkip(TextRange const&) { return false; }
};

template <>
struct GrammarTraits<IPv6Parse<char const*>> {
    static constexpr uint8_t _minMatchLength = 4;
    static constexpr BoundaryPolicy policy = BoundaryPolicy::START_CHARS;
    static constexpr SkipTable _skipTable = makeSkipTable(4, {{"0123456789ABCDEFabcdef:", 0}, {".", 3}});
    static BoundaryTable const& boundaryTable();
    static bool fastSkip(TextRange const& range) { return !shouldScanForIPv6(range.begin(), range.end()); }
};

} // namespace zt
