#include "ZtUtils/Performance.h"

#include <gtest/gtest.h>

namespace zt {
namespace {

TEST(AmountPerSecTest, NoRateWithoutTwoSamplesOrWithoutChange)
{
    AmountPerSec rate(10);
    EXPECT_EQ(rate.perSec(true), 0);
    rate.setTotal(500, 1000);
    EXPECT_EQ(rate.total(), 0);
    EXPECT_EQ(rate.msecs(), 0u);
    EXPECT_EQ(rate.perSec(false), 0);
    rate.setTotal(500, 2000); // time passed, nothing counted
    EXPECT_EQ(rate.perSec(false), 0);
    rate.setTotal(1500, 2000); // counted, no time passed
    EXPECT_EQ(rate.total(), 1000);
    EXPECT_EQ(rate.msecs(), 1000u);
}

// A steady 1000 per second sampled every second: damped by the free slots while the window fills.
TEST(AmountPerSecTest, DampedWhileTheWindowFills)
{
    AmountPerSec rate(10);
    std::int64_t const expected[] = {0, 1000 / 9, 2000 / 8 / 2, 3000 / 7 / 3, 4000 / 6 / 4,
                                     5000 / 5 / 5, 6000 / 4 / 6, 7000 / 3 / 7, 8000 / 2 / 8, 1000, 1000, 1000};
    for (std::uint32_t second = 0; second < std::size(expected); ++second) {
        rate.setTotal(1000 * std::int64_t(second), 1000 * second + 5);
        EXPECT_EQ(rate.perSec(true), expected[second]) << "sample " << second + 1;
        if (second > 0) {
            EXPECT_EQ(rate.perSec(false), 1000);
        }
    }
    EXPECT_EQ(rate.perSec(true), 1000);
    EXPECT_EQ(rate.samples(), 10u);
}

TEST(AmountPerSecTest, AddTotalAccumulatesAndResetEmpties)
{
    AmountPerSec rate(3);
    rate.addTotal(7, 0);
    rate.addTotal(5, 500);
    rate.addTotal(5, 1000);
    EXPECT_EQ(rate.total(), 10);
    EXPECT_EQ(rate.perSec(true), 10);
    rate.addTotal(5, 1500); // oldest falls out
    EXPECT_EQ(rate.total(), 10);
    rate.reset();
    EXPECT_EQ(rate.samples(), 0u);
    EXPECT_EQ(rate.perSec(true), 0);
}

TEST(AmountPerSecTest, TickWrapKeepsTheElapsedTime)
{
    AmountPerSec rate(2);
    rate.setTotal(0, 0xFFFFFF00u);
    rate.setTotal(100, 0x000002E8u); // 1000 ms later, across the wrap
    EXPECT_EQ(rate.msecs(), 1000u);
    EXPECT_EQ(rate.perSec(true), 100);
}

// A window of no slots used to divide by zero on its first sample.
TEST(AmountPerSecTest, ZeroCapacityIsOneSlot)
{
    AmountPerSec rate(0);
    EXPECT_EQ(rate.capacity(), 1u);
    rate.setTotal(10, 0);
    rate.setTotal(20, 1000);
    EXPECT_EQ(rate.perSec(true), 0);
}

} // namespace
} // namespace zt
