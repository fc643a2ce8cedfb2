#pragma once

// Settings of the log parse factory, built afresh for every parser allocation and reload.

#include <cstdint>

namespace zt::lumivane {

struct LogParseParams {
    enum Flags : uint32_t {
        LumivaneDefinitions = 1, ///< device definitions in the Lumivane format, else Kestrovane
        StrictDisabling = 2,
    };

    uint32_t flags = LumivaneDefinitions;
    uint32_t headerThresholdPercent = 0;
    uint32_t headerThresholdMinScore = 0;
    uint32_t headerPrioritizeThreshold = 0;
    uint32_t dynamicMappingMinutes = 0;
};

} // namespace zt::lumivane
