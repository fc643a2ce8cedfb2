#pragma once

// The export stages' settings that may change while capture runs, as the decoder node reads them
// from "/decoder/config" and hands them to the decoder.

#include <cstdint>
#include <string>

namespace zt {

/// The real-time settings of an export stage: limits per file, cache usage and expiry.
struct ExportRealTimeConfig {
    std::uint64_t maxItems = 0;
    std::uint64_t maxBytes = 0;
    std::uint32_t maxUsagePercent = 0;
    std::uint32_t expireSeconds = 0;
    std::uint32_t hoursBack = 0;
    std::string filter;
};
struct PacketExportRealTimeConfig : ExportRealTimeConfig {};
struct SessionExportRealTimeConfig : ExportRealTimeConfig {
    /// Log capture: syslog forwarding off, and where it sends when on.
    bool forwardingDisabled = true;
    std::string forwardingDestination;
};

} // namespace zt
