#pragma once

// Gives each parsed session its id (least form: passes sessions on).

#include "ZtDecoderShared/PassOnWork.h"

namespace zt {

class AssemblerDatabase;

class SessionIdWork : public PassOnWork {
public:
    explicit SessionIdWork(CaptureMode mode) : PassOnWork(PCS::SESSION_POOL, "Session Id Work"), _mode(mode) {}
    CaptureMode captureMode() const { return _mode; }
    /// The database whose last session number starts the ids.
    void setDatabase(AssemblerDatabase* database) { _database = database; }
    AssemblerDatabase* getDatabase() const { return _database; }

private:
    CaptureMode _mode;
    AssemblerDatabase* _database = nullptr;
};

} // namespace zt
