#include "ZtDecoderShared/PacketCaptureWork.h"

#include "ZtCore/Exception.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include "../support/LogCapture.h"
#include "support/ScriptedCaptureDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::ScriptedCaptureDevice;
using test::ScriptedFrame;

constexpr std::uint32_t ASSEM = PCS::PACKET_ASSEM_0;
constexpr std::uint32_t NOTHING = WorkUnit::NOTHING_DONE;
constexpr std::uint32_t DONE = WorkUnit::KEEP_PAGE;
constexpr std::uint32_t GLOBAL_ID = 7;

// One packet pool with the five fixed pipelines and one assembler input, one capture stage over a
// scripted device. Passes run on the test thread: the stage's thread is created but not started.
class CaptureStageTest : public ::testing::Test {
protected:
    void build(std::uint32_t mode = PacketCaptureWork::MODE_NETWORK, std::uint32_t pages = 8,
               std::uint32_t pageSize = 16384, bool bpf = false)
    {
        device = std::make_shared<ScriptedCaptureDevice>(bpf);
        work = std::make_unique<PacketCaptureWork>(ASSEM);
        manager = std::make_unique<PipelinePoolManager>();
        MemPages::Config::Flags flags;
        flags.alignment = 8;
        flags.flag16 = true;
        std::uint32_t const pool = manager->addVarSizedPool(pages, pageSize, flags, MemPages::HeapPages,
                                                            "decoder_packet", sizeof(PacketPageHeader), false,
                                                            false);
        ASSERT_EQ(pool, PCS::PACKET_POOL);
        for (auto const& def : PCS::PACKET_PIPELINES) {
            manager->addPipeline(pool, def.name, def.hint, 0);
        }
        manager->addPipeline(pool, "assem_0", "", 0);
        manager->reset();
        work->select(InterfaceInfo(GLOBAL_ID, 2, "scripted", "eth1", device), device);
        work->setCaptureMode(mode);
        manager->createThread(*work, -1, true, false); // initialises the stage
    }

    void start()
    {
        work->start();
        work->sync();
    }

    std::uint32_t waiting(std::uint32_t pipeline) const { return manager->size(PCS::PACKET_POOL, pipeline); }

    // Takes the next page pair from the assembler input.
    CapturePagePair takePair(std::uint32_t pipeline = ASSEM)
    {
        CapturePagePair pair;
        manager->get(PCS::PACKET_POOL, pipeline, pair, CapacityPredicate<CapturePagePair>(pair, 2), 0, 0);
        EXPECT_EQ(pair.size(), 2u);
        return pair;
    }

    static PacketData* packetAt(CapturePagePair const& pair, std::uint32_t i) { return pair.packet->read<PacketData>(i); }
    static PacketParseOutput* outputAt(CapturePagePair const& pair, std::uint32_t i)
    {
        return pair.output->read<PacketParseOutput>(0) + i;
    }

    void giveBack(CapturePagePair const& pair)
    {
        ASSERT_TRUE(manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, pair.begin(), pair.end()));
    }

    std::uint64_t entry(std::string const& name) const
    {
        StateManager& state = manager->getState();
        for (std::uint64_t h = 1; h <= state.size(); ++h) {
            if (state.get(h)->getName() == name) {
                std::uint64_t value = 0;
                state.get(h, value, false);
                return value;
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }

    struct Stats {
        std::uint64_t received = 0, dropped = 0, kept = 0, filtered = 0, filteredBytes = 0, total = 0, header = 0,
                      payload = 0, protobuf = 0;
        std::uint32_t average = 0, freePages = 0;
    };
    Stats stats()
    {
        Stats s;
        work->stats(s.received, s.dropped, s.kept, s.filtered, s.filteredBytes, s.average, s.total, s.header,
                    s.payload, s.protobuf, s.freePages);
        return s;
    }

    std::shared_ptr<ScriptedCaptureDevice> device;
    std::unique_ptr<PacketCaptureWork> work;
    std::unique_ptr<PipelinePoolManager> manager; // destroyed first: it owns the stage's thread
};

TEST_F(CaptureStageTest, OneFreePageIsPutBackWithoutTouchingTheDevice)
{
    build(PacketCaptureWork::MODE_NETWORK, 3);
    start();
    device->add(test::tcpFrame());
    MemPage* held[2] = {manager->get(PCS::PACKET_POOL, 0, 0, 0), manager->get(PCS::PACKET_POOL, 0, 0, 0)};
    EXPECT_EQ(work->work(nullptr), NOTHING);
    EXPECT_EQ(device->peeks, 0);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 1u);
    ASSERT_TRUE(manager->put(PCS::PACKET_POOL, 0, std::begin(held), std::end(held)));
}

TEST_F(CaptureStageTest, NothingWaitingReturnsBothPagesAndCountsNothing)
{
    build();
    start();
    EXPECT_EQ(work->work(nullptr), NOTHING);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 8u);
    EXPECT_EQ(waiting(ASSEM), 0u);
    work->sync();
    EXPECT_EQ(stats().received, 0u);
}

TEST_F(CaptureStageTest, KeptFramesFillOnePairForTheAssembler)
{
    build();
    device->indexNames = {"eth1"};
    work->setInterfaceNameMap({"other,eth0", "eth1"});
    start();
    device->add(test::tcpFrame(80, 10));
    device->add(test::udpFrame(53, 20));
    device->add(test::tcpFrame(443, 0));
    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(device->pops, 3);
    ASSERT_EQ(waiting(ASSEM), 2u);

    CapturePagePair const pair = takePair();
    ASSERT_EQ(pair.packet->size(), 3u);
    EXPECT_EQ(pair.output->size(), 1u);
    EXPECT_EQ(pair.output->header<PacketPageHeader>()->refCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        PacketData const* packet = packetAt(pair, i);
        EXPECT_EQ(packet->getActions(), PacketCaptureWork::DEFAULT_ACTIONS);
        EXPECT_EQ(packet->getRuleHits(), 0xFFFFFFFFu);
        EXPECT_EQ(packet->getPage(), pair.packet);
        // The bytes were copied behind the record.
        EXPECT_EQ(packet->getData(), reinterpret_cast<std::uint8_t const*>(packet + 1));
        EXPECT_EQ(outputAt(pair, i)->key.getAdapter(), 2); // device adapter 0 is "eth1", the 2nd name
    }
    EXPECT_EQ(packetAt(pair, 1)->getDataSize(), 14 + 20 + 8 + 20);
    EXPECT_EQ(outputAt(pair, 0)->flags & 0xFF00u, PacketParseOutput::FLAG_TCP);
    giveBack(pair);

    work->sync();
    Stats const s = stats();
    EXPECT_EQ(s.received, 3u);
    EXPECT_EQ(s.kept, 3u);
    EXPECT_EQ(s.total, 64u + 62u + 54u);
    EXPECT_EQ(s.payload, 30u);
    EXPECT_EQ(s.header, s.total - 30u);
    EXPECT_EQ(s.average, 0u); // one sample: no rate yet
}

// Medium 15 passes in both modes; a frame of the other kind is dropped with the mode's warning,
// silently once warnings are suppressed.
TEST_F(CaptureStageTest, CaptureModeAcceptsItsKindAndFlowRecords)
{
    struct Case {
        std::uint32_t mode;
        ScriptedFrame frame;
        bool kept;
        char const* warning;
    } const cases[] = {
        {PacketCaptureWork::MODE_NETWORK, test::tcpFrame(), true, nullptr},
        {PacketCaptureWork::MODE_NETWORK, test::flowFrame(), true, nullptr},
        {PacketCaptureWork::MODE_NETWORK, test::logFrame(), false, "Logs cannot be processed by a decoder"},
        {PacketCaptureWork::MODE_LOGS, test::logFrame(), true, nullptr},
        {PacketCaptureWork::MODE_LOGS, test::flowFrame(), true, nullptr},
        {PacketCaptureWork::MODE_LOGS, test::tcpFrame(), false, "Packets cannot be processed by a log decoder"},
    };
    for (auto const& c : cases) {
        for (bool suppress : {false, true}) {
            SCOPED_TRACE(std::to_string(c.mode) + " medium " + std::to_string(c.frame.medium) +
                         (suppress ? " suppressed" : ""));
            build(c.mode);
            work->setSuppressWarningLogs(suppress);
            start();
            test::LogCapture log;
            device->add(c.frame);
            std::uint32_t const result = work->work(nullptr);
            EXPECT_EQ(device->pops, 1);
            EXPECT_EQ(waiting(ASSEM), c.kept ? 2u : 0u);
            EXPECT_EQ(result, c.kept ? DONE : NOTHING);
            std::size_t const warnings =
                log.find("cannot be processed by a").size();
            EXPECT_EQ(warnings, c.warning && !suppress ? 1u : 0u);
            if (c.warning && !suppress) {
                EXPECT_EQ(log.find(c.warning).size(), 1u);
            }
            work->sync();
            Stats const s = stats();
            EXPECT_EQ(s.received, 1u);
            EXPECT_EQ(s.filtered, c.kept ? 0u : 1u);
            EXPECT_EQ(s.filteredBytes, c.kept ? 0u : c.frame.bytes.size());
        }
    }
}

TEST_F(CaptureStageTest, ProtobufBytesAreCountedInLogMode)
{
    build(PacketCaptureWork::MODE_LOGS);
    start();
    ScriptedFrame frame = test::logFrame("\x0a\x03" "abc");
    frame.packetFlags |= PacketData::FLAGS_PROTOBUF;
    device->add(frame);
    device->add(test::logFrame());
    work->work(nullptr);
    work->sync();
    EXPECT_EQ(stats().protobuf, frame.bytes.size());
}

TEST_F(CaptureStageTest, ControlPacketClosesItsPageUncounted)
{
    build();
    start();
    device->add(test::tcpFrame());
    device->add(test::controlFrame());
    device->add(test::tcpFrame());
    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(device->frames.size(), 1u); // the third frame waits for the next page
    CapturePagePair const pair = takePair();
    ASSERT_EQ(pair.packet->size(), 2u);
    PacketData const* control = packetAt(pair, 1);
    EXPECT_EQ(control->getActions(), 0u);
    EXPECT_EQ(control->getPage(), nullptr);
    EXPECT_EQ(control->getRuleHits(), 0xFFFFFFFFu);
    EXPECT_EQ(pair.output->header<PacketPageHeader>()->refCount(), 2u);
    giveBack(pair);
    work->sync();
    EXPECT_EQ(stats().received, 1u);
}

// A frame that does not fit the rest of the page stays in the device and opens the next page;
// a frame larger than an empty page is cut to it and flagged.
TEST_F(CaptureStageTest, FramesThatDoNotFitWaitOrAreTruncated)
{
    build(PacketCaptureWork::MODE_NETWORK, 8, 2048);
    start();
    device->add(test::tcpFrame(80, 100));
    device->add(test::tcpFrame(80, 1700)); // fits only an empty page
    device->add(test::tcpFrame(80, 3000)); // fits no page
    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(device->pops, 1);
    EXPECT_EQ(device->peeks, 2);
    CapturePagePair pair = takePair();
    EXPECT_EQ(pair.packet->size(), 1u);
    giveBack(pair);

    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(device->peeks, 3); // the waiting frame was offered again; then the page was full
    pair = takePair();
    ASSERT_EQ(pair.packet->size(), 1u);
    EXPECT_EQ(packetAt(pair, 0)->getDataSize(), 14 + 20 + 20 + 1700);
    EXPECT_EQ(packetAt(pair, 0)->getFlags() & PacketData::FLAGS_PARTIAL, 0);
    giveBack(pair);

    EXPECT_EQ(work->work(nullptr), DONE);
    pair = takePair();
    ASSERT_EQ(pair.packet->size(), 1u);
    PacketData const* cut = packetAt(pair, 0);
    EXPECT_LT(cut->getDataSize(), 3000);
    EXPECT_NE(cut->getFlags() & PacketData::FLAGS_PARTIAL, 0);
    EXPECT_LE(cut->getPayloadPos() + cut->getPayloadSize(), cut->getDataSize());
    giveBack(pair);
    EXPECT_EQ(device->pops, 3);
}

TEST_F(CaptureStageTest, NegativeTimeIsFilteredUndecoded)
{
    build();
    start();
    ScriptedFrame frame = test::tcpFrame();
    frame.seconds = -5;
    device->add(frame);
    EXPECT_EQ(work->work(nullptr), NOTHING);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 8u);
    work->sync();
    Stats const s = stats();
    EXPECT_EQ(s.filtered, 1u);
    EXPECT_EQ(s.kept, 0u);
    EXPECT_EQ(s.payload, frame.bytes.size()); // not decoded: the payload is the whole frame
}

// A pass ends once as many frames were filtered as the output page has slots; it then asks to be
// called again rather than idle.
TEST_F(CaptureStageTest, FilteringAPageWorthEndsThePass)
{
    build(PacketCaptureWork::MODE_NETWORK, 4, 512);
    start();
    std::uint32_t const limit = (512 - sizeof(PacketPageHeader) - 4) / sizeof(PacketParseOutput);
    ASSERT_GT(limit, 0u);
    ScriptedFrame frame = test::tcpFrame();
    frame.seconds = -1;
    device->add(frame, int(limit) + 1);
    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(device->frames.size(), 1u);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 4u);
    EXPECT_EQ(work->work(nullptr), NOTHING);
    EXPECT_TRUE(device->frames.empty());
}

TEST_F(CaptureStageTest, AdapterNumbersMapToGlobalIdsExceptOnImport)
{
    for (bool import : {false, true}) {
        build();
        device->indexNames = {"c", "absent"};
        work->setInterfaceNameMap({"a", "b", "c"});
        work->setImport(import);
        start();
        std::int32_t const adapters[] = {0, 1, 2, -1};
        for (std::int32_t adapter : adapters) {
            ScriptedFrame frame = test::tcpFrame();
            frame.adapter = adapter;
            device->add(frame);
        }
        work->work(nullptr);
        CapturePagePair const pair = takePair();
        std::int32_t const mapped[] = {3, 0, std::int32_t(GLOBAL_ID), std::int32_t(GLOBAL_ID)};
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(outputAt(pair, i)->key.getAdapter(), import ? adapters[i] : mapped[i]) << i;
        }
        giveBack(pair);
        work->stop();
        // A restart builds the same map again.
        if (!import) {
            start();
            device->add(test::tcpFrame());
            work->work(nullptr);
            CapturePagePair const again = takePair();
            EXPECT_EQ(outputAt(again, 0)->key.getAdapter(), 3);
            giveBack(again);
        }
    }
}

TEST_F(CaptureStageTest, OpensWithItsSettingsAndReceiveQueue)
{
    build();
    work->setParameters("snaplen=1500 promisc=1");
    work->setBufferSize(64);
    start();
    EXPECT_EQ(device->opens, 1);
    EXPECT_EQ(device->queueOpens, 0);
    EXPECT_EQ(device->openedIndex, 1u); // device index 2, 0-based
    EXPECT_EQ(device->openedBuffer, 64u);
    EXPECT_EQ(device->openedParams, "snaplen=1500 promisc=1");
    work->stop();
    EXPECT_EQ(device->closes, 1);

    work->setRSSQueue({4, 2});
    start();
    EXPECT_EQ(device->queueOpens, 1);
    EXPECT_EQ(device->openedQueue.queueCount, 4);
    EXPECT_EQ(device->openedQueue.queueIndex, 2);
    work->interrupt();
    EXPECT_EQ(device->interrupts, 1);
    EXPECT_TRUE(work->stopped());
}

TEST_F(CaptureStageTest, StartWithoutDeviceFails)
{
    build();
    work->select(InterfaceInfo(1, 1, "none", "none", {}), nullptr);
    try {
        work->start();
        FAIL() << "started without a device";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), "The capture device is null");
        EXPECT_EQ(e.module(), "Packet");
    }
}

TEST_F(CaptureStageTest, FlushCompletesOnlyWhenTheDeviceBufferIsEmpty)
{
    build();
    start();
    EXPECT_TRUE(work->flushStep()); // no drain on stop: done at once
    device->add(test::tcpFrame(), 3);
    device->empty = false;
    EXPECT_TRUE(work->flushStep());
    EXPECT_EQ(device->peeks, 0);

    work->flushPipeline(true);
    EXPECT_FALSE(work->flushStep());
    EXPECT_TRUE(device->frames.empty()); // the flush step ran the passes
    EXPECT_EQ(waiting(ASSEM), 2u);
    device->empty = true;
    EXPECT_TRUE(work->flushStep());
}

// A live device that drains on a stop (the log listener) is read on at the stop until it
// reports empty, without the import flush.
TEST_F(CaptureStageTest, ADeviceThatDrainsOnStopIsReadUntilEmpty)
{
    build();
    start();
    device->drains = true;
    EXPECT_TRUE(work->flushStep());
    device->add(test::tcpFrame(), 3);
    device->empty = false;
    EXPECT_FALSE(work->flushStep());
    EXPECT_TRUE(device->frames.empty());
    EXPECT_EQ(waiting(ASSEM), 2u);
    device->empty = true;
    EXPECT_TRUE(work->flushStep());
}

// Every capture stage reads the same capture pipeline: a stage's flush runs only its own passes,
// never another stage's on this thread (the pool-wide flush would call the other stage's work here).
TEST_F(CaptureStageTest, FlushRunsOnlyThisStagesPasses)
{
    build();
    auto otherDevice = std::make_shared<ScriptedCaptureDevice>();
    PacketCaptureWork other(ASSEM);
    other.select(InterfaceInfo(8, 1, "scripted", "eth0", otherDevice), otherDevice);
    manager->createThread(other, -1, true, false);
    other.start();
    start();
    otherDevice->add(test::tcpFrame(), 2);
    device->add(test::tcpFrame());
    work->flushPipeline(true);
    EXPECT_TRUE(work->flushStep());
    EXPECT_TRUE(device->frames.empty());
    EXPECT_EQ(otherDevice->peeks, 0);
    EXPECT_EQ(otherDevice->frames.size(), 2u);
    work->flush();
    EXPECT_EQ(otherDevice->peeks, 0);
    manager.reset(); // its threads refer to the local stage
}

// A device that fails mid-pass: the error ends the pass, and both pages are back in capture.
TEST_F(CaptureStageTest, FailingPassReturnsItsPages)
{
    build();
    start();
    device->throwOnPeek = true;
    EXPECT_THROW(work->work(nullptr), Exception);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 8u);
    device->throwOnPeek = false;
    device->add(test::tcpFrame());
    EXPECT_EQ(work->work(nullptr), DONE);
}

// On its own thread: a device failure ends the capture thread through the error callback, and a
// stop finds every page back in the pool.
TEST_F(CaptureStageTest, FailingDeviceOnItsThreadLosesNoPage)
{
    build();
    std::atomic<int> errors{0};
    manager->setErrorCallback([&](std::string const&) { ++errors; });
    device->add(test::tcpFrame(), 3);
    device->throwOnPeek = true;
    manager->start();
    for (int i = 0; i < 500 && errors == 0; ++i) {
        sleep(2);
    }
    EXPECT_EQ(errors, 1);
    EXPECT_NO_THROW(manager->stop());
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 8u);
    EXPECT_GE(device->closes, 1);
}

// A zero-length frame (a capture record without bytes) used to reach an assertion when its bytes
// were stored.
TEST_F(CaptureStageTest, ZeroLengthFrameIsStored)
{
    build();
    start();
    ScriptedFrame empty;
    device->add(empty);
    EXPECT_EQ(work->work(nullptr), DONE);
    CapturePagePair const pair = takePair();
    ASSERT_EQ(pair.packet->size(), 1u);
    EXPECT_EQ(packetAt(pair, 0)->getDataSize(), 0);
    giveBack(pair);
}

TEST_F(CaptureStageTest, DeviceDropsAreReportedAndCountersStartAtZero)
{
    build();
    device->deviceReceived = 5;
    device->deviceDropped = 7;
    start();
    EXPECT_EQ(stats().dropped, 7u);
    work->sync();
    EXPECT_EQ(stats().dropped, 7u); // the outputs are zeroed before each read
}

TEST_F(CaptureStageTest, PacketsPerPageAndRates)
{
    build();
    start();
    EXPECT_EQ(entry("capture.packets.perpage"), 0u); // no page sent yet
    device->add(test::tcpFrame(80, 46), 4);          // 100-byte frames
    work->work(nullptr);
    giveBack(takePair());
    device->add(test::tcpFrame(80, 46), 2);
    work->work(nullptr);
    giveBack(takePair());
    work->sync();
    EXPECT_EQ(entry("capture.packets.perpage"), 3u);
    EXPECT_EQ(stats().kept, 6u);
    std::uint64_t const average = entry("capture.avg.size");
    work->sync(); // no packet since the last sync: the average keeps its value
    EXPECT_EQ(entry("capture.avg.size"), average);
    std::uint32_t mbs = 9, mbsMax = 9, pps = 9, ppsMax = 9;
    work->statsRate(mbs, mbsMax, pps, ppsMax);
    EXPECT_LE(pps, ppsMax);
    EXPECT_LE(mbs, mbsMax);
}

TEST(CaptureStageStatsTest, BeforeInitTheLiveCountersAreZero)
{
    PacketCaptureWork work(ASSEM);
    std::uint64_t v[9];
    std::uint32_t average = 1, pages = 1;
    work.stats(v[0], v[1], v[2], v[3], v[4], average, v[5], v[6], v[7], v[8], pages);
    for (std::uint64_t value : v) {
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(average, 0u);
    EXPECT_EQ(pages, 0u);
    std::uint32_t r[4] = {1, 1, 1, 1};
    work.statsRate(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(r[0] + r[1] + r[2] + r[3], 0u);
    EXPECT_THROW(work.setBufferSize(1), LogicError);
}

// ---- Network rules and capture filter ----

std::string rule(std::string const& name, std::string const& condition, std::string const& flags)
{
    return "name=" + name + " rule=\"" + condition + "\" " + flags;
}

class NetworkRulesTest : public CaptureStageTest {
protected:
    void load(std::vector<std::string> const& rules)
    {
        build();
        work->setNetRules(rules);
        start(); // the first sync applies the list
    }

    // Runs one port-80 frame and one port-443 frame; what each became, or nullopt when filtered.
    struct Outcome {
        bool kept;
        std::uint32_t actions;
        std::uint32_t hits;
    };
    std::vector<Outcome> run(std::vector<std::uint16_t> const& ports)
    {
        for (std::uint16_t port : ports) {
            device->add(test::tcpFrame(port));
        }
        std::uint64_t const before = filteredSoFar();
        work->work(nullptr);
        std::vector<Outcome> outcomes;
        std::uint32_t const pipeline = work->directWrite() ? std::uint32_t(PCS::PACKET_WRITE) : ASSEM;
        MemPage* page = nullptr;
        if (waiting(pipeline) > 0) {
            page = manager->get(PCS::PACKET_POOL, pipeline, 0, 0);
        }
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            PacketData const* packet = page && next < page->size() ? page->read<PacketData>(next) : nullptr;
            // Kept packets are on the page in order; a filtered one is missing.
            bool const matchesPort = packet && (packet->getData()[14 + 20 + 2] << 8 | packet->getData()[14 + 20 + 3]) == ports[i];
            if (matchesPort) {
                outcomes.push_back({true, packet->getActions(), packet->getRuleHits()});
                ++next;
            } else {
                outcomes.push_back({false, 0, 0});
            }
        }
        if (page) {
            ASSERT_PUT(page);
            if (!work->directWrite()) {
                ASSERT_PUT(manager->get(PCS::PACKET_POOL, pipeline, 0, 0));
            }
        }
        work->sync();
        EXPECT_EQ(filteredSoFar() - before, std::count_if(outcomes.begin(), outcomes.end(),
                                                            [](Outcome const& o) { return !o.kept; }));
        return outcomes;
    }

    void ASSERT_PUT(MemPage* page) { EXPECT_TRUE(manager->put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page)); }

    std::uint64_t filteredSoFar()
    {
        work->sync();
        return stats().filtered;
    }
};

TEST_F(NetworkRulesTest, DecisionsByRuleFlags)
{
    constexpr std::uint32_t DEFAULT = PacketCaptureWork::DEFAULT_ACTIONS;
    constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    struct Case {
        char const* what;
        std::vector<std::string> rules;
        bool enabled;
        bool directWrite;
        Outcome port80;
        Outcome port443;
    } const cases[] = {
        {"no rule", {}, false, false, {true, DEFAULT, NONE}, {true, DEFAULT, NONE}},
        {"only a disabled rule", {rule("d", "tcp.dstport = 80", "keep disable")}, false, false,
         {true, DEFAULT, NONE}, {true, DEFAULT, NONE}},
        {"single plain keep", {rule("k", "tcp.dstport = 80", "keep")}, true, true, {true, 0x1, 1u << 1},
         {true, DEFAULT, 0}},
        {"keep and alert", {rule("k", "tcp.dstport = 80", "keep alert")}, true, false, {true, 0x9, 1u << 1},
         {true, DEFAULT, 0}},
        {"truncate alone filters", {rule("t", "tcp.dstport = 80", "truncate")}, true, false, {false, 0, 0},
         {true, DEFAULT, 0}},
        {"truncate with a size keeps", {rule("t", "tcp.dstport = 80", "truncate=100")}, true, false,
         {true, 0xA00, 1u << 1}, {true, DEFAULT, 0}},
        {"filter", {rule("f", "tcp.dstport = 80", "filter")}, true, false, {false, 0, 0}, {true, DEFAULT, 0}},
        {"filter and alert keep", {rule("f", "tcp.dstport = 80", "filter alert")}, true, false,
         {true, 0xA, 1u << 1}, {true, DEFAULT, 0}},
        {"no keep or filter flag", {rule("n", "tcp.dstport = 80", "noindex")}, true, false, {true, DEFAULT, 0},
         {true, DEFAULT, 0}},
        {"second rule hits bit 2",
         {rule("a", "tcp.dstport = 22", "keep"), rule("b", "tcp.dstport = 443", "keep assemble")}, true, false,
         {true, DEFAULT, 0}, {true, 0x5, 1u << 2}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.rules);
        EXPECT_EQ(work->rulesEnabled(), c.enabled);
        EXPECT_EQ(work->directWrite(), c.directWrite);
        std::vector<Outcome> const out = run({80, 443});
        ASSERT_EQ(out.size(), 2u);
        Outcome const expected[] = {c.port80, c.port443};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out[i].kept, expected[i].kept) << i;
            if (expected[i].kept) {
                EXPECT_EQ(out[i].actions, expected[i].actions) << i;
                EXPECT_EQ(out[i].hits, expected[i].hits) << i;
            }
        }
    }
}

TEST_F(NetworkRulesTest, DirectWriteSendsPagesToTheWritePipeline)
{
    load({rule("k", "tcp.dstport = 80", "keep")});
    ASSERT_TRUE(work->directWrite());
    device->add(test::tcpFrame(80), 2);
    EXPECT_EQ(work->work(nullptr), DONE);
    EXPECT_EQ(waiting(PCS::PACKET_WRITE), 1u);
    EXPECT_EQ(waiting(ASSEM), 0u);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 7u); // the output page came straight back
    MemPage* page = manager->get(PCS::PACKET_POOL, PCS::PACKET_WRITE, 0, 0);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ(page->read<PacketData>(0)->getId(), 0u);
    ASSERT_PUT(page);
    // Nothing waiting: the empty pair stays in capture instead of going round through write.
    EXPECT_EQ(work->work(nullptr), NOTHING);
    EXPECT_EQ(waiting(PCS::PACKET_WRITE), 0u);
    EXPECT_EQ(waiting(PCS::PACKET_CAPTURE), 8u);
}

// A keep rule beyond the 31 ids the hit mask can hold used to raise an error that ended the
// capture thread on the first matching packet. The packet is kept; only the hit is not recorded.
TEST_F(NetworkRulesTest, KeepHitBeyondRule31KeepsThePacket)
{
    std::vector<std::string> rules;
    for (int i = 1; i <= 40; ++i) {
        rules.push_back(i == 35 ? rule("r35", "tcp.dstport = 80", "keep alert")
                                : rule("r" + std::to_string(i), "tcp.dstport = 9", "keep"));
    }
    test::LogCapture log;
    load(rules);
    EXPECT_EQ(log.find("9 network rules beyond the first 31 keep packets").size(), 1u);
    std::vector<Outcome> out;
    ASSERT_NO_THROW(out = run({80, 80}));
    for (Outcome const& o : out) {
        EXPECT_TRUE(o.kept);
        EXPECT_EQ(o.actions, 0x9u);
        EXPECT_EQ(o.hits, 0u);
    }
}

// A definition the rule reader refuses (a severity outside 1 to 10) used to end the load: the
// rules after it were missing and the token values no longer followed the language.
TEST_F(NetworkRulesTest, RefusedOrInvalidDefinitionsAreSkipped)
{
    test::LogCapture log;
    load({rule("bad", "tcp.dstport = 22", "keep severity=99"), rule("broken", "tcp.dstport = = 1", "keep"),
          rule("ok", "tcp.dstport = 443", "keep alert")});
    EXPECT_EQ(log.find("invalid: ").size(), 2u);
    EXPECT_EQ(log.find("rule \"tcp.dstport = = 1\" invalid: ").size(), 1u);
    EXPECT_TRUE(work->rulesEnabled());
    std::vector<Outcome> const out = run({443});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].actions, 0x9u);
    EXPECT_EQ(out[0].hits, 1u << 3);
}

TEST_F(NetworkRulesTest, StoredListRoundTripsAndReloadsAtSync)
{
    std::vector<std::string> const rules = {rule("a", "tcp.dstport = 80", "filter"),
                                            rule("b", "ip.proto = 17", "keep")};
    load(rules);
    std::vector<std::string> stored;
    work->getNetRules(stored);
    EXPECT_EQ(stored, rules);
    EXPECT_FALSE(run({80})[0].kept);
    work->setNetRules({});
    EXPECT_TRUE(work->rulesEnabled()); // the change waits for the next sync
    work->sync();
    EXPECT_FALSE(work->rulesEnabled());
    EXPECT_TRUE(run({80})[0].kept);
}

TEST_F(CaptureStageTest, CaptureFilterIsHandedToTheDevice)
{
    struct Case {
        bool bpf;
        char const* filter;
        bool program;
        char const* log;
    } const cases[] = {
        {true, "tcp port 80", true, "Setting bpf filter: tcp port 80"},
        {true, "  udp  ", true, "Setting bpf filter: udp"},
        {true, " \t ", false, "Removing bpf filter from scripted, eth1"},
        {true, "not a ((filter", false, "Setting bpf filter: not a ((filter"},
        {false, "tcp port 80", false, "Removing bpf filter from scripted, eth1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.filter);
        build(PacketCaptureWork::MODE_NETWORK, 8, 16384, c.bpf);
        start();
        int const calls = device->bpfCalls;
        test::LogCapture log;
        work->setLibpcapFilter(c.filter);
        work->sync();
        EXPECT_EQ(device->bpfCalls, calls + 1);
        EXPECT_EQ(!device->lastBpfEmpty, c.program);
        EXPECT_EQ(log.find(c.log).size(), 1u);
        work->sync(); // unchanged: not applied again
        EXPECT_EQ(device->bpfCalls, calls + 1);
    }
}

} // namespace
} // namespace zt
