#pragma once

// Allocators for code that makes very many small objects and frees them all at once or reuses them quickly.
// - FastMemPoolImpl / FastMemPool<T>: a bump-allocating arena over a chain of growing blocks; single objects
//   are never freed, reset() rewinds every block for reuse.
// - FastSingleChunkMemPool: fixed-size slots with constant-time allocate and free, chunks growing geometrically.
// None of them locks: a pool belongs to one thread at a time.

#include <cstddef>
#include <memory>

namespace zt {

class FastMemPoolImpl {
public:
    // Header at the start of every block; the usable bytes follow it.
    struct MemBlock {
        size_t size; // the whole block, header included
        char* current;
        MemBlock* previous;
        MemBlock* next;
    };
    static_assert(sizeof(MemBlock) == 32);

    FastMemPoolImpl() = default;
    ~FastMemPoolImpl();
    FastMemPoolImpl(FastMemPoolImpl const&) = delete;
    FastMemPoolImpl& operator=(FastMemPoolImpl const&) = delete;

    // `bytes` bytes aligned to `alignment` (a power of two). Throws std::bad_alloc when the system has no memory.
    void* allocate(size_t bytes, size_t alignment);

    template <typename T>
    T* allocate(size_t n)
    {
        return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
    }

    // Rewinds every block and makes the oldest current; all memory handed out before becomes invalid.
    void reset();
    // Frees every block.
    void freeMemory();

    // The block that serves requests now, or null before the first allocation.
    MemBlock const* currentBlock() const { return _current; }

private:
    MemBlock* createBlock(size_t bytes, MemBlock* previous);

    MemBlock* _current = nullptr;
};

// A typed handle on a shared arena. FastMemPool<char>() creates a new arena; a handle of another type built from
// it shares that arena, which lives until its last handle goes.
template <typename T>
class FastMemPool {
public:
    template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, char>>>
    FastMemPool() : _impl(std::make_shared<FastMemPoolImpl>())
    {
    }

    template <typename U>
    explicit FastMemPool(FastMemPool<U> const& other) : _impl(other.impl())
    {
    }

    // Uninitialised memory for n objects of T, aligned for T, never freed on its own.
    T* allocate(size_t n) { return _impl->template allocate<T>(n); }

    void reset() { _impl->reset(); }

    std::shared_ptr<FastMemPoolImpl> const& impl() const { return _impl; }

private:
    std::shared_ptr<FastMemPoolImpl> _impl;
};

// Slots of one fixed size carved from chunks (the first of `initialCount` slots, each further one twice the last),
// with a stack of free slots: the slot freed last is the next one handed out.
class FastSingleChunkMemPool {
public:
    struct MemChunk {
        size_t count;
        MemChunk* next;
    };
    static_assert(sizeof(MemChunk) == 16);

    FastSingleChunkMemPool(size_t objectSize, size_t initialCount);
    ~FastSingleChunkMemPool();
    FastSingleChunkMemPool(FastSingleChunkMemPool const&) = delete;
    FastSingleChunkMemPool& operator=(FastSingleChunkMemPool const&) = delete;

    void* allocate();
    void deallocate(void* p);
    // Frees all chunks, but only when no slot is handed out.
    void freeMemory();

    size_t slotCount() const { return m_numSlots; }
    size_t slotsInUse() const { return m_index; }

private:
    void addChunk();
    void release();

    size_t _initialCount;
    size_t _objectSize;
    MemChunk* m_first = nullptr;
    size_t m_index = 0;
    size_t m_numSlots = 0;
    void** m_slots = nullptr;
};

} // namespace zt
