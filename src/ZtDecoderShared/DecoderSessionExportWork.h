#pragma once

// Exports sessions (least form) and sends each session back to the assembler that made it,
// through that assembler's "export_" pipeline.

#include "ZtDecoderShared/PcsTypes.h"

#include <atomic>
#include <string>

namespace zt {

class DecoderSessionExportWork : public PcsWork {
public:
    explicit DecoderSessionExportWork(CaptureMode mode);

    /// The first page of a session names its assembler; the session's further pages follow it.
    uint32_t work(MemPage* page) override;
    void doInit(StateManager* /*state*/) override {}
    void start() override;
    CaptureMode captureMode() const { return _mode; }
    /// Sessions whose assembler has no pipeline; they went back through assembler 0.
    uint64_t misroutedSessions() const { return _misrouted; }

private:
    CaptureMode _mode;
    uint32_t _destination = PCS::SESSION_EXPORT_0;
    uint32_t _remainingPages = 0;
    std::atomic<uint64_t> _misrouted{0};
};

} // namespace zt
