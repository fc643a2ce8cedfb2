#pragma once

// "/decoder/hosted": the processes the decoder hosts beside its pipeline. They hear when capture
// has started, and when it is about to stop, before the pipeline does, so that they can finish
// what they hold.

#include "ZtNetwork/FolderNode.h"

#include <boost/signals2/signal.hpp>

#include <memory>

namespace zt {

class HostedProcessesFolder : public FolderNode {
public:
    static constexpr char const* NAME = "hosted";
    using CaptureStopSignal = boost::signals2::signal<void()>;
    using CaptureStartSignal = boost::signals2::signal<void()>;

    HostedProcessesFolder() : FolderNode(NAME, "", FolderNode::TYPE) {}

    /// Tells the hosted processes that capture is stopping; runs on the thread that stops it.
    void signalCaptureStop() { _captureStop(); }
    CaptureStopSignal& captureStopSignal() { return _captureStop; }
    /// Tells the hosted processes that capture has started.
    void signalCaptureStart() { _captureStart(); }
    CaptureStartSignal& captureStartSignal() { return _captureStart; }

private:
    CaptureStopSignal _captureStop;
    CaptureStartSignal _captureStart;
};

using HostedProcessesFolderPtr = std::shared_ptr<HostedProcessesFolder>;

} // namespace zt
