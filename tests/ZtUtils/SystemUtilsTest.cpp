#include "ZtUtils/SystemUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

TEST(SystemUtilsTest, ThreadIdIsTheKernelId)
{
    EXPECT_EQ(static_cast<std::int64_t>(getpid()), zt::CurrentThreadId()); // the main thread's id is the pid
    std::int64_t other = 0;
    std::thread worker([&] { other = zt::CurrentThreadId(); });
    worker.join();
    EXPECT_GT(other, 0);
    EXPECT_NE(zt::CurrentThreadId(), other);
}

TEST(SystemUtilsTest, SleepReturnsSuccess)
{
    EXPECT_EQ(0, zt::sleep(0));
    EXPECT_EQ(0, zt::sleep(1));
}

} // namespace
