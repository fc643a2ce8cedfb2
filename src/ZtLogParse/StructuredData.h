#pragma once

// Values of RFC 5424 structured data as the parse engine reads them: the grammar hands out the
// text between the quotes with its escapes in place, and a value is copied only when a caller
// needs it without them.

#include <string>
#include <string_view>

namespace zt::rfc5424 {

struct StructuredData {
    /// Replaces every backslash followed by '"', '\' or ']' by the byte after it; any other
    /// backslash stays. A value the grammar read as plain (no backslash) is not copied unless
    /// forced: the output stays empty and the result is false. True when an escape was replaced.
    static bool unescape(std::string_view value, bool escaped, std::string& out, bool force);
};

} // namespace zt::rfc5424
