#pragma once

// Writing values into rule and query texts so that the rule grammar reads back exactly the value:
// strings in double quotes with '\' and '"' escaped, numbers and addresses as printed.

#include "ZtUtils/Values/Variant.h"

#include <string>
#include <string_view>

namespace zt {

/// Appends the text as one quoted string of the rule grammar.
void appendQuotedRuleString(std::string& out, std::string_view text);

/// Appends the value as the right side of "key = value": numbers, IPv4, IPv6 and MAC values as
/// printed, every other value (text, times, binary) as a quoted string.
void appendRuleValue(std::string& out, Variant const& value);

} // namespace zt
