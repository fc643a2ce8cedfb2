#pragma once

// Operators' parse rules in a device file: RULE (or ParseRule) elements into ParseRule records. With
// strict reading every content error is thrown; otherwise it is logged and the rule, literal or
// capture it names is skipped.

#include "ZtLogParse/ParseRule.h"

#include "ZtUtils/Xml/XmlFwd.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zt::lumivane {

class ParseFile;

// Appends one record per accepted rule element, in element order.
void loadParseRules(ParseRules& rules, XmlNodeList const& elements, ParseFile const& file,
                    bool strict);

// "+N", "-N", "after", "before", "all" or "-N|before,+M|after" into (before, after), 65535 meaning
// unbounded; false, leaving `range` alone, for anything else.
bool readParseRulesRange(std::string const& text, std::pair<std::uint64_t, std::uint64_t>& range);

} // namespace zt::lumivane
