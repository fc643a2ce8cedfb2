#pragma once

// Small text helpers of the parser framework.

#include <string>
#include <vector>

namespace zt::parse {

/// Lower-cases the ASCII letters 'A' to 'Z' only.
inline std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return text;
}

/// Splits at every divider, keeping empty items; an empty text has no items.
inline std::vector<std::string> split(std::string const& text, char divider)
{
    std::vector<std::string> items;
    if (text.empty()) {
        return items;
    }
    size_t start = 0;
    while (true) {
        size_t const at = text.find(divider, start);
        items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return items;
        }
        start = at + 1;
    }
}

} // namespace zt::parse
