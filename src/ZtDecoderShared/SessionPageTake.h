#pragma once

// How the session stages take a session off a pipeline: the session page with all its meta
// pages, never a part of them.

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtUtils/Threads/MemPageCollection.h"

#include <cstdint>
#include <vector>

namespace zt {

using SessionPages = MemPageCollectionV<Meta>;

/// Moves the session at the front of the pipeline into `pages` once all its pages are queued;
/// while some are still to come it takes nothing, so the session is never split in two.
/// Returns the pages taken.
inline uint32_t takeWholeSession(PipelinePoolManager& manager, uint32_t pool, uint32_t pipeline, SessionPages& pages)
{
    return manager.getWhole(pool, pipeline, pages, SessionGetPredicate());
}

/// The next whole session of a stage's input pipeline, in pages that go on to the stage's next
/// pipeline however the caller's step ends; null when none is waiting. The page bookkeeping
/// that the assemblers and parsers wrote is checked: the pages taken are the session's pages
/// and its meta count is the count of items on them.
SessionHeader* takeStageSession(PipelineWork const& work, SessionPages& pages);

/// The page lists a stage's batches fill, kept by the stage from pass to pass so that a pass
/// allocates nothing once the lists have grown. Between passes they hold no page.
struct StageSessionLists {
    std::vector<SessionPages> sessions;
    std::vector<MemPage*> out;
};

/// The whole sessions waiting in a stage's input pipeline, taken in one locked pass and handed on
/// together: a busy stage pays its pipeline locks and wake-ups once per batch, not per session.
/// Sessions go on in the order they were taken, each to its pages' destination (the stage's next
/// pipeline unless the stage chose another). Whatever the stage's step does, nothing is kept:
/// the sessions not yet handed on go on when the batch ends.
class StageSessionBatch {
public:
    /// A bound so that a stage that fell behind still syncs and hands on in time.
    static constexpr uint32_t MAX_SESSIONS = 256;

    explicit StageSessionBatch(PipelineWork const& work);
    /// With the stage's own lists, which one stage's batches use one at a time.
    StageSessionBatch(PipelineWork const& work, StageSessionLists& lists);
    /// Sessions of `source` that go on to `next`; a list's leftover pages go back to `empty`.
    /// The page bookkeeping is left to the caller, whose sessions may be discarded ones.
    StageSessionBatch(PipelinePoolManager& manager, uint32_t pool, uint32_t source, uint32_t next, uint32_t empty,
                      StageSessionLists* lists = nullptr);
    ~StageSessionBatch();
    StageSessionBatch(StageSessionBatch const&) = delete;
    StageSessionBatch& operator=(StageSessionBatch const&) = delete;

    /// Takes the whole sessions at the front of the input pipeline, at most MAX_SESSIONS, with
    /// the same checks as takeStageSession; returns how many.
    uint32_t take();
    uint32_t size() const { return _count; }
    SessionPages& pages(uint32_t session) { return _sessions[session]; }
    SessionHeader& header(uint32_t session) { return *_sessions[session].getHeader<SessionHeader>(); }
    /// Hands every session taken on, one put per run of sessions with one destination.
    void handOn();

private:
    SessionPages newSessionPages() const;

    PipelinePoolManager& _manager;
    uint32_t _pool;
    uint32_t _source;
    uint32_t _next;
    uint32_t _empty;
    bool _checked;
    StageSessionLists _ownLists;
    std::vector<SessionPages>& _sessions;
    std::vector<MemPage*>& _out;
    uint32_t _count = 0;
};

/// Whether the item is a session's "sessionid" item.
bool isSessionIdItem(Meta const& meta);
/// Sets a "sessionid" item's value in place; the item holds a 64-bit value from the parse
/// stage, and a narrower one (which has no room for it in the page) is left as it is.
void setSessionIdValue(Meta& meta, uint64_t id);

} // namespace zt
