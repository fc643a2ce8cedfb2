#pragma once

// The JSON side file that every packet, meta and session store file carries: the common tail of
// the three manifest classes' write.

#include <cstdint>
#include <string>

namespace zt {

class File;
class StringParams;

namespace detail {

// Adds "compression" and "uncompressedSize" for block-compressed stores, then writes the list as
// formatted JSON and a line feed to `manifestFile`, replacing it. File errors propagate.
void writeManifestFile(File const& manifestFile, StringParams& params, std::uint32_t flags, std::uint64_t size,
                       std::uint64_t uncompressedSize);

// Lowers `low` to v (or sets it when unset, 0) and raises `high` to v.
template <class T>
void widenRange(T& low, T& high, T v)
{
    if (low == 0 || v < low)
        low = v;
    if (v > high)
        high = v;
}

} // namespace detail

} // namespace zt
