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

} // namespace zt
