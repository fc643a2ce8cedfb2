#pragma once

// A view of bytes that someone else owns: a decoded buffer, a range a parser supplies.

#include <cstdint>
#include <span>

namespace zt {

using ByteRange = std::span<std::uint8_t const>;

} // namespace zt
