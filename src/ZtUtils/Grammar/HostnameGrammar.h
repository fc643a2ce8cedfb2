#pragma once

// Host names by RFC 1123: labels of ASCII letters and digits, hyphens only inside a label, joined
// by single dots, at most 255 characters in all. A label may be a single character; no final dot.

#include <string_view>

namespace zt {

class RFC1123HostnameParser {
public:
    /// True when the whole range is a host name.
    static bool parse(char const* first, char const* last);
};

inline bool isRFC1123Hostname(char const* first, char const* last)
{
    return RFC1123HostnameParser::parse(first, last);
}

inline bool isRFC1123Hostname(std::string_view text)
{
    return RFC1123HostnameParser::parse(text.data(), text.data() + text.size());
}

} // namespace zt
