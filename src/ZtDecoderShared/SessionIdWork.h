#pragma once

// Gives each parsed session its id (least form: passes sessions on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class SessionIdWork : public PassOnWork {
public:
    explicit SessionIdWork(CaptureMode mode) : PassOnWork(PCS::SESSION_POOL, "Session Id Work"), _mode(mode) {}
    CaptureMode captureMode() const { return _mode; }

private:
    CaptureMode _mode;
};

} // namespace zt
