#include "ZtUtils/HexDump.h"

#include <algorithm>

namespace zt {

void hexDump(std::string_view data, std::string& output)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    static constexpr std::size_t lineBytes = 16;
    output.reserve(output.size() + (data.size() / lineBytes + 1) * 80);
    for (std::size_t start = 0; start < data.size(); start += lineBytes) {
        std::size_t const count = std::min(lineBytes, data.size() - start);
        char offset[17];
        std::size_t length = 0;
        for (std::size_t value = start; value != 0 || length < 8; value >>= 4)
            offset[length++] = digits[value & 0xF];
        while (length > 0)
            output += offset[--length];
        output += ' ';
        for (std::size_t i = 0; i < count; ++i) {
            auto const byte = static_cast<unsigned char>(data[start + i]);
            output += digits[byte >> 4];
            output += digits[byte & 0xF];
            output += ' ';
        }
        output += ' ';
        output.append((lineBytes - count) * 3, ' ');
        output += '[';
        for (std::size_t i = 0; i < count; ++i) {
            auto const byte = static_cast<unsigned char>(data[start + i]);
            output += (byte < 0x20 || byte >= 0x80) ? '.' : static_cast<char>(byte);
        }
        output += "]\r\n";
    }
}

} // namespace zt
