#include "ZtUtils/Threads/NUMA.h"

#include "../../support/LogCapture.h"
#include "ZtCore/Exception.h"

#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>
#include <numaif.h>

#include <sys/mman.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace zt {
namespace {

/// Restores the failure switch after a test changed it.
class NUMASwitch {
public:
    explicit NUMASwitch(bool throwOnError) : _previous(getThrowOnNUMAError()) { setThrowOnNUMAError(throwOnError); }
    ~NUMASwitch() { setThrowOnNUMAError(_previous); }

private:
    bool _previous;
};

TEST(NUMATest, CPUSetIsSizedInWholeWordsAndIgnoresCPUsBeyond)
{
    detail::CPUSet set(65);
    EXPECT_EQ(set.bytes(), 16u);
    set.set(200, true); // beyond the mask: nothing changes
    EXPECT_FALSE(set.test(200));
    set.set(64, true);
    EXPECT_TRUE(set.test(64));
    set.set(64, false);
    EXPECT_FALSE(set.test(64));
}

struct AffinityCase {
    unsigned hardwareThreads;
    unsigned firstUnflagged; // CPUs below it take interrupts
};

class DefaultAffinityTest : public ::testing::TestWithParam<AffinityCase> {};

TEST_P(DefaultAffinityTest, FlagsTheFirstSixthOfTheCPUs)
{
    AffinityCase const c = GetParam();
    std::vector<bool> cpus = detail::defaultUnusedAffinity(c.hardwareThreads);
    ASSERT_EQ(cpus.size(), c.hardwareThreads);
    for (unsigned i = 0; i < c.hardwareThreads; ++i) {
        EXPECT_EQ(cpus[i], i < c.firstUnflagged) << "CPU " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultAffinityTest,
                         ::testing::Values(AffinityCase{2, 2},    // fewer than 4: every CPU
                                           AffinityCase{4, 1},    // at least one
                                           AffinityCase{8, 1},    // 8 / 6 = 1
                                           AffinityCase{24, 4},   // 24 / 6
                                           AffinityCase{64, 10})); // 64 / 6

TEST(NUMATest, CoreRotationWalksTheNodesCPUs)
{
    std::vector<bool> node = {false, false, true, true}; // CPUs 2 and 3
    int64_t cursor = -1;
    std::vector<int> cores;
    for (int i = 0; i < 4; ++i) {
        cores.push_back(detail::nextCoreInRotation(node, cursor));
    }
    EXPECT_EQ(cores, (std::vector<int>{2, 3, 2, 3}));

    std::vector<bool> none(4, false);
    EXPECT_EQ(detail::nextCoreInRotation(none, cursor), -1);
    EXPECT_EQ(cursor, 3); // left where it was
}

TEST(NUMATest, NegativeNodesAndUnknownDevicesDoNothing)
{
    test::LogCapture log;
    void* region = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    NUMAMemoryBind(region, 4096, -1);
    NUMABindThreadMemory(-1);
    NUMARunOnNode(static_cast<unsigned long>(pthread_self()), -1);
    EXPECT_THROW(NUMAMemoryBind(region, 4096, 64), std::out_of_range);
    EXPECT_THROW(NUMABindThreadMemory(64), std::out_of_range);
    munmap(region, 4096);

    EXPECT_EQ(NUMAInterfaceNode("zt-no-such-device"), -1);
    EXPECT_TRUE(log.entries().empty());
}

TEST(NUMATest, RunningOnAnyNodeLogsIt)
{
    if (!NUMAAvailable()) {
        GTEST_SKIP() << "no NUMA support";
    }
    test::LogCapture log;
    // On a thread of its own: the placement must not outlive the test.
    std::thread([] { NUMARunOnNode(-1); }).join();
    auto entries = log.find(" will run on NUMA node -1 (any)");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].module, "Utils");
    EXPECT_EQ(entries[0].level, LogLevel::Debug);
}

TEST(NUMATest, FailuresThrowOrAreOnlyLogged)
{
    if (!NUMAAvailable()) {
        GTEST_SKIP() << "no NUMA support";
    }
    int const missing = NUMAMaxNode() + 1; // a node this host does not have
    {
        NUMASwitch on(true);
        std::thread([missing] {
            try {
                NUMARunOnNode(missing);
                ADD_FAILURE() << "running on a missing node must fail";
            } catch (Exception const& e) {
                EXPECT_STREQ(e.what(), "Failed to set NUMA node affinity");
                EXPECT_EQ(e.module(), "Utils");
                EXPECT_EQ(e.code(), 1);
                auto const* call = boost::get_error_info<boost::errinfo_api_function>(e);
                ASSERT_NE(call, nullptr);
                EXPECT_STREQ(*call, "numa_run_on_node");
            }
        }).join();
    }
    {
        NUMASwitch off(false);
        test::LogCapture log;
        std::thread([missing] { NUMARunOnNode(missing); }).join();
        auto entries = log.find("Failed to set NUMA node affinity");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].module, "Engine");
        EXPECT_EQ(entries[0].level, LogLevel::Debug);
    }
}

TEST(NUMATest, ThreadMemoryBindsToAnExistingNodeAndBack)
{
    if (!NUMAAvailable()) {
        GTEST_SKIP() << "no NUMA support";
    }
    // The thread's policy as the kernel reports it: the mode and the first word of the node mask.
    auto const policy = [] {
        int mode = -1;
        unsigned long mask = 0;
        EXPECT_EQ(get_mempolicy(&mode, &mask, 64, nullptr, 0), 0);
        return std::make_pair(mode, mask);
    };
    std::thread([&policy] {
        NUMABindThreadMemory(0);
        EXPECT_EQ(policy(), std::make_pair(int(MPOL_BIND), 1UL)) << "bound to node 0 only";
        NUMAUnbindThreadMemory();
        auto const [mode, mask] = policy();
        EXPECT_EQ(mode, MPOL_BIND);
        EXPECT_EQ(mask & 1UL, 1UL) << "node 0 still allowed";
    }).join();
    EXPECT_EQ(NUMANodeToAnyCore(0) >= 0, true);
}

TEST(NUMATest, IrqProcessorCountIsASetting)
{
    unsigned const previous = getNumberOfIRQProcessors();
    setNumberOfIRQProcessors(3);
    EXPECT_EQ(getNumberOfIRQProcessors(), 3u);
    setNumberOfIRQProcessors(previous);
    EXPECT_EQ(defaultIrqProcCount(), 0);
}

} // namespace
} // namespace zt
