#pragma once

// The hexadecimal dump used in logs and message texts: lines of 16 bytes with the offset, the hex
// bytes and the printable characters between brackets, each line ending in CR LF.

#include <string>
#include <string_view>

namespace zt {

// Appends the dump of data to output (which is not cleared first).
void hexDump(std::string_view data, std::string& output);
inline void hexDump(std::string const& data, std::string& output)
{
    hexDump(std::string_view(data), output);
}

} // namespace zt
