#include "ZtStream/Compression/BlockCompressPosition.h"

#include "ZtCore/Exception.h"

#include <ostream>

namespace zt {

std::int64_t BlockCompressPosition::skip(std::int64_t amount, std::uint64_t blockSize, BlockCompressPosition zero,
                                         BlockCompressPosition next)
{
    if (amount < 0)
        ThrowException(LogicError("Cannot skip backwards in FileStreamBlockCompress", "FileStreamBlockCompress", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    const std::uint64_t inside = getBlockOffset() - zero.getBlockOffset();
    if (inside + static_cast<std::uint64_t>(amount) < blockSize) {
        *this += static_cast<std::uint64_t>(amount);
        return 0;
    }
    const std::uint64_t moved = blockSize - inside;
    amount -= static_cast<std::int64_t>(moved);
    if (next.raw() != 0)
        *this = next;
    else
        *this += moved;
    return amount;
}

std::string BlockCompressPosition::toString() const
{
    return "(" + std::to_string(getBlockPos()) + " : " + std::to_string(getBlockOffset()) + ")";
}

std::ostream& operator<<(std::ostream& out, const BlockCompressPosition& position)
{
    return out << position.raw();
}

} // namespace zt
