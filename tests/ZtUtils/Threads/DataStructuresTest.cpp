#include "ZtUtils/Threads/DataStructures.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(CircularQueueTest, PushBeyondCapacityOverwritesTheOldest)
{
    CircularQueue<int> queue(3);
    for (int value : {1, 2, 3, 4}) {
        queue.push(value);
    }
    EXPECT_TRUE(queue.full());
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.front(), 2);
    EXPECT_EQ(queue.back(), 4);
    queue.pop();
    EXPECT_EQ(queue.front(), 3);
    EXPECT_EQ(queue.size(), 2u);
}

TEST(CircularQueueTest, ElementFromFrontWrapsAroundTheRing)
{
    CircularQueue<int> queue(4);
    for (int value = 1; value <= 6; ++value) { // wraps twice past the end
        queue.push(value);
        if (queue.size() > 2) {
            queue.pop();
        }
    }
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.elementFromFront(0), queue.front());
    EXPECT_EQ(queue.elementFromFront(queue.size() - 1), queue.back());
    EXPECT_EQ(queue.front(), 5);
    EXPECT_EQ(queue.back(), 6);
}

TEST(CircularQueueTest, ResetEmptiesWithoutTouchingElements)
{
    CircularQueue<int> queue(2);
    queue.push(7);
    queue.push(8);
    queue.reset();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.full());
    queue.push(9); // lands in slot 0 again, after a reset the ring starts over
    EXPECT_EQ(queue.front(), 9);
    EXPECT_EQ(queue.size(), 1u);
}

TEST(CircularQueueTest, AllocateOnceUntilDeallocated)
{
    CircularQueue<int> queue(3);
    try {
        queue.allocate(5);
        FAIL() << "a second allocation must fail";
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), "Queue cannot be reinitalized");
        EXPECT_EQ(e.module(), "");
        EXPECT_EQ(e.code(), 1);
    }
    queue.deallocate();
    EXPECT_EQ(queue.capacity(), 0u);
    queue.allocate(5);
    EXPECT_EQ(queue.capacity(), 5u);
    EXPECT_TRUE(queue.empty());
}

TEST(StaticArrayTest, AllocatesDefaultElementsOnce)
{
    StaticArray<int> array;
    EXPECT_EQ(array.size(), 0u);
    array.allocate(3);
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(array[2], 0);
    EXPECT_THROW(array.allocate(1), Exception);
    array.deallocate();
    array.allocate(1);
    EXPECT_EQ(array.size(), 1u);
}

TEST(StaticArrayDeathTest, IndexBeyondSizeIsAnInvariant)
{
    StaticArray<int> array;
    array.allocate(2);
    EXPECT_DEATH(array[2], "_objects != NULL && index < size\\(\\)");
}

} // namespace
} // namespace zt
