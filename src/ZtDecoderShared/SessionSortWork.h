#pragma once

// Restores session id order in network mode ("sort" to "correlate"): sessions come back from
// several assemblers out of the order the session id stage numbered them in. Early sessions
// wait, whole, in a min-heap until the sessions before them have passed; sessions without an
// id (filtered, or without meta) pass at once.

#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <queue>
#include <vector>

namespace zt {

class SessionSortWork : public PcsWork {
public:
    SessionSortWork();
    ~SessionSortWork() override;

    /// The next session id to pass on. Until it is set (0) sessions pass unsorted.
    void setNextSessionId(uint64_t id) { _nextSessionId = id; }
    uint64_t getNextSessionId() const { return _nextSessionId; }
    /// Pages waiting in the input pipeline plus the sessions in the queue.
    uint32_t getStats() const;

    void doInit(StateManager* state) override;
    /// Takes at most one session; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    /// Drains the input pipeline, then passes every queued session on without waiting for its turn.
    void flush() override;
    void sync() override;
    /// Releases queued sessions while the first of them is the expected one; true when any was.
    bool processQueue();

private:
    using Held = std::unique_ptr<SessionPages>;
    struct GreaterSessionId {
        bool operator()(Held const& a, Held const& b) const;
    };

    void clearQueue();

    std::priority_queue<Held, std::vector<Held>, GreaterSessionId> _queue;
    uint64_t _nextSessionId = 0;
    std::atomic<uint32_t> _queuedSessions{0};
};

} // namespace zt
