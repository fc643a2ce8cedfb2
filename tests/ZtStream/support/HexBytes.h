#pragma once

// Byte strings written and shown as hexadecimal pairs ("a3 61 62"), for MessagePack fixtures.

#include <string>
#include <string_view>

namespace zt::test {

inline std::string hex(std::string const& bytes)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Pairs of hexadecimal digits; blanks between them are ignored.
inline std::string unhex(std::string_view text)
{
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            continue;
        }
        out += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
        ++i;
    }
    return out;
}

} // namespace zt::test
