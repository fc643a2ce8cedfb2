#pragma once

// The two enumerations of the rule model: how a leaf compares and what a compiled entry is.

#include <cstdint>

namespace zt {

struct RuleEnums {
    // Single bits, so that sets of compare types fit one word.
    enum CompareType : uint32_t {
        Undefined = 0,
        Equal = 1,
        NotEqual = 2,
        Contains = 4,
        Regex = 8,
        Exists = 16,
        NotExists = 32,
        Length = 64,
        Begins = 128,
        Ends = 256,
        Count = 512,
        CountUnique = 1024,
        Greater = 2048,
        GreaterEqual = 4096,
        Less = 8192,
        LessEqual = 16384,
    };

    enum CriteriaType : uint32_t {
        Criterion = 0,
        And = 8,
        Or = 16,
        Not = 32,
    };
};

} // namespace zt
