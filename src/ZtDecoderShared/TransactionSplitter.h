#pragma once

// Cuts the transactions that the parsers marked in a session into sessions of their own.

#include "ZtParse/TransactionMode.h"

#include <cstdint>

namespace zt {

class Meta;
class SessionData;
template <class T>
class MemPageCollectionV;

class TransactionSplitter {
public:
    /// In the splitting mode appends one session per transaction, each with the next temporary
    /// id; returns the last id used (`lastTempId` when nothing was split).
    uint64_t split(SessionData& session, MemPageCollectionV<Meta>& metas, TransactionMode mode, uint64_t lastTempId);
};

} // namespace zt
