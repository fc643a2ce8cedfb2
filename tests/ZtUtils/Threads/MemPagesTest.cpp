#include "ZtUtils/Threads/MemPages.h"
#include "ZtUtils/Threads/MemPagesPosix.h"

#include "../../support/LogCapture.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Lets a test make the n-th page buffer allocation of one size fail. Unarmed it
// is plain malloc and free, so the rest of the test program is unaffected.
namespace {
std::atomic<size_t> gFailSize{0};
std::atomic<int> gFailAfter{-1};
} // namespace

void* operator new[](size_t size)
{
    if (size != 0 && size == gFailSize.load() && gFailAfter.load() >= 0 && gFailAfter.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete[](void* memory) noexcept
{
    std::free(memory);
}
void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace zt {
namespace {

// Huge pages stay off in these tests so that no pool compacts the host's memory.
class MemPagesTest : public ::testing::Test {
protected:
    void SetUp() override { MemPages::setEnableHugePages(false); }
    void TearDown() override
    {
        MemPages::setEnableHugePages(true);
        gFailAfter = -1;
        gFailSize = 0;
    }

    static std::string uniqueName(char const* what)
    {
        return std::string("test_") + what + "_" + std::to_string(getpid());
    }
};

void expectPoolError(std::function<void()> const& action, char const* message, char const* module = "")
{
    try {
        action();
        FAIL() << "expected " << message;
    } catch (Exception const& e) {
        EXPECT_STREQ(e.what(), message);
        EXPECT_EQ(e.module(), module);
        EXPECT_EQ(e.code(), 1);
    }
}

TEST_F(MemPagesTest, RefusesAPoolWithoutPages)
{
    expectPoolError([] { MemPages pages(MemPages::Config(0, 4096, MemPages::HeapPages, {})); },
                    "MemPages initial total pages is too small");
}

TEST_F(MemPagesTest, LevelThreeIsNotSupported)
{
    expectPoolError([] { MemPages pages(MemPages::Config(4, 4096, MemPages::Level3, {})); },
                    "Level 3 not supported under this OS");
}

TEST_F(MemPagesTest, LendsTheMostRecentlyReturnedPageAndRefusesOverfilling)
{
    MemPages pool(MemPages::Config(3, 1024, MemPages::HeapPages, {}));
    EXPECT_EQ(pool.total(), 3u);
    MemPage* a = pool.get();
    MemPage* b = pool.get();
    char* place = a->nextNoMax<char>(3);
    a->commit(place, 3);
    pool.put(a, false);
    EXPECT_EQ(pool.get(), a);
    EXPECT_EQ(a->size(), 1u); // put without clear keeps the contents
    pool.put(a, true);
    EXPECT_TRUE(a->empty());
    pool.put(b, true);
    MemPage stranger(1024, 0, 0, 0);
    expectPoolError([&] { pool.put(&stranger, true); }, "MemPages capacity exceeded");
}

TEST_F(MemPagesTest, SharedPagesReturnWithTheirLastOwner)
{
    MemPages pool(MemPages::Config(1, 1024, MemPages::HeapPages, {}));
    {
        std::shared_ptr<MemPage> page = pool.getShared();
        ASSERT_TRUE(page);
        page->commit(page->nextNoMax<char>(4), 4);
        EXPECT_FALSE(pool.getShared()); // the only page is lent
    }
    MemPage* back = pool.get();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->empty()); // returned cleared
    pool.put(back, false);
}

TEST_F(MemPagesTest, FreePageHandlersAreAskedInTurnWhenThePoolIsDry)
{
    MemPages pool(MemPages::Config(1, 1024, MemPages::HeapPages, {}));
    std::vector<int> calls;
    pool.addFreePageHandler([&](MemPages*) { calls.push_back(1); });
    pool.addFreePageHandler([&](MemPages*) { calls.push_back(2); });
    pool.addFreePageHandler([&](MemPages*) { calls.push_back(3); });

    MemPage* only = pool.get();
    EXPECT_EQ(pool.get(), nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3})); // at most one call per handler

    // A handler that frees a page ends the round; the next round starts after it.
    calls.clear();
    MemPages* poolPtr = &pool;
    pool.addFreePageHandler([&, poolPtr](MemPages*) {
        calls.push_back(4);
        poolPtr->put(only, true);
    });
    EXPECT_EQ(pool.get(), only); // cursor back at handler 1: 1, 2, 3, 4
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 4}));
    pool.put(only, true);
}

TEST_F(MemPagesTest, HeapLevelKeepsHalfOfAPartialAllocation)
{
    test::LogCapture log;
    gFailSize = 12345;
    gFailAfter = 6; // the seventh page buffer fails
    MemPages pool(MemPages::Config(10, 12345, MemPages::HeapPages, {}));
    gFailAfter = -1;
    EXPECT_EQ(pool.total(), 3u);
    EXPECT_EQ(std::distance(pool.begin(), pool.end()), 3);
    auto warnings = log.find("Failed to allocate 10 memory pages of size 12345.  Only 3 could be allocated.");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warning);
    EXPECT_EQ(warnings[0].module, "MemPages");
}

TEST_F(MemPagesTest, HeapLevelWithoutAnyPageFails)
{
    test::LogCapture log;
    gFailSize = 12347;
    gFailAfter = 0;
    expectPoolError([] { MemPages pages(MemPages::Config(4, 12347, MemPages::HeapPages, {})); },
                    "Failed to allocate any pages of size 12347", "MemPages");
    EXPECT_EQ(log.find("Failed to allocate any pages of size 12347").size(), 1u);
}

TEST_F(MemPagesTest, PrivateBlockFallsBackFromHugePagesToAnAlignedHeapBlock)
{
    if (access("/dev/hugepages", F_OK) == 0) {
        GTEST_SKIP() << "this host may have huge pages";
    }
    test::LogCapture log;
    MemPages pool(MemPages::Config(1000, 65536, MemPages::OneBlock, {}));
    EXPECT_EQ(pool.level(), MemPages::OneBlock);
    EXPECT_EQ(pool.requestedSize(), 65536000u);
    EXPECT_EQ(pool.actualMemorySize(), 67108864u); // 32 x 2 MiB
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.raw()) % 2097152, 0u);
    EXPECT_EQ((*pool.begin())->getRaw(), pool.raw());
    EXPECT_EQ(log.find("Failed to allocate huge page memory of size 67108864 error: ").size(), 1u);
    EXPECT_EQ(log.find("(will retry as standard allocation)").size(), 1u);
    EXPECT_TRUE(log.find("compacting memory").empty()); // huge pages disabled: no compaction
    EXPECT_EQ(pool.getSharedMemoryName(), "");
}

TEST_F(MemPagesTest, LockedBlockIsLockedOrFallsBackToOneBlock)
{
    MemPages pool(MemPages::Config(4, 4096, MemPages::LockedBlock, {}));
    // Where the host refuses to lock the pool ends a level lower, as private
    // pools may; where it allows it, all four pages are resident.
    if (pool.level() == MemPages::LockedBlock) {
        unsigned char residency[4] = {};
        ASSERT_EQ(mincore(pool.raw(), 4 * 4096, residency), 0);
        for (unsigned char page : residency) {
            EXPECT_TRUE(page & 1);
        }
    } else {
        EXPECT_EQ(pool.level(), MemPages::OneBlock);
    }
    EXPECT_EQ(pool.total(), 4u);
}

// Gives up the right to lock memory, builds a private locked pool and answers
// 0 when it ended a level lower with the warning.
int lockedPoolWithoutLockRight()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
        data[0].effective &= ~(1u << CAP_IPC_LOCK);
        syscall(SYS_capset, &header, data);
    }
    rlimit none{0, 0};
    setrlimit(RLIMIT_MEMLOCK, &none);
    test::LogCapture log;
    MemPages pool(MemPages::Config(4, 4096, MemPages::LockedBlock, {}));
    bool const warned = !log.find("Failed to lock memory of size 16384 bytes in physical memory.").empty();
    return pool.level() == MemPages::OneBlock && warned ? 0 : 1;
}

// Run in a child process, which may give up rights the test program keeps.
TEST_F(MemPagesTest, LockedBlockFallsBackWhenLockingIsRefused)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers turn mlock into a no-op that succeeds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(lockedPoolWithoutLockRight()), ::testing::ExitedWithCode(0), "");
}

TEST_F(MemPagesTest, NamedPoolLivesInPosixSharedMemoryWhileItExists)
{
    std::string const name = uniqueName("shared");
    std::string const path = "/dev/shm/ybn_zt_" + name;
    {
        MemPages pool(MemPages::Config(8, 4096, MemPages::OneBlock, 0, 0, name));
        EXPECT_EQ(pool.level(), MemPages::OneBlock);
        EXPECT_EQ(pool.getSharedMemoryName(), "shm:ybn_zt_" + name);
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(uint64_t(status.st_size), 2097152u);

        // Another mapping of the segment sees what the pool writes.
        int fd = shm_open(("ybn_zt_" + name).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        void* other = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(other, MAP_FAILED);
        pool.raw()[100] = 42;
        EXPECT_EQ(static_cast<uint8_t*>(other)[100], 42);
        munmap(other, 4096);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the segment is removed with the pool";
}

TEST_F(MemPagesTest, NamedPoolReplacesAStaleSegmentOfTheSameName)
{
    std::string const name = uniqueName("stale");
    std::string const object = "ybn_zt_" + name;
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    close(fd);

    MemPages pool(MemPages::Config(2, 4096, MemPages::OneBlock, 0, 0, name));
    struct stat status;
    ASSERT_EQ(stat(("/dev/shm/" + object).c_str(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), 2097152u); // a new object, sized for the pool
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Two services (or two test programs) starting at once race between unlinking the name and
// creating it exclusively; each must still get its pool.
TEST_F(MemPagesTest, NamedPoolsCreatedAtOnceUnderOneNameAllSucceed)
{
    std::string const name = uniqueName("race");
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            for (int round = 0; round < 200; ++round) {
                try {
                    MemPages pool(MemPages::Config(1, 4096, MemPages::OneBlock, 0, 0, name));
                    pool.raw()[0] = 1;
                } catch (std::exception const&) {
                    ++failures;
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(MemPagesTest, NamedPoolDoesNotFallBackToPrivateMemory)
{
    test::LogCapture log;
    // A name with a slash cannot be a POSIX shared-memory object.
    std::string const name = "no/such/dir";
    expectPoolError([&] { MemPages pages(MemPages::Config(2, 4096, MemPages::OneBlock, 0, 0, name)); },
                    "Unable to allocate any memory in MemPages constructor");
    EXPECT_EQ(log.find("No shared memory of size 2097152 could be allocated for shared memory region no/such/dir")
                  .size(),
              1u);
}

TEST_F(MemPagesTest, BlockPagesAreConsecutiveSlicesOfTheBlock)
{
    MemPages pool(MemPages::Config(3, 8192, MemPages::OneBlock, 16, 0, ""));
    std::vector<uint8_t*> buffers;
    for (MemPage* page : pool) {
        buffers.push_back(page->getRaw());
        EXPECT_EQ(page->headerSize(), 16u);
    }
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[1] - buffers[0], 8192);
    EXPECT_EQ(buffers[2] - buffers[1], 8192);
}

// Compacting the host's memory before a huge page mapping is worth it only when the kernel may
// make huge pages beyond its reserved pool.
TEST(MemPagesHost, CompactionOnlyWhereHugePagesMayBeMade)
{
    struct Case {
        char const* overcommit; // text of /proc/sys/vm/nr_overcommit_hugepages
        bool compact;
    };
    Case const cases[] = {
        {"0\n", false}, {"0", false},  {"", false},      {"000\n", false}, // none beyond the pool
        {"16\n", true}, {"1", true},   {"010\n", true},                    // some may be made
        {"x\n", false}, {"-1\n", false}, {"1 2\n", false},                // unreadable text
    };
    for (Case const& c : cases)
        EXPECT_EQ(detail::hugePageOvercommitAllowed(c.overcommit), c.compact) << '"' << c.overcommit << '"';
}

TEST(MemPagesDeathTest, DestroyingAPoolThatStillLendsPagesEndsTheProcess)
{
    EXPECT_DEATH(
        {
            MemPages pool(MemPages::Config(2, 1024, MemPages::HeapPages, {}));
            pool.get();
        },
        "_pageTotal == _pages.size\\(\\)");
}

} // namespace
} // namespace zt
