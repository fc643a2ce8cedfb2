#pragma once

// The comparison operator texts of the rule language. The rule engine's compiled rule class
// grows around these constants.

namespace zt {

class Rule {
public:
    static constexpr char const* COMPARE_EQUAL = "=";
    static constexpr char const* COMPARE_NOTEQUAL = "!=";
    static constexpr char const* COMPARE_EXISTS = "exists";
    static constexpr char const* COMPARE_NOT_EXISTS = "!exists";
    static constexpr char const* COMPARE_CONTAINS = "contains";
    static constexpr char const* COMPARE_REGEX = "regex";
    static constexpr char const* COMPARE_BEGINS = "begins";
    static constexpr char const* COMPARE_ENDS = "ends";
    static constexpr char const* COMPARE_LENGTH = "length";
};

} // namespace zt
