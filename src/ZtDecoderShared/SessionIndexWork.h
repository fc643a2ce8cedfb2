#pragma once

// Puts every written session into the index of its collection ("index" to "stream"): each
// session becomes one update of the collection's index engine. Filtered sessions (including
// those the write stage could not store), sessions without meta and those a rule marked
// "noindex" pass unindexed.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <cstdint>

namespace zt {

class SessionIndexWork : public PcsWork {
public:
    /// The session flag that a matching rule with "noindex" sets.
    static constexpr uint32_t NO_INDEX = 0x100;

    SessionIndexWork();
    ~SessionIndexWork() override;

    void setDataCollectionMap(DataCollectionMap const& collections) { _collections = collections; }
    DataCollectionMap const& getDataCollectionMap() const { return _collections; }

    void doInit(StateManager* /*state*/) override {}
    void start() override;
    /// Indexes the sessions waiting (a batch); NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    /// Drains the input pipeline, then saves every collection's index.
    void flush() override;

private:
    void indexSession(SessionHeader const& header, SessionPages& metas);

    DataCollectionMap _collections;
    StageSessionLists _batchLists;
};

} // namespace zt
