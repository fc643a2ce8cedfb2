#pragma once

// Memory accounting of one unit of work (a query, a values call, a stream table): allocation
// statistics that count bytes and allocations in use with their high-water marks and may refuse an
// allocation beyond a byte limit, and the standard allocator that charges a container's memory to
// them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zt {

// Raised when an allocation would take a statistics object over its limit. A std::bad_alloc, so
// handlers of out-of-memory catch it too; what() is that of std::bad_alloc.
class AllocationLimit : public std::bad_alloc {
public:
    explicit AllocationLimit(std::uint64_t limit) : _limit(limit) {}
    // The limit in bytes of the statistics object that refused the allocation.
    std::uint64_t limit() const { return _limit; }

private:
    std::uint64_t _limit;
};

// Counters of the memory one unit of work holds through counting allocators. Every change is passed
// on to the parent, so a parent holds the sum over its children. All counters are relaxed atomics:
// one object is shared by every thread working for its owner.
class AllocationStats {
public:
    AllocationStats() = default;
    explicit AllocationStats(std::uint64_t limitBytes) : limit(limitBytes) {}
    AllocationStats(std::uint64_t limitBytes, std::shared_ptr<AllocationStats> parentStats)
        : limit(limitBytes), parent(std::move(parentStats))
    {
    }
    AllocationStats(AllocationStats const&) = delete;
    AllocationStats& operator=(AllocationStats const&) = delete;

    // Throws AllocationLimit when a limit is set and bytes more would pass it (reaching it is
    // allowed). Tests this object's own limit only; changes nothing.
    void checkAlloc(std::uint64_t bytes) const
    {
        if (limit != 0 && bytes + total.load(std::memory_order_relaxed) > limit)
            throw AllocationLimit(limit);
    }

    // Counts one allocation of bytes (an empty one adds no allocation) here and up the parents.
    void addAlloc(std::uint64_t bytes);
    // Counts the release of an allocation of bytes here and up the parents.
    void delAlloc(std::uint64_t bytes);

    // 0: no limit.
    std::uint64_t const limit = 0;
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> allocs{0};
    std::atomic<std::uint64_t> maxTotal{0};
    std::atomic<std::uint64_t> maxAllocs{0};
    std::shared_ptr<AllocationStats> const parent;
};

// "<total> total <maxTotal> max <allocs> allocs <maxAllocs> max allocs", the sizes in binary units
// at the stream's precision, no line end.
std::ostream& operator<<(std::ostream& out, AllocationStats const& stats);

// A standard allocator that forwards to BaseAllocator and charges every allocation to an
// AllocationStats. StatsPointer is std::shared_ptr<AllocationStats> (keeps the statistics alive) or
// AllocationStats* (its owner must outlive every container using it); a null pointer counts nothing.
// The statistics travel with a container's contents on copy, move and swap assignment.
template <class BaseAllocator, class StatsPointer>
class InstrumentedAllocator {
    using BaseTraits = std::allocator_traits<BaseAllocator>;

public:
    using value_type = typename BaseTraits::value_type;
    using size_type = typename BaseTraits::size_type;
    using difference_type = typename BaseTraits::difference_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    template <class U>
    struct rebind {
        using other = InstrumentedAllocator<typename BaseTraits::template rebind_alloc<U>, StatsPointer>;
    };

    InstrumentedAllocator(StatsPointer stats) : _pack(BaseAllocator(), std::move(stats)) {}
    InstrumentedAllocator(BaseAllocator const& base, StatsPointer stats) : _pack(base, std::move(stats)) {}
    InstrumentedAllocator(InstrumentedAllocator const&) = default;
    InstrumentedAllocator(InstrumentedAllocator&&) noexcept = default;
    InstrumentedAllocator& operator=(InstrumentedAllocator const&) = default;
    InstrumentedAllocator& operator=(InstrumentedAllocator&&) noexcept = default;

    // Rebinding: the same statistics count the nodes, buckets and strings a container makes.
    template <class OtherBase>
    InstrumentedAllocator(InstrumentedAllocator<OtherBase, StatsPointer> const& other)
        : _pack(BaseAllocator(other.getBase()), other.getStats())
    {
    }

    // Throws AllocationLimit before anything is allocated or counted when the limit would be passed.
    value_type* allocate(size_type n)
    {
        std::uint64_t const bytes = static_cast<std::uint64_t>(n) * sizeof(value_type);
        if (_pack.stats)
            _pack.stats->checkAlloc(bytes);
        value_type* p = BaseTraits::allocate(base(), n);
        if (_pack.stats)
            _pack.stats->addAlloc(bytes);
        return p;
    }

    void deallocate(value_type* p, size_type n)
    {
        BaseTraits::deallocate(base(), p, n);
        if (_pack.stats)
            _pack.stats->delAlloc(static_cast<std::uint64_t>(n) * sizeof(value_type));
    }

    BaseAllocator const& getBase() const { return _pack; }
    StatsPointer const& getStats() const { return _pack.stats; }

    template <class OtherBase>
    bool operator==(InstrumentedAllocator<OtherBase, StatsPointer> const& other) const
    {
        return getBase() == other.getBase() && statsAddress(getStats()) == statsAddress(other.getStats());
    }
    template <class OtherBase>
    bool operator!=(InstrumentedAllocator<OtherBase, StatsPointer> const& other) const
    {
        return !(*this == other);
    }

private:
    // The base allocator packed with the pointer: an empty base takes no room.
    struct PackStatPtr : BaseAllocator {
        PackStatPtr(BaseAllocator const& b, StatsPointer s) : BaseAllocator(b), stats(std::move(s)) {}
        StatsPointer stats;
    };

    static AllocationStats const* statsAddress(std::shared_ptr<AllocationStats> const& p) { return p.get(); }
    static AllocationStats const* statsAddress(AllocationStats const* p) { return p; }

    BaseAllocator& base() { return _pack; }

    PackStatPtr _pack;
};

} // namespace zt
