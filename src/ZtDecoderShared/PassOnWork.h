#pragma once

// A stage that hands every page of its input pipeline on to its next pipeline unchanged: the
// least form of the storage stages until their databases take part.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"

#include <string>

namespace zt {

class PassOnWork : public PcsWork {
public:
    PassOnWork(uint32_t pool, std::string const& name) : PcsWork(pool, NO_PIPELINE, false, name) {}

    uint32_t work(MemPage* /*page*/) override { return getNextPipeline(); }
    void doInit(StateManager* /*state*/) override {}
};

/// A pass-on stage that keeps the data collections by name.
class CollectionsPassOnWork : public PassOnWork {
public:
    using PassOnWork::PassOnWork;

    void setDataCollectionMap(DataCollectionMap const& collections) { _collections = collections; }
    DataCollectionMap const& getDataCollectionMap() const { return _collections; }

private:
    DataCollectionMap _collections;
};

} // namespace zt
