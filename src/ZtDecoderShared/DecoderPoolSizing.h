#pragma once

// Sizes of the decoder's page pools, capture buffer and assembler session pool for a machine's
// memory and an operating mode ("normal", "10g" or "ndr"), as the "reconfig" message of "/decoder"
// reports and writes them.

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct PoolSetting {
    std::string path;
    std::string value;
};

/// Whole GiB of `memory`; below 1 GiB the installed memory counts, rounded down plus one.
std::uint32_t poolSizingMemoryGb(std::uint64_t memory, std::uint64_t installed);
/// Parse threads of the 10g mode: half the CPUs not reserved for interrupts, less 4, at least 12.
std::uint32_t poolSizingParseThreads10g(std::uint32_t cpus, std::uint32_t irqProcessors);
/// The settings of a memory size and mode, in the order they are reported and written.
std::vector<PoolSetting> poolSizingSettings(std::uint32_t memoryGb, std::string const& mode,
                                            std::uint32_t parseThreads10g);

} // namespace zt
