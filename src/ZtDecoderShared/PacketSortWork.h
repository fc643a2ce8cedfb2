#pragma once

// Restores packet id order between the assemblers and the storage stages ("sort" to "id"):
// several assemblers work in parallel, so their packet pages arrive out of order. Early pages
// wait in a min-heap until the pages before them have passed; when too many wait, the shared
// "sort full" flag asks the assemblers to give up their oldest pages at once.

#include "ZtDecoderShared/PcsTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <queue>
#include <vector>

namespace zt {

class PacketSortWork : public PcsWork {
public:
    PacketSortWork();
    /// Bound to the assemblers' shared state: its sort-full flag, and its packet pool ratio as
    /// it stands when the stage starts.
    template <class SharedState, class = decltype(std::declval<SharedState&>()._packetSortFull)>
    explicit PacketSortWork(SharedState& shared) : PacketSortWork()
    {
        _sortFull = &shared._packetSortFull;
        _poolRatio = [&shared] { return static_cast<double>(shared._poolSizes.packetPoolRatio); };
    }
    ~PacketSortWork() override;

    /// The flag the assemblers read, and the share of the pool they keep (0 to 1).
    void setSharedState(std::atomic<bool>* sortFull, double packetPoolRatio);
    /// The first packet id of the next page to pass on. Until it is set (0) pages pass unsorted.
    void setNextPacketId(uint64_t id) { _nextPacketId = id; }
    uint64_t getNextPacketId() const { return _nextPacketId; }
    uint64_t getMaxQueuedPages() const { return _maxQueuedPages; }
    /// Pages waiting in the input pipeline and in the queue.
    uint32_t getStats() const;

    void start() override;
    void doInit(StateManager* state) override;
    /// Takes at most one page; NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    /// Drains the input pipeline, then passes every queued page on in id order.
    void flush() override;
    void sync() override;
    /// Releases queued pages while the first of them is the expected one.
    void processQueue();

private:
    struct GreaterPacketStartId {
        bool operator()(MemPage const* a, MemPage const* b) const;
    };

    void releasePacketPage(MemPage* page);
    void pass(MemPage* page);
    void clearQueue();

    std::priority_queue<MemPage*, std::vector<MemPage*>, GreaterPacketStartId> _queue;
    std::atomic<bool>* _sortFull = nullptr;
    std::function<double()> _poolRatio;
    uint64_t _maxQueuedPages = 0;
    uint64_t _nextPacketId = 0;
    std::atomic<uint32_t> _queuedPages{0};
};

} // namespace zt
