#include "ZtUtils/InstrumentedAllocator.h"

#include "ZtCore/ByteSize.h"

#include <ostream>

namespace zt {

namespace {

// Moves the maximum up to the value; a concurrent raise to a larger value is never lost.
void updateMax(std::atomic<std::uint64_t>& maximum, std::atomic<std::uint64_t> const& value)
{
    std::uint64_t const current = value.load(std::memory_order_relaxed);
    std::uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (seen < current && !maximum.compare_exchange_weak(seen, current, std::memory_order_relaxed))
        ;
}

} // namespace

void AllocationStats::addAlloc(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    for (AllocationStats* s = this; s != nullptr; s = s->parent.get()) {
        s->total.fetch_add(bytes, std::memory_order_relaxed);
        s->allocs.fetch_add(1, std::memory_order_relaxed);
        updateMax(s->maxTotal, s->total);
        updateMax(s->maxAllocs, s->allocs);
    }
}

void AllocationStats::delAlloc(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    for (AllocationStats* s = this; s != nullptr; s = s->parent.get()) {
        s->total.fetch_sub(bytes, std::memory_order_relaxed);
        s->allocs.fetch_sub(1, std::memory_order_relaxed);
    }
}

std::ostream& operator<<(std::ostream& out, AllocationStats const& stats)
{
    return out << ByteSize(stats.total.load(std::memory_order_relaxed)) << " total "
               << ByteSize(stats.maxTotal.load(std::memory_order_relaxed)) << " max "
               << stats.allocs.load(std::memory_order_relaxed) << " allocs "
               << stats.maxAllocs.load(std::memory_order_relaxed) << " max allocs";
}

} // namespace zt
