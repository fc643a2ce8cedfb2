#pragma once

// Wire bytes written as spaced hex ("08 05 10 01"), for exact encodings in tests.

#include <google/protobuf/message.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace zt::test {

inline std::string fromHex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(std::string_view bytes)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string wire(google::protobuf::Message const& message)
{
    return toHex(message.SerializePartialAsString());
}

// A table row of wire bytes; tests print it by its description.
struct BytesCase {
    char const* what;
    char const* bytes;
};
inline void PrintTo(BytesCase const& c, std::ostream* os) { *os << c.what; }

} // namespace zt::test
