#pragma once

// Gives every parsed session its session id, on one thread, in the order sessions leave
// parsing ("parsed" to "id"). Ids continue the session database's numbering; a session without
// meta or one a rule filtered takes none, so the ids given are consecutive.

#include "ZtDecoderShared/PcsTypes.h"

#include <cstdint>

namespace zt {

class AssemblerDatabase;

class SessionIdWork : public PcsWork {
public:
    explicit SessionIdWork(CaptureMode mode);
    ~SessionIdWork() override;

    CaptureMode captureMode() const { return _mode; }
    /// The default collection's database; its next session number seeds the ids at start.
    void setDatabase(AssemblerDatabase* database) { _database = database; }
    AssemblerDatabase* getDatabase() const { return _database; }
    /// The id the next eligible session receives.
    uint64_t nextSessionId() const { return _nextSessionId; }

    /// Fails when the database given is not open.
    void validate() override;
    void start() override;
    /// Numbers at most one session; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    void doInit(StateManager* /*state*/) override {}

private:
    AssemblerDatabase* _database = nullptr;
    uint64_t _nextSessionId = 0;
    CaptureMode _mode;
};

} // namespace zt
