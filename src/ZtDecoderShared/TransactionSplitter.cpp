#include "ZtDecoderShared/TransactionSplitter.h"

namespace zt {

uint64_t TransactionSplitter::split(SessionData& /*session*/, MemPageCollectionV<Meta>& /*metas*/,
                                    TransactionMode /*mode*/, uint64_t lastTempId)
{
    // No parser marks transactions yet, so there is nothing to cut.
    return lastTempId;
}

} // namespace zt
