#include "ZtUtils/InstrumentedAllocator.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <scoped_allocator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zt {
namespace {

using StatsPtr = std::shared_ptr<AllocationStats>;
template <class T>
using Alloc = InstrumentedAllocator<std::allocator<T>, StatsPtr>;
template <class T>
using RawAlloc = InstrumentedAllocator<std::allocator<T>, AllocationStats*>;

std::uint64_t total(AllocationStats const& s) { return s.total.load(); }
std::uint64_t allocs(AllocationStats const& s) { return s.allocs.load(); }

TEST(AllocationStatsTest, LimitIsCheckedAgainstBytesInUse)
{
    AllocationStats unlimited;
    unlimited.addAlloc(1ull << 40);
    EXPECT_NO_THROW(unlimited.checkAlloc(~0ull >> 1));

    AllocationStats stats(1000);
    stats.addAlloc(600);
    EXPECT_NO_THROW(stats.checkAlloc(400)); // reaching the limit exactly is allowed
    try {
        stats.checkAlloc(401);
        FAIL() << "no AllocationLimit";
    } catch (std::bad_alloc const& e) { // also an out-of-memory error
        auto const* limit = dynamic_cast<AllocationLimit const*>(&e);
        ASSERT_NE(limit, nullptr);
        EXPECT_EQ(limit->limit(), 1000u);
    }
    EXPECT_EQ(total(stats), 600u); // a refused check counts nothing
}

TEST(AllocationStatsTest, CountsAndPeaks)
{
    AllocationStats stats;
    stats.addAlloc(0);
    stats.delAlloc(0);
    EXPECT_EQ(total(stats), 0u);
    EXPECT_EQ(allocs(stats), 0u);
    stats.addAlloc(100);
    stats.addAlloc(50);
    stats.delAlloc(100);
    EXPECT_EQ(total(stats), 50u);
    EXPECT_EQ(allocs(stats), 1u);
    EXPECT_EQ(stats.maxTotal.load(), 150u);
    EXPECT_EQ(stats.maxAllocs.load(), 2u);
}

TEST(AllocationStatsTest, ParentSumsItsChildrenButLimitsStayLocal)
{
    auto parent = std::make_shared<AllocationStats>(100);
    AllocationStats a(50, parent);
    AllocationStats b(0, parent);
    a.addAlloc(40);
    b.addAlloc(300);
    EXPECT_EQ(total(*parent), 340u);
    EXPECT_EQ(allocs(*parent), 2u);
    // a's limit does not bind its sibling, the parent's limit is not consulted by a child
    EXPECT_THROW(a.checkAlloc(11), AllocationLimit);
    EXPECT_NO_THROW(b.checkAlloc(1000));
    b.delAlloc(300);
    EXPECT_EQ(total(*parent), 40u);
    EXPECT_EQ(parent->maxTotal.load(), 340u);

    // a child keeps its parent alive
    auto own = std::make_shared<AllocationStats>();
    std::weak_ptr<AllocationStats> watch = own;
    auto child = std::make_unique<AllocationStats>(0, std::move(own));
    EXPECT_FALSE(watch.expired());
    child.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(AllocationStatsTest, PrintedForm)
{
    AllocationStats stats;
    for (int i = 0; i < 39; ++i)
        stats.addAlloc(1);
    stats.addAlloc(5ull << 20);
    for (int i = 0; i < 27; ++i)
        stats.delAlloc(1);
    stats.delAlloc(2ull << 20);
    std::ostringstream out;
    out.precision(0);
    out << stats;
    EXPECT_EQ(out.str(), "3 MB total 5 MB max 12 allocs 40 max allocs");
}

TEST(AllocationStatsTest, ConcurrentCountsBalanceAndKeepThePeak)
{
    auto parent = std::make_shared<AllocationStats>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([parent] {
            AllocationStats own(0, parent);
            for (int i = 0; i < 2000; ++i) {
                own.addAlloc(8);
                own.delAlloc(8);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(total(*parent), 0u);
    EXPECT_EQ(allocs(*parent), 0u);
    EXPECT_GE(parent->maxTotal.load(), 8u);
    EXPECT_LE(parent->maxTotal.load(), 32u);
    EXPECT_LE(parent->maxAllocs.load(), 4u);
}

TEST(InstrumentedAllocatorTest, WithoutStatisticsBehavesLikeTheBase)
{
    std::vector<int, RawAlloc<int>> raw{RawAlloc<int>(nullptr)};
    std::vector<int, Alloc<int>> shared{Alloc<int>(StatsPtr())};
    for (int i = 0; i < 1000; ++i) {
        raw.push_back(i);
        shared.push_back(i);
    }
    EXPECT_EQ(raw.back(), 999);
    EXPECT_EQ(shared.back(), 999);
}

TEST(InstrumentedAllocatorTest, LimitRefusesBeforeAllocating)
{
    AllocationStats stats(1000);
    RawAlloc<char> alloc(&stats);
    char* held = alloc.allocate(900);
    EXPECT_THROW(alloc.allocate(200), AllocationLimit);
    EXPECT_EQ(total(stats), 900u);
    EXPECT_EQ(allocs(stats), 1u);
    char* more = alloc.allocate(100);
    EXPECT_EQ(total(stats), 1000u);
    alloc.deallocate(more, 100);
    alloc.deallocate(held, 900);
    EXPECT_EQ(total(stats), 0u);
    EXPECT_EQ(allocs(stats), 0u);
    EXPECT_EQ(stats.maxTotal.load(), 1000u);

    // the byte count is the element count times the element size
    RawAlloc<std::uint64_t> wide(alloc);
    EXPECT_THROW(wide.allocate(126), AllocationLimit);
    wide.deallocate(wide.allocate(125), 125);
    EXPECT_EQ(stats.maxTotal.load(), 1000u);
}

TEST(InstrumentedAllocatorTest, ContainersCountTheirGrowthAndRelease)
{
    auto stats = std::make_shared<AllocationStats>();
    {
        std::vector<std::uint64_t, Alloc<std::uint64_t>> v{Alloc<std::uint64_t>(stats)};
        for (std::uint64_t i = 0; i < 100; ++i) {
            v.push_back(i);
            EXPECT_EQ(total(*stats), v.capacity() * sizeof(std::uint64_t));
            EXPECT_EQ(allocs(*stats), 1u); // growth releases the old block
        }
        EXPECT_GE(stats->maxTotal.load(), 100 * sizeof(std::uint64_t));
        v.clear();
        v.shrink_to_fit();
        EXPECT_EQ(total(*stats), 0u);
    }

    {
        // map nodes are allocated through the rebound allocator
        using Pair = std::pair<int const, int>;
        std::map<int, int, std::less<int>, Alloc<Pair>> m{Alloc<Pair>(stats)};
        for (int i = 0; i < 10; ++i)
            m.emplace(i, i);
        EXPECT_EQ(allocs(*stats), 10u);
        EXPECT_GE(total(*stats), 10 * sizeof(Pair));
        m.erase(3);
        EXPECT_EQ(allocs(*stats), 9u);
    }
    EXPECT_EQ(total(*stats), 0u);

    {
        // the scoped adaptor hands the list's account on to the strings it holds
        using String = std::basic_string<char, std::char_traits<char>, Alloc<char>>;
        std::list<String, std::scoped_allocator_adaptor<Alloc<String>>> logs{Alloc<String>(stats)};
        std::string const line(100, 'x');
        logs.emplace_back(line.data(), line.size());
        logs.emplace_back(line.data(), line.size());
        logs.emplace_back("short");
        EXPECT_EQ(allocs(*stats), 5u); // three nodes, two long strings
        EXPECT_GE(total(*stats), 2 * 101 + 3 * sizeof(String));
        EXPECT_EQ(logs.front().get_allocator(), Alloc<char>(stats));
        logs.pop_front();
        EXPECT_EQ(allocs(*stats), 3u);
    }
    EXPECT_EQ(total(*stats), 0u);
    EXPECT_EQ(allocs(*stats), 0u);
}

TEST(InstrumentedAllocatorTest, CopyAssignmentMovesTheTargetOntoTheSourceAccount)
{
    auto a = std::make_shared<AllocationStats>();
    auto b = std::make_shared<AllocationStats>();
    std::vector<int, Alloc<int>> source(100, 1, Alloc<int>(a));
    std::vector<int, Alloc<int>> target(50, 2, Alloc<int>(b));
    EXPECT_EQ(total(*b), 50 * sizeof(int));

    target = source;
    EXPECT_EQ(target.get_allocator(), source.get_allocator());
    EXPECT_EQ(total(*b), 0u); // old storage returned under b's account
    EXPECT_EQ(allocs(*a), 2u);

    std::vector<int, Alloc<int>> moved{Alloc<int>(b)};
    moved = std::move(target);
    EXPECT_EQ(moved.get_allocator(), Alloc<int>(a));
    EXPECT_EQ(total(*b), 0u);

    std::vector<int, Alloc<int>> swapped(10, 3, Alloc<int>(b));
    swapped.swap(moved);
    EXPECT_EQ(moved.get_allocator(), Alloc<int>(b));
    moved.clear();
    moved.shrink_to_fit();
    EXPECT_EQ(total(*b), 0u);
    EXPECT_EQ(total(*a), 200 * sizeof(int));
}

TEST(InstrumentedAllocatorTest, EqualityFollowsTheStatisticsObject)
{
    auto a = std::make_shared<AllocationStats>();
    auto b = std::make_shared<AllocationStats>();
    EXPECT_TRUE(Alloc<int>(a) == Alloc<int>(a));
    EXPECT_TRUE(Alloc<int>(a) == Alloc<char>(Alloc<int>(a))); // across value types after rebinding
    EXPECT_TRUE(Alloc<int>(a) != Alloc<int>(b));
    EXPECT_TRUE(Alloc<int>(a) != Alloc<char>(b));
    EXPECT_TRUE(Alloc<int>(nullptr) == Alloc<int>(StatsPtr()));
    EXPECT_TRUE(RawAlloc<int>(a.get()) == RawAlloc<long>(a.get()));
    EXPECT_TRUE(RawAlloc<int>(a.get()) != RawAlloc<int>(nullptr));

    // a container's allocator keeps the statistics alive
    std::weak_ptr<AllocationStats> watch = a;
    std::vector<int, Alloc<int>> v(3, 0, Alloc<int>(std::move(a)));
    EXPECT_FALSE(watch.expired());
}

} // namespace
} // namespace zt
