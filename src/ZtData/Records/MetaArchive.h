#pragma once

// Byte sizes of the archive forms of a meta item (defined in MetaArchive.cpp as members of
// zt::Meta). Every integer is little-endian; no form carries the item's id or count.

#include <cstddef>

namespace zt::metaarchive {

// key(16) flags(4) sessionId(8) reserved(8) format(2) size(2)
constexpr std::size_t PLAIN_HEADER_SIZE = 40;
// length(4) and the plain header
constexpr std::size_t WITH_LENGTH_HEADER_SIZE = 44;
// length(2) keyId(2) sessionOffset(4) format(1)
constexpr std::size_t COMPRESSED_9_HEADER_SIZE = 9;
// length(2) keyId(2) sessionOffset(4)
constexpr std::size_t COMPRESSED_10_HEADER_SIZE = 8;

constexpr unsigned int VERSION_9_8 = 9;
constexpr unsigned int VERSION_10_5 = 10;

} // namespace zt::metaarchive
