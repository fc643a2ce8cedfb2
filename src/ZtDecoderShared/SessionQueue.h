#pragma once

// A fixed pool of slots handed between the pipeline and a subscriber: empty slots wait in one
// ring, filled ones in another. While no subscriber has activated the queue, filled slots go
// straight back to the empty ring, so a producer never backs up on a missing reader.

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtUtils/Threads/DataStructures.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace zt {

template <class Slot>
class SessionQueue {
public:
    SessionQueue() = default;
    SessionQueue(SessionQueue const&) = delete;
    SessionQueue& operator=(SessionQueue const&) = delete;
    ~SessionQueue() { reset(); }

    /// Creates the slots once, all empty.
    void allocate(uint32_t count)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_slots.size() != 0) {
            ThrowException(LogicError("Cannot reallocate the stream queue", "Stream", 1), __PRETTY_FUNCTION__,
                           __LINE__);
        }
        _slots.allocate(count);
        _empty.allocate(count);
        _full.allocate(count);
        for (uint32_t i = 0; i < count; ++i) {
            _empty.push(&_slots[i]);
        }
    }

    uint32_t capacity() const { return _slots.size(); }
    bool active() const
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        return _active;
    }
    /// The subscriber's switch; deactivating returns every filled slot to the empty ring.
    void setActive(bool active)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _active = active;
        if (!active) {
            reset();
        }
    }

    /// Producer: moves empty slots into `slots` until it holds `count`. False (and the slots given
    /// back) while the queue is not active; true otherwise, also when no slot was free.
    bool grabEmpty(std::vector<Slot*>& slots, uint32_t count, bool expectEmpty)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        ZtAssert(!expectEmpty || slots.empty());
        if (!_active) {
            giveBack(slots, _empty);
            return false;
        }
        while (slots.size() < count && !_empty.empty()) {
            slots.push_back(_empty.front());
            _empty.pop();
        }
        return true;
    }

    /// Producer: hands filled slots over (to the empty ring while not active); the answer is
    /// whether the queue is active.
    bool replaceFull(std::vector<Slot*>& slots)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        giveBack(slots, _active ? _full : _empty);
        return _active;
    }

    /// Subscriber: takes up to `count` filled slots, oldest first.
    void grabFull(std::vector<Slot*>& slots, uint32_t count)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        while (slots.size() < count && !_full.empty()) {
            slots.push_back(_full.front());
            _full.pop();
        }
    }

    /// Subscriber: gives read slots back as empty.
    void replaceEmpty(std::vector<Slot*>& slots)
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        giveBack(slots, _empty);
    }

    uint32_t fullCount() const
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        return _full.size();
    }
    uint32_t emptyCount() const
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        return _empty.size();
    }

private:
    void giveBack(std::vector<Slot*>& slots, CircularQueue<Slot*>& ring)
    {
        for (Slot* slot : slots) {
            if (ring.full()) {
                ThrowException(LogicError("Cannot push an entry onto a full stream queue", "Stream", 1),
                               __PRETTY_FUNCTION__, __LINE__);
            }
            ring.push(slot);
        }
        slots.clear();
    }

    void reset()
    {
        while (!_full.empty()) {
            _empty.push(_full.front());
            _full.pop();
        }
    }

    mutable std::recursive_mutex _mutex;
    StaticArray<Slot> _slots;
    CircularQueue<Slot*> _empty;
    CircularQueue<Slot*> _full;
    bool _active = false;
};

} // namespace zt
