#pragma once

// Descriptions of streams for messages: "<Kind> %1% pos: %2% size: %3%", the size as a human-readable
// byte size.

#include <cstdint>
#include <string>

namespace zt {

// The byte count as a human-readable size (two decimals, 1024-based units).
std::string describeByteSize(std::uint64_t bytes);

// Fills a translated "%1% %2% %3%" description with a name, a position and a size.
std::string describeStream(char const* format, std::string const& name, std::uint64_t position, std::uint64_t size);

} // namespace zt
