#pragma once

#include "ZtCore/Assert.h"
#include "ZtStream/StreamFwd.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace zt {

// The position of a byte in a block-compressed file: the file offset of a
// block header (high 36 bits) and a count of uncompressed bytes from the
// first byte of that block (low 28 bits). Inside the plain header area the
// raw value is the file offset itself. Positions compare by raw value.
class BlockCompressPosition {
public:
    static constexpr std::uint64_t MAX_FILE_SIZE = 0xFFFFFFFFFull;
    static constexpr std::uint64_t MAX_BLOCK_SIZE = 0xFFFFFFFull;
    static constexpr unsigned OFFSET_BITS = 28;

    BlockCompressPosition() = default;
    BlockCompressPosition(StreamPos raw) : _raw(raw) {}
    BlockCompressPosition(std::uint64_t blockPos, std::uint64_t blockOffset) { setBlockAndOffset(blockPos, blockOffset); }

    void setBlockAndOffset(std::uint64_t blockPos, std::uint64_t blockOffset)
    {
        ZtAssert(blockPos <= MAX_FILE_SIZE);
        ZtAssert(blockOffset <= MAX_BLOCK_SIZE);
        _raw = (blockPos << OFFSET_BITS) | blockOffset;
    }

    std::uint64_t getBlockPos() const { return _raw >> OFFSET_BITS; }
    std::uint64_t getBlockOffset() const { return _raw & MAX_BLOCK_SIZE; }
    StreamPos raw() const { return _raw; }
    operator StreamPos() const { return _raw; }

    bool operator<(const BlockCompressPosition& other) const { return _raw < other._raw; }
    bool operator==(const BlockCompressPosition& other) const { return _raw == other._raw; }
    bool operator==(StreamPos raw) const { return _raw == raw; }
    bool operator!=(StreamPos raw) const { return _raw != raw; }

    BlockCompressPosition& operator+=(std::uint64_t n)
    {
        ZtAssert(zt::StreamPos(getBlockOffset()) + n <= MAX_BLOCK_SIZE);
        _raw += n;
        return *this;
    }

    // Moves forward inside one block of blockSize bytes that starts at zero and
    // is followed by next (0 when unknown). Returns the amount left over for the
    // blocks after it; the position is then next, or the block's end.
    std::int64_t skip(std::int64_t amount, std::uint64_t blockSize, BlockCompressPosition zero, BlockCompressPosition next);

    // "(blockPos : blockOffset)".
    std::string toString() const;

private:
    std::uint64_t _raw = 0;
};

// Messages show a position as its raw value.
std::ostream& operator<<(std::ostream& out, const BlockCompressPosition& position);

} // namespace zt
