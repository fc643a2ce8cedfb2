#pragma once

// Takes every numbered session from "id" and sends it back, whole, to the assembler that made it
// through that assembler's "export_" pipeline (12 + its number). Session file export and log
// forwarding join here when their writers exist.

#include "ZtDecoderShared/PcsTypes.h"

#include <atomic>
#include <cstdint>

namespace zt {

class DecoderSessionExportWork : public PcsWork {
public:
    explicit DecoderSessionExportWork(CaptureMode mode);
    ~DecoderSessionExportWork() override;

    /// Returns the sessions waiting (a batch) to their assemblers; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    void doInit(StateManager* /*state*/) override {}
    CaptureMode captureMode() const { return _mode; }
    /// Sessions whose assembler has no pipeline; they went back through assembler 0.
    uint64_t misroutedSessions() const { return _misrouted; }

private:
    CaptureMode _mode;
    std::atomic<uint64_t> _misrouted{0};
};

} // namespace zt
