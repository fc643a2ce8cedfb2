#include "ZtUtils/Threads/MemPageCollection.h"

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <numeric>

namespace zt {
namespace {

struct SessionHeaderForTest {
    uint64_t id;
};

/// A pool of six 64-byte pages (a 8-byte header each) with pipelines
/// "empty" (0) and "next" (1).
class MemPageCollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _manager.addVarSizedPool(6, 64, {}, MemPages::HeapPages, "collection", sizeof(SessionHeaderForTest), false,
                                 false);
        _manager.addPipeline(0, "empty", "", 0);
        _manager.addPipeline(0, "next", "", 0);
        _manager.reset();
    }

    MemPageCollectionV<uint32_t> collection() { return MemPageCollectionV<uint32_t>(_manager, 0, 0, 1, 0, 0); }

    PipelinePoolManager _manager;
};

TEST_F(MemPageCollectionTest, FillsOnePageBeforeTakingTheNext)
{
    auto values = collection();
    EXPECT_EQ(values.getHeader<SessionHeaderForTest>(), nullptr);
    // 56 bytes after the header: each 4-byte value costs 8 with its table entry.
    for (uint32_t i = 0; i < 7; ++i) {
        ASSERT_NE(values.push_back(i, sizeof(uint32_t), true), nullptr);
    }
    EXPECT_EQ(values.pageCount(), 1u);
    ASSERT_NE(values.push_back(7u, sizeof(uint32_t), true), nullptr);
    EXPECT_EQ(values.pageCount(), 2u);
    EXPECT_EQ(values.size(), 8u);
    EXPECT_EQ(_manager.size(0, 0), 4u);
    EXPECT_NE(values.getHeader<SessionHeaderForTest>(), nullptr);

    std::vector<uint32_t> seen(values.begin(), values.end());
    std::vector<uint32_t> expected(8);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(values.end() - values.begin(), static_cast<std::ptrdiff_t>(values.size()));
    EXPECT_EQ(values.begin() - values.end(), -8);
    EXPECT_EQ(*(values.begin() + 7), 7u);
    EXPECT_EQ(*(values.end() - 2), 6u); // walks back across the page boundary
    EXPECT_EQ(values.front(), 0u);
    EXPECT_EQ(values.back(), 7u);
}

TEST_F(MemPageCollectionTest, ObjectTooLargeForAnyPageIsRefused)
{
    auto values = collection();
    uint32_t big = 1;
    EXPECT_EQ(values.push_back(big, 60, false), nullptr);
    EXPECT_LE(values.pageCount(), 1u); // no further page was taken
    EXPECT_TRUE(values.empty());
    values.clear(); // the untouched page goes back without fault
    EXPECT_EQ(_manager.size(0, 0), 6u);
}

TEST_F(MemPageCollectionTest, PopBackReturnsAnEmptiedLastPage)
{
    auto values = collection();
    for (uint32_t i = 0; i < 8; ++i) {
        values.push_back(i, sizeof(uint32_t), true);
    }
    ASSERT_EQ(values.pageCount(), 2u);
    values.pop_back();
    EXPECT_EQ(values.pageCount(), 1u);
    EXPECT_EQ(_manager.size(0, 0), 5u);
    EXPECT_EQ(values.back(), 6u);
}

TEST_F(MemPageCollectionTest, FlushHandsPagesOnInOrder)
{
    auto values = collection();
    for (uint32_t i = 0; i < 10; ++i) {
        values.push_back(i, sizeof(uint32_t), true);
    }
    std::vector<MemPage*> pages(values.page_begin(), values.page_end());
    values.flush();
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(values.pageCount(), 0u);
    ASSERT_EQ(_manager.size(0, 1), 2u);
    EXPECT_EQ(_manager.getPage(0, 1), pages[0]);
    EXPECT_EQ(_manager.getPage(0, 1), pages[1]);

    // The receiving stage rebuilds a collection around the pages.
    MemPageCollectionV<uint32_t> rebuilt(_manager, 0, 0, 1, 0, 0);
    rebuilt.append(pages[0]);
    rebuilt.append(pages[1]);
    EXPECT_EQ(rebuilt.size(), 10u);
    EXPECT_EQ(*(rebuilt.begin() + 9), 9u);
}

TEST_F(MemPageCollectionTest, TakenPageWithoutObjectsGoesOnWithTheFlush)
{
    // The session page of a session without meta holds no object; taken from a pipeline it
    // must go on, not back to the pipeline it was taken from.
    MemPage* page = _manager.getPage(0, 0);
    page->clear();
    MemPageCollectionV<uint32_t> taken(_manager, 0, 0, 1, 0, 0);
    taken.append(page);
    taken.flush();
    EXPECT_EQ(_manager.size(0, 1), 1u);
    EXPECT_EQ(_manager.size(0, 0), 5u);
}

TEST_F(MemPageCollectionTest, ClearGivesPagesBackOrFlushesWhenAsked)
{
    auto values = collection();
    values.push_back(1u, sizeof(uint32_t), true);
    values.clear();
    EXPECT_EQ(_manager.size(0, 0), 6u);

    values.setFlushOnClear(true);
    values.push_back(2u, sizeof(uint32_t), true);
    values.clear();
    EXPECT_EQ(_manager.size(0, 1), 1u);

    auto nowhere = collection();
    nowhere.setDestination(WorkUnit::NO_PIPELINE);
    nowhere.push_back(3u, sizeof(uint32_t), true);
    nowhere.flush(); // the pages are only forgotten
    EXPECT_EQ(nowhere.pageCount(), 0u);
    EXPECT_EQ(_manager.size(0, 0) + _manager.size(0, 1), 5u);
    _manager.reset();
}

TEST_F(MemPageCollectionTest, RunningOutOfPagesReportsThePipelines)
{
    auto values = collection();
    try {
        for (uint32_t i = 0; i < 100; ++i) {
            values.push_back(i, sizeof(uint32_t), true);
        }
        FAIL() << "six pages cannot hold a hundred values";
    } catch (MemPageCollectionV<uint32_t>::PoolException const& e) {
        EXPECT_STREQ(e.what(), "Failed to get page");
        ASSERT_NE(boost::get_error_info<CollectionSizeInfo>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<CollectionSizeInfo>(e), 6u);
        EXPECT_EQ(*boost::get_error_info<PoolCapacityInfo>(e), 6u);
        EXPECT_EQ(*boost::get_error_info<PipelineSizesInfo>(e), "0 0 ");
    }
    EXPECT_EQ(values.size(), 42u);
}

TEST_F(MemPageCollectionTest, MoveTakesThePagesAlong)
{
    auto values = collection();
    values.push_back(5u, sizeof(uint32_t), true);
    MemPageCollectionV<uint32_t> moved;
    moved = std::move(values);
    EXPECT_EQ(values.pageCount(), 0u);
    EXPECT_EQ(moved.size(), 1u);
    moved.clear();
    EXPECT_EQ(_manager.size(0, 0), 6u);

    MemPageCollectionV<uint32_t> unmanaged;
    EXPECT_EQ(unmanaged.push_back(1u, sizeof(uint32_t), true), nullptr); // no manager, no pages
}

} // namespace
} // namespace zt
