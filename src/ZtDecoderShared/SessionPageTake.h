#pragma once

// How the session stages take a session off a pipeline: the session page with all its meta
// pages, never a part of them.

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtUtils/Threads/MemPageCollection.h"

#include <cstdint>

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

/// Whether the item is a session's "sessionid" item.
bool isSessionIdItem(Meta const& meta);
/// Sets a "sessionid" item's value in place; the item holds a 64-bit value from the parse
/// stage, and a narrower one (which has no room for it in the page) is left as it is.
void setSessionIdValue(Meta& meta, uint64_t id);

} // namespace zt
