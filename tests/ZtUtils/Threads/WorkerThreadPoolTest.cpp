#include "ZtUtils/Threads/ScopedFuture.h"
#include "ZtUtils/Threads/TestSingleThreadEntry.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zt {
namespace {

/// A gate that tasks wait on until the test opens it.
class Gate {
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cv.wait(lock, [&] { return _open; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _cv.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = false;
};

TEST(WorkerThreadPoolTest, OneThreadRunsTasksInQueueOrder)
{
    std::vector<int> order;
    {
        WorkerThreadPool pool(1);
        for (int i = 0; i < 50; ++i) {
            pool.schedule([&order, i] { order.push_back(i); });
        }
    } // destruction waits for every queued task
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(WorkerThreadPoolTest, PendingCountsQueuedTasksAndWaitBlocksUntilIdle)
{
    WorkerThreadPool pool(1);
    Gate gate;
    std::atomic<int> done{0};
    pool.schedule([&] { gate.wait(); ++done; });
    pool.schedule([&] { ++done; });
    pool.schedule([&] { ++done; });
    // The first task holds the only thread; the other two wait in the queue.
    while (pool.active() != 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.pending(), 2u);
    gate.open();
    pool.wait();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(pool.pending(), 0u);
    EXPECT_EQ(pool.active(), 0u);
}

TEST(WorkerThreadPoolTest, ResizeGrowsAndShrinks)
{
    std::atomic<int> started{0};
    WorkerThreadPool pool(1, [&] { ++started; });
    EXPECT_EQ(pool.capacity(), 1u);
    pool.resize(4);
    EXPECT_EQ(pool.capacity(), 4u);
    EXPECT_EQ(pool.size(), 4u);

    // Four tasks that only finish together prove four threads run at once.
    std::atomic<int> arrived{0};
    for (int i = 0; i < 4; ++i) {
        pool.schedule([&] {
            ++arrived;
            while (arrived < 4) {
                std::this_thread::yield();
            }
        });
    }
    pool.wait();
    EXPECT_EQ(started, 4); // the start handler ran on every thread

    pool.resize(2);
    while (pool.size() != 2) {
        std::this_thread::yield();
    }
    std::atomic<int> done{0};
    for (int i = 0; i < 10; ++i) {
        pool.schedule([&] { ++done; });
    }
    pool.wait();
    EXPECT_EQ(done, 10);
}

TEST(WorkerThreadPoolTest, AFailingTaskDoesNotStopThePool)
{
    WorkerThreadPool pool(1);
    std::atomic<int> done{0};
    pool.schedule([] { throw std::runtime_error("task failure on purpose"); });
    pool.schedule([&] { ++done; });
    pool.wait();
    EXPECT_EQ(done, 1);
}

TEST(ScopedFutureTest, AsyncDeliversResultsAndErrors)
{
    WorkerThreadPool pool(2);
    ScopedFuture<int> sum = async(pool, [](int a, int b) { return a + b; }, 2, 3);
    EXPECT_EQ(sum.get(), 5);
    EXPECT_FALSE(sum.valid());

    auto shared = std::make_shared<WorkerThreadPool>(1);
    ScopedFuture<void> failing = async(shared, [] { throw std::runtime_error("task error"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    auto moveOnly = std::make_unique<int>(7);
    ScopedFuture<int> moved = async(pool, [](std::unique_ptr<int>& p) { return *p; }, std::move(moveOnly));
    EXPECT_EQ(moved.get(), 7);
}

TEST(ScopedFutureTest, DestructionAndReassignmentWaitForTheTask)
{
    WorkerThreadPool pool(2);
    std::atomic<bool> finished{false};
    {
        ScopedFuture<void> future = async(pool, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
    }
    EXPECT_TRUE(finished) << "leaving the scope waited for the task";

    finished = false;
    ScopedFuture<void> slot = async(pool, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
    });
    slot = async(pool, [] {});
    EXPECT_TRUE(finished) << "reassignment waited for the first task";

    // An error nobody collected is dropped without a fault.
    {
        ScopedFuture<int> ignored = async(pool, []() -> int { throw std::runtime_error("dropped"); });
    }
}

TEST(TestSingleThreadEntryTest, ClearsTheFlagOnExit)
{
    bool inUse = false;
    {
        debug::TestSingleThreadEntry guard(inUse);
        EXPECT_TRUE(inUse);
    }
    EXPECT_FALSE(inUse);
}

TEST(TestSingleThreadEntryDeathTest, ReEntryEndsTheProcess)
{
    bool inUse = false;
    EXPECT_DEATH(
        {
            debug::TestSingleThreadEntry outer(inUse);
            debug::TestSingleThreadEntry inner(inUse);
        },
        "!_threadIsHere");
}

} // namespace
} // namespace zt
