#pragma once

// Restores session id order in network mode ("sort" to "correlate"): sessions come back from
// several assemblers out of the order the session id stage numbered them in. Each collection has
// its own sequence of ids: early sessions wait, whole, in their collection's min-heap until the
// sessions before them have passed; sessions without an id (filtered, or without meta) pass at
// once.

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

    /// The next session id to pass on in the default collection. Until a collection's is set (0)
    /// its sessions pass unsorted.
    void setNextSessionId(uint64_t id) { setNextSessionId(0, id); }
    void setNextSessionId(uint8_t collection, uint64_t id);
    uint64_t getNextSessionId(uint8_t collection = 0) const;
    /// Pages waiting in the input pipeline plus the sessions in the queue.
    uint32_t getStats() const;

    void doInit(StateManager* state) override;
    /// Takes at most one session; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    /// Drains the input pipeline, then passes every queued session on without waiting for its turn.
    void flush() override;
    void sync() override;
    /// Releases queued sessions while the first of a collection's is its expected one; true when
    /// any was.
    bool processQueue();

private:
    using Held = std::unique_ptr<SessionPages>;
    struct GreaterSessionId {
        bool operator()(Held const& a, Held const& b) const;
    };
    /// One collection's sequence.
    struct Sequence {
        std::priority_queue<Held, std::vector<Held>, GreaterSessionId> queue;
        uint64_t next = 0;
    };

    bool release(Sequence& sequence);
    void clearQueue();

    std::vector<Sequence> _sequences; // by collection handle
    std::atomic<uint32_t> _queuedSessions{0};
};

} // namespace zt
