#include "ZtDecoderShared/PacketCaptureSystem.h"

#include "ZtCore/Exception.h"
#include "support/ExpectError.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtDecoderShared/AssembleWorkers.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/PacketCaptureWork.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtDecoderShared/ProcessHosting/ExternalProcessWork.h"
#include "ZtUtils/Threads/MemPages.h"
#include "ZtUtils/Threads/PipedBoostProcess.h"
#include "../support/LogCapture.h"
#include "support/ScriptedCaptureDevice.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zt {
namespace {

/// A capture source that hands out `frames` copies of one TCP frame, from the capture thread only.
class CountingDevice : public CaptureDevice {
public:
    CountingDevice() : CaptureDevice("counting", true), _frame(test::ipFrame(6, 80, 100))
    {
        setInterfaces({"eth0", "eth1"});
    }
    void open(std::size_t, std::uint32_t, StringParams const&) override { ++opens; }
    bool peek(PacketData& packet, PacketParseOutput&) override
    {
        if (remaining.load() <= 0) {
            return false;
        }
        packet.setDataRef(_frame.data(), _frame.size(), false);
        packet.setMedium(PacketData::MEDIUM_ETHERNET);
        packet.setTimestamp(1000, 0);
        return true;
    }
    bool pop() override
    {
        --remaining;
        ++popped;
        return true;
    }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<CountingDevice>(); }

    std::atomic<int> remaining{0};
    std::atomic<int> popped{0};
    std::atomic<int> opens{0};

private:
    std::vector<std::uint8_t> _frame;
};

struct Sizes {
    unsigned parseThreads = 2;
    unsigned packetPages = 32;
    unsigned packetPageKiB = 4;
    unsigned sessionPages = 1000;
    unsigned sessionPageKiB = 4;
};

class PacketCaptureSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MemPages::setEnableHugePages(false); } // never drop the host's caches

    void make(CaptureMode mode = CaptureMode::NETWORK)
    {
        _device = std::make_shared<CountingDevice>();
        std::vector<CaptureDevicePtr> devices{std::make_shared<CaptureDeviceImport>(), _device};
        _system = std::make_unique<PacketCaptureSystem>(std::make_unique<CaptureWorkers>(devices), mode, "");
    }
    void init(Sizes const& s = {})
    {
        _system->init(s.parseThreads, s.packetPages, s.packetPageKiB, s.sessionPages, s.sessionPageKiB);
    }
    static CaptureOptions options(std::string adapters = "counting,eth0",
                                  PCS::AssemblerThreading threading = PCS::SINGLE_ASSEMBLER)
    {
        CaptureOptions o;
        o.adapters = std::move(adapters);
        o.assemblerThreading = threading;
        return o;
    }
    /// Every page of both pools waits in pipeline 0.
    void expectAllPagesHome()
    {
        PipelinePoolManager& m = _system->getPoolManager();
        for (uint32_t pool : {PCS::PACKET_POOL, PCS::SESSION_POOL}) {
            EXPECT_EQ(m.size(pool, 0), m.capacity(pool)) << "pool " << pool;
            for (uint32_t p = 1; p < m.pipelines(pool); ++p) {
                EXPECT_EQ(m.size(pool, p), 0u) << "pool " << pool << " pipeline " << p;
            }
        }
    }
    /// Pipeline names of a pool in number order.
    std::vector<std::string> pipelineNames(uint32_t pool)
    {
        std::vector<std::string> names;
        PipelinePoolManager& m = _system->getPoolManager();
        for (uint32_t p = 0; p < m.pipelines(pool); ++p) {
            names.emplace_back(m.pipelineName(pool, p));
        }
        return names;
    }

    std::shared_ptr<CountingDevice> _device;
    std::unique_ptr<PacketCaptureSystem> _system;
};

// ---------------------------------------------------------------------------
// Pools and pipelines

TEST_F(PacketCaptureSystemTest, PipelinesAreNumberedNamedAndHintedAsTabulated)
{
    make();
    init();
    _system->getCaptureWorkers().setAdapters("counting,eth0;counting,eth1", PCS::ASSEMBLER_PER_CAPTURE_THREAD, {});
    _system->allocate(2);
    PipelinePoolManager& m = _system->getPoolManager();

    struct Row {
        uint32_t pool;
        uint32_t number;
        char const* name;
        char const* hint;
    };
    // clang-format off
    Row const rows[] = {
        {0, 0, "capture", "check capture configuration, packet sizes and rates"},
        {0, 1, "sort", "check traffic distribution across capture threads"},
        {0, 2, "write", "check packet database configuration, iostats, packet and content calls"},
        {0, 3, "id", ""},
        {0, 4, "export", "check packet export configuration"},
        {0, 5, "assem_0", "check session pool status log, line and session rates"},
        {0, 6, "assem_1", "check session pool status log, line and session rates"},
        {1, 0, "empty", ""},
        {1, 1, "assembled", "check parse content (parsers, feeds, app rules)"},
        {1, 2, "parsed", ""},
        {1, 3, "id", ""},
        {1, 4, "sort", ""},
        {1, 5, "collectionid", ""},
        {1, 6, "correlate", "check correlation rules"},
        {1, 7, "write", "check session & meta database configuration, iostats and sdk activity"},
        {1, 8, "index", "check index configuration, iostats and sdk activity"},
        {1, 9, "stream", "check app rules flagged with 'realtime' or 'stream'"},
        {1, 10, "procwrite", ""},
        {1, 11, "procread", ""},
        {1, 12, "export_0", "check session export configuration"},
        {1, 13, "export_1", "check session export configuration"},
    };
    // clang-format on
    EXPECT_EQ(m.pipelines(PCS::PACKET_POOL), 7u);
    EXPECT_EQ(m.pipelines(PCS::SESSION_POOL), 14u);
    for (Row const& row : rows) {
        EXPECT_EQ(m.pipelineName(row.pool, row.number), row.name) << row.pool << "/" << row.number;
        EXPECT_EQ(m.pipelineDiagnostic(row.pool, row.number), row.hint) << row.pool << "/" << row.number;
        // Every pipeline can hold every page of its pool.
        EXPECT_EQ(m.getPool(row.pool)->getPipeline(row.number)->queue.capacity(), m.capacity(row.pool));
    }
    EXPECT_EQ(m.poolName(PCS::PACKET_POOL), "decoder_packet");
    EXPECT_EQ(m.poolName(PCS::SESSION_POOL), "decoder_session");
    EXPECT_EQ(m.capacity(PCS::PACKET_POOL), 32u);
    EXPECT_EQ(m.capacity(PCS::SESSION_POOL), 1000u);
    expectAllPagesHome();

    // The stages are chained on those numbers.
    EXPECT_EQ(_system->getAssembleWorkers().getPacketSortWork().pipeline(), PCS::PACKET_SORT);
    EXPECT_EQ(_system->getAssembleWorkers().getPacketSortWork().getNextPipeline(), PCS::PACKET_ID);
    EXPECT_EQ(_system->getProcessReadWork().pipeline(), PCS::SESSION_PROCREAD);
    EXPECT_EQ(_system->getProcessReadWork().getNextPipeline(), PCS::SESSION_EMPTY);

    // More assemblers add pipelines; fewer keep them all.
    _system->allocate(3);
    EXPECT_EQ(m.pipelineName(PCS::PACKET_POOL, 7), "assem_2");
    EXPECT_EQ(m.pipelineName(PCS::SESSION_POOL, 14), "export_2");
    _system->allocate(1);
    EXPECT_EQ(m.pipelines(PCS::PACKET_POOL), 8u);
    EXPECT_EQ(m.pipelines(PCS::SESSION_POOL), 15u);
    EXPECT_EQ(_system->getAssembleWorkers().size(), 1u);
    expectAllPagesHome();
}

TEST_F(PacketCaptureSystemTest, LogModeNamesTheSessionPool)
{
    make(CaptureMode::LOGS);
    init();
    _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
    _system->allocate(1);
    EXPECT_EQ(_system->getPoolManager().poolName(PCS::PACKET_POOL), "decoder_packet");
    EXPECT_EQ(_system->getPoolManager().poolName(PCS::SESSION_POOL), "logdecoder_session");
}

using test::expectError;

/// The smallest whole-KiB packet page that holds at least `packets` parse outputs.
unsigned packetPageKiBFor(uint64_t packets)
{
    uint64_t const bytes = sizeof(PacketPageHeader) + packets * sizeof(PacketParseOutput);
    return unsigned((bytes + 1023) / 1024);
}

uint64_t packetsPerPage(unsigned kib)
{
    return (uint64_t(kib) * 1024 - sizeof(PacketPageHeader)) / sizeof(PacketParseOutput);
}

TEST_F(PacketCaptureSystemTest, SessionPoolMustMatchThePacketPageSize)
{
    struct Case {
        uint64_t packets; // at least this many parse outputs per packet page
        unsigned sessionPages;
        bool accepted;
    };
    for (Case const c : {Case{1, 999, false}, Case{1, 1000, true}, Case{300, 3999, false}, Case{300, 4000, true}}) {
        unsigned const kib = packetPageKiBFor(c.packets);
        uint64_t const perPage = packetsPerPage(kib);
        uint64_t const minimum = (perPage / 100 + 1) * 1000;
        ASSERT_EQ(minimum, c.packets < 100 ? 1000u : 4000u) << perPage << " packets per page";
        make();
        init({1, 4, kib, c.sessionPages, 4});
        _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
        if (c.accepted) {
            EXPECT_NO_THROW(_system->allocate(1));
            EXPECT_EQ(_system->getAssembleWorkers().getMaxPacketsPerPage(), perPage);
        } else {
            expectError([&] { _system->allocate(1); },
                          "Session pool size too small in relation packet page size, increase to at least " +
                              std::to_string(minimum) + " and try again.",
                          "");
            EXPECT_EQ(_system->getPoolManager().getPool(0), nullptr);
        }
        _system.reset();
    }
}

TEST_F(PacketCaptureSystemTest, PoolsBeyondPhysicalMemoryAreRefusedBeforeAnyIsTaken)
{
    make();
    // 4 GiB pages times 2^32 - 1 would wrap in 32 bits; the check counts in 64.
    init({1, 0xFFFFFFFFu, 4096, 1000, 4});
    EXPECT_EQ(_system->getPoolsMemoryRequirement(), uint64_t(0xFFFFFFFFu) * 4096 * 1024 + 1000 * 4096);
    _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
    try {
        _system->allocate(1);
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.message()).rfind("PCS pool allocation would exceed physical memory: ", 0), 0u);
        EXPECT_NE(e.message().find(" configured pool size (bytes)"), std::string::npos);
        EXPECT_EQ(e.module(), "Packet");
    }
    EXPECT_EQ(_system->getPoolManager().getPool(0), nullptr);
}

TEST_F(PacketCaptureSystemTest, PageSizesThatDoNotFitAreRefused)
{
    make();
    // 4194304 KiB is 4 GiB: in 32 bits of bytes it would become a page of 0 bytes.
    expectError([&] { init({1, 4, 4194304, 1000, 4}); },
                  "A page size of 4194304 KiB is too large; the largest is 4194303 KiB", "Packet");
    make();
    init({1, 4, 4, 1000, 0});
    _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
    expectError([&] { _system->allocate(1); }, "The session page size of 0 bytes cannot hold a session", "Packet");
    make();
    init({1, 4, 0, 1000, 4});
    _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
    expectError([&] { _system->allocate(1); }, "The packet page size of 0 bytes cannot hold a single packet",
                  "Packet");
}

TEST_F(PacketCaptureSystemTest, AllocationNeedsAssemblersAndCaptureWorks)
{
    make();
    init();
    expectError([&] { _system->allocate(1); }, "Capture thread setup must occur before allocation", "Packet");
    expectError([&] { _system->allocate(0); }, "At least one assembler is required", "Packet");
}

TEST(PacketCaptureSystemStaticTest, AutomaticParseThreadCount)
{
    struct Case {
        uint32_t cpus;
        uint32_t irq;
        uint32_t threads;
    };
    for (Case const c : {Case{32, 2, 25}, Case{8, 4, 1}, Case{4, 0, 1}, Case{2, 10, 1}, Case{12, 0, 7}}) {
        EXPECT_EQ(PacketCaptureSystem::automaticParseThreads(c.cpus, c.irq), c.threads) << c.cpus << "/" << c.irq;
    }
}

TEST_F(PacketCaptureSystemTest, ConfiguredParseThreadsAndStageThreads)
{
    make();
    init({3});
    EXPECT_EQ(_system->getParseWorkers().size(), 3u);
    // Eleven stage threads and one per parse work.
    EXPECT_EQ(_system->threads(), 14u);
    expectError([&] { init({3}); }, "The capture system is already set up", "Packet");
}

TEST_F(PacketCaptureSystemTest, NumaBindingsAreFixedOnceThePoolsExist)
{
    make();
    _system->setNumaBindings("pp=-1", "eth0");
    init();
    _system->getCaptureWorkers().setAdapters("counting,eth0", PCS::SINGLE_ASSEMBLER, {});
    _system->allocate(1);
    test::LogCapture log;
    _system->setNumaBindings("foo=1", "eth0");
    EXPECT_EQ(log.find("Change in numa bindings requires restart, ignoring any changes...").size(), 1u);
    EXPECT_TRUE(log.find("unknown NUMA").empty());
}

TEST_F(PacketCaptureSystemTest, EmptyCollectionMapIsRefused)
{
    make();
    init();
    expectError([&] { _system->updateWorkersCollectionMap(DataCollectionMap()); }, "No Default collection defined",
                  "Packet");
}

TEST(ExternalProcessListTest, EntriesWithoutCommandAreSkippedWithTheirPosition)
{
    test::LogCapture log;
    boost::asio::io_context read;
    boost::asio::io_context write;
    std::vector<StringParams> processes{StringParams("cmd=/bin/a"), StringParams("env=x"),
                                        StringParams("cmd=/bin/c env=y")};
    auto list = createExternalProcessList(processes, read, write);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->index(), 1u);
    EXPECT_EQ((*list)[1]->index(), 3u);
    EXPECT_EQ((*list)[1]->command(), "/bin/c");
    EXPECT_EQ((*list)[1]->environment(), "y");
    EXPECT_EQ(log.find("Piped processed 2 not has no defined 'cmd'").size(), 1u);
}

// ---------------------------------------------------------------------------
// Life cycle

/// Waits until `done` or five seconds passed.
bool captureWaitFor(std::function<bool()> const& done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(PacketCaptureSystemTest, StartStopCyclesReturnEveryPage)
{
    make();
    init();
    uint32_t const stageThreads = _system->threads();
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        _device->remaining = 200;
        _system->start(options("counting,eth0;counting,eth1", cycle % 2 ? PCS::ASSEMBLER_PER_CAPTURE_THREAD
                                                                         : PCS::SINGLE_ASSEMBLER));
        EXPECT_TRUE(_system->started());
        EXPECT_NE(_system->getStartTime(), 0);
        ASSERT_TRUE(captureWaitFor([&] { return _device->remaining.load() <= 0; }));
        _system->stop(cycle == 4);
        EXPECT_FALSE(_system->started());
        EXPECT_EQ(_system->getStartTime(), 0);
        EXPECT_EQ(_system->getCaptureWorkers().size(), 0u);
        EXPECT_EQ(_system->threads(), stageThreads);
        expectAllPagesHome();
    }
    EXPECT_EQ(_device->popped.load(), 1000);
    // A stop of a stopped system does nothing.
    EXPECT_NO_THROW(_system->stop(false));
}

TEST_F(PacketCaptureSystemTest, PacketsTravelTheWholeRoadWhileRunning)
{
    make();
    init();
    _device->remaining = 300;
    // All 300 packets are one conversation, which the assemblers hold until it times out: a
    // second of packet clock per statistics step of 100 ms.
    CaptureOptions o = options();
    o.packetTimeout = 1;
    o.sessionTimeout = 1;
    _system->start(o);
    _system->setSyncInterval(100);
    PipelinePoolManager& m = _system->getPoolManager();
    // Once the device ran dry every session page is back in "empty" and every packet page in
    // "capture", but for the page pair each capture stage may hold while it waits for packets
    // and the session pages each assembler keeps ready for a full packet page.
    uint32_t const lent = 2 * uint32_t(_system->getCaptureWorkers().size());
    uint32_t const cached = _system->getAssembleWorkers().getMaxPacketsPerPage() *
                            uint32_t(_system->getAssembleWorkers().size());
    EXPECT_TRUE(captureWaitFor([&] {
        return _device->remaining.load() <= 0 && m.size(PCS::PACKET_POOL, 0) + lent >= m.capacity(PCS::PACKET_POOL) &&
               m.size(PCS::SESSION_POOL, 0) + cached == m.capacity(PCS::SESSION_POOL);
    })) << [&] {
        std::string sizes;
        for (uint32_t pool : {0u, 1u}) {
            for (uint32_t p = 0; p < m.pipelines(pool); ++p) {
                sizes += " " + std::to_string(m.size(pool, p));
            }
            sizes += " |";
        }
        return sizes;
    }();
    _system->stop(false);
    expectAllPagesHome();
}

TEST_F(PacketCaptureSystemTest, AFailedStartUndoesItself)
{
    make();
    init({1, 32, 4, 999, 4}); // a session pool too small: allocation fails after the capture threads exist
    uint32_t const stageThreads = _system->threads();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(_system->start(options()), Exception);
        EXPECT_FALSE(_system->started());
        EXPECT_EQ(_system->getCaptureWorkers().size(), 0u);
        EXPECT_EQ(_system->threads(), stageThreads);
    }
    EXPECT_NO_THROW(_system->stop(false));
}

TEST_F(PacketCaptureSystemTest, AFailedStartBeforeAnyThreadLeavesNothingBehind)
{
    make();
    init();
    uint32_t const stageThreads = _system->threads();
    EXPECT_THROW(_system->start(options("counting,nosuch")), Exception);
    EXPECT_EQ(_system->getCaptureWorkers().size(), 0u);
    EXPECT_EQ(_system->threads(), stageThreads);
    _device->remaining = 10;
    EXPECT_NO_THROW(_system->start(options()));
    _system->stop(false);
}

TEST_F(PacketCaptureSystemTest, ConcurrentStopsAreSerialised)
{
    make();
    init();
    for (int cycle = 0; cycle < 3; ++cycle) {
        _device->remaining = 50;
        _system->start(options());
        // An error-driven stop and a stop from the node at once.
        auto first = std::async(std::launch::async, [&] { _system->stop(true); });
        auto second = std::async(std::launch::async, [&] { _system->stop(false); });
        EXPECT_NO_THROW(first.get());
        EXPECT_NO_THROW(second.get());
        EXPECT_FALSE(_system->started());
        expectAllPagesHome();
    }
}

TEST_F(PacketCaptureSystemTest, ASecondStartWhileRunningIsRefused)
{
    make();
    init();
    _system->start(options());
    EXPECT_THROW(_system->start(options()), Exception);
    EXPECT_TRUE(_system->started());
    _system->stop(false);
}

} // namespace
} // namespace zt
