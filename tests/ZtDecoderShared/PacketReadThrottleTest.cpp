// The packet read throttle: the pacing of each level, the two bands between the thresholds, and
// the throttle "/decoder" makes for the SDK's packet reads.

#include "ZtDecoderShared/PacketReadThrottle.h"

#include "support/DecoderTreeHarness.h"

#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zt::test {
namespace {

TEST(PacketReadThrottle, PacingOfEachLevel)
{
    struct Case {
        std::uint32_t level;
        PacketReadThrottleLevel pacing; // count threshold, sleep (ms), loops
    };
    Case const cases[] = {
        {0, {1, 0, 1}},       // off
        {1, {50, 1, 1}},      {10, {41, 1, 1}},    {50, {1, 1, 1}},
        {51, {1, 2, 1}},      {60, {1, 20, 1}},    {79, {1, 58, 1}},
        {80, {1, 160, 1}},    {90, {1, 1180, 1}},  {91, {1, 1282, 2}},
        {95, {1, 1690, 6}},   {100, {1, 2200, 11}},
        {101, {1, 2200, 11}}, // past the last level: as the last, never wrapped
        {4294967295u, {1, 2200, 11}},
    };
    for (Case const& c : cases)
        EXPECT_EQ(PacketReadThrottleLevel::of(c.level), c.pacing) << c.level;
}

class ThrottleBands : public ::testing::Test {
protected:
    ServerManagerPtr _root = ServerManager::create("logdecoder");
    StatNodePtr _pages = _root->addChildStat("pool.packet.write", "", "0", "", "");

    std::uint64_t calls(Throttle& throttle, int count)
    {
        std::uint64_t total = 0;
        for (int i = 0; i < count; ++i)
            total += throttle.throttle();
        return total;
    }
};

// Level 10 between 100 and 1,000 pages: in the low band every 41st call sleeps 1 ms, above the
// middle (550) every call sleeps 3 ms, at or below the low threshold none does. A change of the
// statistic is seen by the next call.
TEST_F(ThrottleBands, LowAndHighBands)
{
    _pages->setValue(400u);
    auto const throttle = NewPacketReadThrottle(100, 1000, _pages, 10);
    EXPECT_EQ(calls(*throttle, 42), 2u); // calls 1 and 42
    _pages->setValue(600u);
    EXPECT_EQ(calls(*throttle, 3), 9u);
    _pages->setValue(100u);
    EXPECT_EQ(calls(*throttle, 3), 0u);
    _pages->setValue(551u);
    EXPECT_EQ(throttle->throttle(), 3u);
}

// Equal thresholds leave no low band; level 0 never sleeps.
TEST_F(ThrottleBands, EqualThresholdsAndLevelZero)
{
    _pages->setValue(100u);
    auto const equal = NewPacketReadThrottle(100, 100, _pages, 50);
    EXPECT_EQ(calls(*equal, 3), 0u);
    _pages->setValue(101u);
    EXPECT_EQ(calls(*equal, 2), 6u);
    EXPECT_EQ(calls(*NewPacketReadThrottle(0, 10, _pages, 0), 3), 0u);
}

// "/decoder" makes the throttle over its packet pool: a tenth of "pool.packet.pages" and all of
// them, watching "pool.packet.write"; none for level 0, none without that statistic.
TEST(DecoderThrottler, OverThePacketPool)
{
    DecoderTree tree(CaptureMode::LOGS);
    EXPECT_FALSE(tree.node->getThrottler(0));
    ASSERT_FALSE(tree.set("/decoder/config/pool.packet.pages", "100").isError());
    FolderNodePtr const stats = tree.root->getFolderPath("/decoder/stats", true);
    if (!stats->getChild("pool.packet.write", false)) {
        EXPECT_FALSE(tree.node->getThrottler(50));
        stats->addChildStat("pool.packet.write", "Packet Write Queue", "0", "", "");
    }
    StatNodePtr const pages = tree.stat("pool.packet.write");
    std::shared_ptr<Throttle> const throttle = tree.node->getThrottler(50);
    ASSERT_TRUE(throttle);
    struct Case {
        std::uint32_t pages;
        std::uint64_t slept; // level 50 sleeps 1 ms a call in the low band, 3 ms in the high one
    };
    Case const cases[] = {{10, 0}, {11, 1}, {55, 1}, {56, 3}};
    for (Case const& c : cases) {
        pages->setValue(c.pages);
        EXPECT_EQ(throttle->throttle(), c.slept) << c.pages;
    }
    EXPECT_EQ(tree.node->getParsersFolder()->getName(), "parsers");
}

} // namespace
} // namespace zt::test
