#pragma once

// Applies one group of parse rules to one text: a lexer finds every rule literal in one pass, the
// found rules are tried by precedence, and each rule's pattern is looked for in a window next to
// its literal. Matches go to a callback with their captures; the fixed meta of every matching rule
// is returned.

#include "ZtLogParse/ParseRule.h"

#include <boost/range/iterator_range_core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zt {

class PacketData;
class PacketLexer;

struct ParseRuleMatchInfo {
    lumivane::ParseRule const* parseRule = nullptr;
    /// Offset in the searched text of the anchoring literal's last byte.
    uint16_t literalEnd = 0;
    uint8_t literalLength = 0;
    /// (begin, end, capture number) into the searched text.
    std::vector<std::tuple<char const*, char const*, uint32_t>> captures;
};

using ParseRuleMatchHandler = std::function<void(ParseRuleMatchInfo const&)>;

/// One class per byte: 0 stops a token, 1 belongs to it, 2 is a separator (one kind per token, never
/// its last byte).
using TokenClassTable = std::array<uint8_t, 256>;

/// A format's name for a log text; the number for a code without a name.
std::string formatNameForLog(uint16_t format);

/// The token that starts at begin, or an empty range.
boost::iterator_range<char const*> doSkipTableSearch(char const* begin, char const* end, TokenClassTable const* table);

/// The lexer holds the group's tokens (group id, rule index) and is built; the packet's payload is
/// the text searched. The fixed meta of the matching rules, in the order tried, pointing into the
/// rules.
std::vector<lumivane::ParseRule::MetaHandle const*> SearchParseRules(uint32_t groupId, lumivane::ParseRules const& rules,
                                                              PacketLexer& lexer, PacketData const& packet,
                                                              ParseRuleMatchHandler const& onMatch);

/// Tries a rule's pattern over a window; each visit returns whether it matched.
class PatternVisitor {
public:
    PatternVisitor(char const* begin, char const* end, ParseRuleMatchInfo& matchInfo, ParseRuleMatchHandler onMatch);

    bool operator()(boost::regex const& expression) const;
    bool operator()(ZtVariantFormat format) const;
    bool operator()(lumivane::ParseRule::ScanType type) const;

private:
    bool capture(boost::iterator_range<char const*> const& token) const;

    char const* begin;
    char const* end;
    ParseRuleMatchInfo& matchInfo;
    ParseRuleMatchHandler onMatch;
};

} // namespace zt
