#include "ZtUtils/FastMemoryPools.h"
#include "ZtUtils/FastSingleItemAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

using zt::FastMemPool;
using zt::FastMemPoolImpl;
using zt::FastSingleChunkMemPool;

TEST(FastMemPool, BlockSizes)
{
    struct {
        size_t request;
        size_t blockSize;
    } const first[] = {
        {10, 4096},   // small request: one page
        {4063, 4096}, // 4063 + 32 still below a page boundary
        {4064, 8192}, // 4064 + 32 = 4096: strictly greater is needed
    };
    for (auto const& row : first) {
        FastMemPoolImpl pool;
        pool.allocate(row.request, 1);
        EXPECT_EQ(row.blockSize, pool.currentBlock()->size) << row.request;
    }
    // The second block: twice the first plus the base size for the request.
    FastMemPoolImpl pool;
    pool.allocate(4000, 1);
    pool.allocate(10, 1);
    EXPECT_EQ(4096u, pool.currentBlock()->size);
    pool.allocate(200, 1);
    EXPECT_EQ(12288u, pool.currentBlock()->size);
}

TEST(FastMemPool, AlignmentSharingAndReset)
{
    FastMemPool<char> bytes;
    FastMemPool<double> doubles(bytes);
    EXPECT_EQ(bytes.impl(), doubles.impl());
    char* const c = bytes.allocate(3);
    double* const d = doubles.allocate(2);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(d) % alignof(double));
    EXPECT_GE(reinterpret_cast<char*>(d), c + 3);
    // Enough to need a second block, then reset: allocation starts again in the oldest block.
    for (int i = 0; i < 100; ++i) {
        bytes.allocate(1000);
    }
    bytes.reset();
    EXPECT_EQ(c, bytes.allocate(3));
    auto const* oldest = bytes.impl()->currentBlock();
    EXPECT_EQ(nullptr, oldest->previous);
}

TEST(FastSingleChunkMemPool, ChunksGrowAndFreedSlotsComeBackLastFirst)
{
    FastSingleChunkMemPool pool(120, 256);
    std::set<void*> slots;
    for (int i = 0; i < 256; ++i) {
        slots.insert(pool.allocate());
    }
    EXPECT_EQ(256u, pool.slotCount());
    slots.insert(pool.allocate()); // the 257th adds a chunk of 512
    EXPECT_EQ(768u, pool.slotCount());
    EXPECT_EQ(257u, slots.size());

    void* const a = *slots.begin();
    void* const b = *slots.rbegin();
    pool.deallocate(a);
    pool.deallocate(b);
    EXPECT_EQ(b, pool.allocate());
    EXPECT_EQ(a, pool.allocate());

    pool.freeMemory(); // slots are out: nothing happens
    EXPECT_EQ(768u, pool.slotCount());
}

TEST(FastSingleChunkMemPool, FreeMemoryWhenEmpty)
{
    FastSingleChunkMemPool pool(16, 4);
    void* const p = pool.allocate();
    pool.deallocate(p);
    pool.freeMemory();
    EXPECT_EQ(0u, pool.slotCount());
    EXPECT_NE(nullptr, pool.allocate());
}

TEST(ZtFastSingleAllocator, NodeContainer)
{
    std::set<int, std::less<int>, zt::ZtFastSingleAllocator<int, 32, true>> values;
    for (int i = 0; i < 1000; ++i) {
        values.insert(i * 7 % 1000);
    }
    EXPECT_EQ(1000u, values.size());
    EXPECT_EQ(0, *values.begin());
    values.clear();
    values.insert(5);
    EXPECT_EQ(1u, values.count(5));
}

} // namespace
