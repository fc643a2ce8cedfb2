#pragma once

// The packet read throttle: slows packet reads for queries and content while packet pages pile up
// in front of the packet write stage, so that writing keeps up with capture.

#include "ZtUtils/Throttle.h"

#include <cstdint>
#include <memory>

namespace zt {

class StatNode;

/// A throttle over the pages waiting for the packet write stage, as `statistic` reports them.
/// Above `lowPages` it sleeps now and then, above the middle of the two thresholds at every
/// call; `level` (1 to 100) sets how long and how often. Level 0 never sleeps.
std::shared_ptr<Throttle> NewPacketReadThrottle(std::uint32_t lowPages, std::uint32_t highPages,
                                                std::shared_ptr<StatNode> const& statistic, std::uint32_t level);

/// The pacing of a throttle level: one call in `countThreshold` sleeps `sleepMs` in the low band
/// (three times as long in the high band), checked `loops` times per call.
struct PacketReadThrottleLevel {
    std::uint32_t countThreshold = 1;
    std::uint32_t sleepMs = 0;
    std::uint32_t loops = 1;

    static PacketReadThrottleLevel of(std::uint32_t level);
    bool operator==(PacketReadThrottleLevel const&) const = default;
};

} // namespace zt
