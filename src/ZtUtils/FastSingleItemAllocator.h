#pragma once

// A standard allocator of single objects over a FastSingleChunkMemPool, for node-based containers: every
// container node is one slot. Copies share the pool.

#include "ZtCore/Assert.h"
#include "ZtUtils/FastMemoryPools.h"

#include <cstddef>
#include <memory>

namespace zt {

template <typename T, size_t N, bool freeWhenEmpty>
class ZtFastSingleAllocator {
public:
    using value_type = T;

    template <typename U>
    struct rebind {
        using other = ZtFastSingleAllocator<U, N, freeWhenEmpty>;
    };

    ZtFastSingleAllocator() : _pool(std::make_shared<FastSingleChunkMemPool>(sizeof(T), N)) {}

    // A container rebinds its allocator to its node type: the node pool is made for the node's size.
    template <typename U>
    ZtFastSingleAllocator(ZtFastSingleAllocator<U, N, freeWhenEmpty> const&)
        : _pool(std::make_shared<FastSingleChunkMemPool>(sizeof(T), N))
    {
    }

    T* allocate(size_t n)
    {
        ZtAssert(n == 1);
        return static_cast<T*>(_pool->allocate());
    }

    void deallocate(T* p, size_t n)
    {
        ZtAssert(n == 1);
        _pool->deallocate(p);
        if constexpr (freeWhenEmpty) {
            _pool->freeMemory();
        }
    }

    std::shared_ptr<FastSingleChunkMemPool> const& pool() const { return _pool; }

    friend bool operator==(ZtFastSingleAllocator const& a, ZtFastSingleAllocator const& b)
    {
        return a._pool == b._pool;
    }

private:
    std::shared_ptr<FastSingleChunkMemPool> _pool;
};

} // namespace zt
