#include "ZtUtils/Periodic.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// A clock the test moves by hand.
struct ManualClock {
    using duration = std::chrono::milliseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualClock>;
    static constexpr bool is_steady = true;
    static inline time_point current{};
    static time_point now() { return current; }
    static void advance(duration d) { current += d; }
};

} // namespace

TEST(Periodic, OpensOncePerPeriodAndFirstTime)
{
    zt::Periodic<std::chrono::seconds, ManualClock> gate(2);
    EXPECT_TRUE(static_cast<bool>(gate)); // first test
    EXPECT_FALSE(static_cast<bool>(gate));
    ManualClock::advance(std::chrono::milliseconds(1999));
    EXPECT_FALSE(static_cast<bool>(gate));
    ManualClock::advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(static_cast<bool>(gate)); // exactly the period
    ManualClock::advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(static_cast<bool>(gate)); // restarted at the last opening
    ManualClock::advance(std::chrono::seconds(10));
    EXPECT_TRUE(static_cast<bool>(gate)); // a long gap opens once, not once per missed period
    EXPECT_FALSE(static_cast<bool>(gate));
}
