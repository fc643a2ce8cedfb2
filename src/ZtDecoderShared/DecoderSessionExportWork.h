#pragma once

// Takes every numbered session from "id" and sends it back, whole, to the assembler that made it
// through that assembler's "export_" pipeline (12 + its number). Session file export and log
// forwarding join here when their writers exist.

#include "ZtDecoderShared/ExportConfig.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zt {

class DecoderSessionExportWork : public PcsWork {
public:
    /// The session export's one-time settings and, in logs mode, where the events are forwarded.
    struct InitialConfig : SessionExportOneTimeConfig {
        bool forwardingDisabled = false;
        std::string forwardingDestination;
        /// The trusted CA certificates that verify forwarding peers.
        std::string certificateDirectory;
    };

    explicit DecoderSessionExportWork(CaptureMode mode);
    ~DecoderSessionExportWork() override;

    /// Returns the sessions waiting (a batch) to their assemblers; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    void doInit(StateManager* /*state*/) override {}
    CaptureMode captureMode() const { return _mode; }
    /// Sessions whose assembler has no pipeline; they went back through assembler 0.
    uint64_t misroutedSessions() const { return _misrouted; }
    void setConfig(InitialConfig const& config)
    {
        std::lock_guard<std::mutex> const lock(_configMutex);
        _config = config;
    }
    InitialConfig config() const
    {
        std::lock_guard<std::mutex> const lock(_configMutex);
        return _config;
    }

private:
    mutable std::mutex _configMutex;
    InitialConfig _config;
    CaptureMode _mode;
    std::atomic<uint64_t> _misrouted{0};
    StageSessionLists _batchLists;
};

} // namespace zt
