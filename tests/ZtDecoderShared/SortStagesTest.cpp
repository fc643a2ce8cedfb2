// The sort stages put packet pages and sessions back into id order.

#include "PcsTestPools.h"

#include "ZtData/Records/PacketPageHeader.h"
#include "ZtDecoderShared/PacketSortWork.h"
#include "ZtDecoderShared/SessionSortWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;
using test::SessionShape;

class PacketSortTest : public ::testing::Test {
protected:
    explicit PacketSortTest(uint32_t pages = 16) : _pools(pages, 8) {}

    void SetUp() override
    {
        _work.setManager(&_pools.manager);
        _work.setPipelines(PCS::PACKET_SORT, PCS::PACKET_ID);
        _work.setSharedState(&_sortFull, 0.5);
        _work.init(&_pools.manager.getState());
        _work.start();
    }

    /// A page of `packets` packets numbered from `first`, queued in "sort".
    MemPage* addPage(uint64_t first, uint32_t packets)
    {
        std::vector<PcsTestPools::PacketShape> shapes(packets, PcsTestPools::PacketShape{nullptr});
        MemPage* page = _pools.packetPage(shapes);
        page->header<PacketPageHeader>()->clear();
        page->header<PacketPageHeader>()->setPacketIdStart(first);
        for (uint32_t i = 0; i < packets; ++i) {
            PcsTestPools::packet(page, i)->setId(first + i);
        }
        EXPECT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_SORT, page));
        return page;
    }

    void runUntilIdle()
    {
        while (_work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
    }

    /// The first ids of the pages in "id", in order; the pages go back to "capture".
    std::vector<uint64_t> passed()
    {
        std::vector<uint64_t> out;
        while (MemPage* page = _pools.manager.get(PCS::PACKET_POOL, PCS::PACKET_ID, 0, 0)) {
            out.push_back(page->header<PacketPageHeader>()->getPacketIdStart() * 10 + page->size());
            EXPECT_TRUE(_pools.manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page));
        }
        return out;
    }

    PcsTestPools _pools;
    PacketSortWork _work;
    std::atomic<bool> _sortFull{false};
};

// Passed pages are listed as first id * 10 + packet count.
TEST_F(PacketSortTest, PagesPassInPacketIdOrder)
{
    _work.setNextPacketId(1);
    addPage(1, 3);
    addPage(7, 2);
    addPage(4, 3);
    runUntilIdle();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{13, 43, 72}));
    EXPECT_EQ(_work.getNextPacketId(), 9u);
    EXPECT_EQ(_work.getStats(), 0u);
}

TEST_F(PacketSortTest, EmptyPagesShareTheirFirstIdWithTheNextPage)
{
    struct Case {
        char const* what;
        std::vector<std::pair<uint64_t, uint32_t>> pages; // (first id, packets) in arrival order
        std::vector<uint64_t> expected;
        uint64_t next;
    };
    std::vector<Case> const cases{
        {"an empty page at the expected id passes and the next page too", {{5, 0}, {5, 2}}, {50, 52}, 7},
        {"an early empty page waits with the page that shares its id", {{7, 0}, {7, 1}, {5, 2}}, {52, 70, 71}, 8},
        {"the page behind it arrives first", {{7, 1}, {7, 0}, {5, 2}}, {52, 70, 71}, 8},
        {"an empty page whose id has passed goes on at once", {{5, 2}, {5, 0}}, {52, 50}, 7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        _work.setNextPacketId(5);
        for (auto const& [first, packets] : c.pages) {
            addPage(first, packets);
        }
        runUntilIdle();
        EXPECT_EQ(passed(), c.expected);
        EXPECT_EQ(_work.getNextPacketId(), c.next);
        EXPECT_EQ(_work.getStats(), 0u);
    }
}

// Before the first id is known the pages go on unsorted rather than being dropped.
TEST_F(PacketSortTest, WithoutAFirstIdPagesPassUnsorted)
{
    addPage(9, 1);
    addPage(3, 1);
    runUntilIdle();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{91, 31}));
    EXPECT_EQ(_work.work(nullptr), WorkUnit::NOTHING_DONE);
}

TEST_F(PacketSortTest, FlushPassesQueuedPagesInOrder)
{
    _work.setNextPacketId(1);
    addPage(20, 1);
    addPage(10, 1);
    runUntilIdle();
    EXPECT_EQ(_work.getStats(), 2u);
    _work.flush();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{101, 201}));
    EXPECT_EQ(_work.getStats(), 0u);
    EXPECT_FALSE(_sortFull);
}

// The assemblers give no id to some packets (all ones). Before, a page whose last packet had
// none set the expected id to 0 (all ones + 1), and sorting stopped for good.
TEST_F(PacketSortTest, PacketsWithoutAnIdTakeNoTurn)
{
    _work.setNextPacketId(5);
    MemPage* lastWithout = addPage(5, 3);
    PcsTestPools::packet(lastWithout, 2)->setId(~uint64_t(0));
    MemPage* noneTaken = addPage(7, 1);
    PcsTestPools::packet(noneTaken, 0)->setId(~uint64_t(0));
    addPage(7, 2);
    runUntilIdle();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{53, 71, 72}));
    EXPECT_EQ(_work.getNextPacketId(), 9u);
    EXPECT_EQ(_work.getStats(), 0u);
}

class PacketSortBackPressureTest : public PacketSortTest {
protected:
    PacketSortBackPressureTest() : PacketSortTest(1000) {}
};

TEST_F(PacketSortBackPressureTest, AssemblersAreAskedToLetGoWhileTheQueueIsFull)
{
    EXPECT_EQ(_work.getMaxQueuedPages(), 400u);
    _work.setNextPacketId(1);
    for (uint64_t i = 0; i < 399; ++i) {
        addPage(21 + i, 1);
    }
    runUntilIdle();
    EXPECT_FALSE(_sortFull);
    addPage(1000, 1);
    runUntilIdle();
    EXPECT_TRUE(_sortFull); // the 400th page waits
    addPage(1, 20);
    runUntilIdle();
    EXPECT_FALSE(_sortFull);
    EXPECT_EQ(_work.getStats(), 1u);
}

class SessionSortTest : public ::testing::Test {
protected:
    SessionSortTest()
    {
        _work.setManager(&_pools.manager);
        _work.setPipelines(PCS::SESSION_SORT, PCS::SESSION_CORRELATE);
        _work.init(&_pools.manager.getState());
        _work.start();
    }

    void add(uint64_t id, uint32_t flags = 0, uint8_t collection = 0)
    {
        _pools.addSession(SessionShape{id, flags, collection}, {test::numberMeta("sessionid", id)},
                          PCS::SESSION_SORT);
    }

    void runUntilIdle()
    {
        while (_work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
    }

    std::vector<uint64_t> passed()
    {
        std::vector<uint64_t> out;
        for (SessionHeader const* header : _pools.drainSessions(PCS::SESSION_CORRELATE)) {
            out.push_back(header->session.id);
        }
        while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_CORRELATE, 0, 0)) {
            EXPECT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page));
        }
        return out;
    }

    PcsTestPools _pools;
    SessionSortWork _work;
};

TEST_F(SessionSortTest, SessionsPassInIdOrder)
{
    struct Case {
        char const* what;
        std::vector<std::pair<uint64_t, uint32_t>> sessions; // (id, flags) in arrival order
        std::vector<uint64_t> expected;
        uint64_t next;
    };
    std::vector<Case> const cases{
        {"an early session waits for the one before it", {{5, 0}, {7, 0}, {6, 0}}, {5, 6, 7}, 8},
        {"a session without an id passes at once", {{6, 0}, {0, 0}, {5, 0}}, {0, 5, 6}, 7},
        {"a filtered session (never numbered) passes at once", {{6, 0}, {0, Session::FILTER}, {5, 0}}, {0, 5, 6}, 7},
        // Before, a session filtered after it was numbered passed out of turn and its id was
        // waited for ever after.
        {"a session filtered after numbering takes its turn", {{6, Session::FILTER}, {7, 0}, {5, 0}}, {5, 6, 7}, 8},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        _work.setNextSessionId(5);
        for (auto const& [id, flags] : c.sessions) {
            add(id, flags);
        }
        runUntilIdle();
        EXPECT_EQ(passed(), c.expected);
        EXPECT_EQ(_work.getNextSessionId(), c.next);
        EXPECT_EQ(_work.getStats(), 0u);
    }
}

// Each collection numbers its sessions from its own database: sorted in one sequence, a
// collection whose ids ran ahead of the default one's waited behind it (and one behind passed
// unsorted).
TEST_F(SessionSortTest, EachCollectionIsSortedInItsOwnSequence)
{
    _work.setNextSessionId(5);
    _work.setNextSessionId(1, 100);
    add(101, 0, 1);
    add(6, 0, 0);
    add(100, 0, 1);
    add(5, 0, 0);
    add(3, 0, 2); // a collection without a sequence passes as it comes
    runUntilIdle();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{100, 101, 5, 6, 3}));
    EXPECT_EQ(_work.getNextSessionId(0), 7u);
    EXPECT_EQ(_work.getNextSessionId(1), 102u);
    EXPECT_EQ(_work.getStats(), 0u);
}

TEST_F(SessionSortTest, FlushPassesQueuedSessionsWithoutWaiting)
{
    _work.setNextSessionId(9);
    add(12);
    add(10);
    runUntilIdle();
    EXPECT_EQ(_work.getStats(), 2u);
    EXPECT_TRUE(passed().empty());
    _work.flush();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{10, 12}));
    EXPECT_EQ(_work.getStats(), 0u);
    EXPECT_EQ(_work.getNextSessionId(), 9u);
}

TEST_F(SessionSortTest, WithoutAFirstIdSessionsPassUnsorted)
{
    add(8);
    add(3);
    runUntilIdle();
    EXPECT_EQ(passed(), (std::vector<uint64_t>{8, 3}));
}

// The assemblers' shared state binds the stage to their flag and pool ratio.
TEST(PacketSortSharedStateTest, TheStageReadsTheRatioWhenItStarts)
{
    struct Shared {
        std::atomic<bool> _packetSortFull{false};
        struct {
            double packetPoolRatio = 0;
        } _poolSizes;
    } shared;
    PcsTestPools pools(100, 8);
    PacketSortWork work(shared);
    work.setManager(&pools.manager);
    work.setPipelines(PCS::PACKET_SORT, PCS::PACKET_ID);
    shared._poolSizes.packetPoolRatio = 0.75;
    work.start();
    EXPECT_EQ(work.getMaxQueuedPages(), 20u);
}

} // namespace
} // namespace zt
