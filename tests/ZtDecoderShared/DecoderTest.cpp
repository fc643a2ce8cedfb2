#include "ZtDecoderShared/Decoder.h"

#include "support/DecoderFixture.h"
#include "support/ExpectError.h"

#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zt {
namespace {

using test::DecoderFixture;
using test::expectError;
using test::waitFor;

/// Holds whoever calls `wait` until `release`.
class Latch {
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        ++_waiting;
        _changed.notify_all();
        _changed.wait(lock, [this] { return _open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    bool someoneWaits()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, std::chrono::seconds(5), [this] { return _waiting > 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _waiting = 0;
    bool _open = false;
};

class DecoderTest : public DecoderFixture {};

// ---------------------------------------------------------------------------
// Start and its refusals

TEST_F(DecoderTest, StartRunsAndASecondStartIsRefused)
{
    make();
    test::LogCapture log;
    ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::started);
    EXPECT_NE(_decoder->getStartTime(), 0);
    EXPECT_EQ(log.find("Capture has started using adapters 'null_device,Null Capture'").size(), 1u);

    EXPECT_FALSE(_decoder->startPcs(nullOptions(), _collections));
    EXPECT_EQ(log.find("Capture is already running").size(), 1u);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::started);
    _decoder->stopPcs(false, false);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(_decoder->getStartTime(), 0);
    expectAllPagesHome();
}

TEST_F(DecoderTest, StartWithoutAnOpenDatabaseIsRefused)
{
    make(CaptureMode::NETWORK, false);
    test::LogCapture log;
    EXPECT_FALSE(_decoder->startPcs(nullOptions(), _collections));
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    auto const found = log.find("Capture cannot start, the database has not been properly initialized.");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, LogLevel::Failure);
}

TEST_F(DecoderTest, AStartWhileAStopIsPendingIsRefused)
{
    make();
    test::LogCapture log;
    // Announced by the node, not yet followed by the stop.
    _decoder->preStop();
    EXPECT_FALSE(_decoder->startPcs(nullOptions(), _collections));
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopping);
    _decoder->stopPcs(true, false);

    // An error-driven stop still queued on the stop pool.
    ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    Latch latch;
    _decoder->captureStopHook = [&] { latch.wait(); };
    _decoder->onPcsError("device failed");
    ASSERT_TRUE(latch.someoneWaits());
    EXPECT_FALSE(_decoder->startPcs(nullOptions(), _collections));
    latch.release();
    _decoder->waitForErrorStops();
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    auto const refused = log.find("Capture cannot start while a stop is pending, please try again.");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].level, LogLevel::Warning);
    // Once the stop is through, capture starts again.
    _decoder->captureStopHook = nullptr;
    EXPECT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    _decoder->stopPcs(false, false);
    expectAllPagesHome();
}

TEST_F(DecoderTest, AStartThatFailsUndoesItselfAndReportsTheError)
{
    // A session pool too small for the packet page size: allocation fails once the capture
    // threads exist.
    make(CaptureMode::NETWORK, true, {2, 32, 4, 999, 4});
    uint32_t const stageThreads = _decoder->captureSystem().threads();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(_decoder->startPcs(nullOptions(), _collections), Exception);
        EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
        EXPECT_FALSE(_decoder->captureSystem().started());
        EXPECT_EQ(_decoder->captureSystem().getCaptureWorkers().size(), 0u);
        EXPECT_EQ(_decoder->captureSystem().threads(), stageThreads);
    }
}

// ---------------------------------------------------------------------------
// Stop

TEST_F(DecoderTest, StopOfAStoppedDecoderActsOnlyWhenForced)
{
    make();
    int hooks = 0;
    _decoder->captureStopHook = [&] { ++hooks; };
    {
        test::LogCapture log;
        _decoder->stopPcs(false, false);
        EXPECT_EQ(hooks, 0);
        EXPECT_TRUE(log.find("Capture is").empty());
    }
    test::LogCapture log;
    _decoder->stopPcs(true, false);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(log.find("Capture is stopping").size(), 1u);
    EXPECT_EQ(log.find("Capture has stopped").size(), 1u);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
}

TEST_F(DecoderTest, StopsFromTheNodeAndFromErrorsAreSerialised)
{
    make();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
        std::atomic<int> inHook{0};
        std::atomic<int> overlapped{0};
        _decoder->captureStopHook = [&] {
            if (++inHook > 1) {
                ++overlapped;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --inHook;
        };
        auto node = std::async(std::launch::async, [&] { _decoder->stopPcs(true, false); });
        _decoder->onPcsError("device failed");
        EXPECT_NO_THROW(node.get());
        _decoder->waitForErrorStops();
        EXPECT_EQ(overlapped.load(), 0);
        EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
        _decoder->captureStopHook = nullptr;
        expectAllPagesHome();
    }
}

// ---------------------------------------------------------------------------
// Capture errors

TEST_F(DecoderTest, ErrorsOutsideARunningCaptureAreIgnored)
{
    make();
    int hooks = 0;
    _decoder->captureStopHook = [&] { ++hooks; };
    _decoder->onPcsError("stopped");
    _decoder->preStop();
    _decoder->onPcsError("stopping");
    _decoder->waitForErrorStops();
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopping);
}

TEST_F(DecoderTest, ErrorsInQuickSuccessionQueueOneStop)
{
    make();
    ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    test::LogCapture log;
    Latch latch;
    std::atomic<int> hooks{0};
    _decoder->captureStopHook = [&] {
        ++hooks;
        latch.wait();
    };
    // Two early errors: the second must not queue a second forced stop.
    _decoder->onPcsError("first");
    _decoder->onPcsError("second");
    ASSERT_TRUE(latch.someoneWaits());
    _decoder->onPcsError("third");
    latch.release();
    _decoder->waitForErrorStops();
    EXPECT_EQ(hooks.load(), 1);
    EXPECT_EQ(log.find("Multiple device errors detected. Capture is already shutting down.").size(), 2u);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    expectAllPagesHome();
}

TEST_F(DecoderTest, AnErrorDuringAnImportStopsWithoutWaitingOnTheFailingThread)
{
    make();
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    ASSERT_EQ(_decoder->pcsStatus(), Decoder::importing);
    test::LogCapture log;
    Latch latch;
    _decoder->captureStopHook = [&] { latch.wait(); };
    // The error callback runs on a pipeline thread: it returns while the stop is still held.
    auto error = std::async(std::launch::async, [&] { _decoder->onPcsError("device failed"); });
    EXPECT_EQ(error.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(latch.someoneWaits());
    latch.release();
    _decoder->waitForErrorStops();
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    EXPECT_EQ(log.find("Packet import failed with error: device failed").size(), 1u);
    uint64_t count = 99;
    _decoder->importEnd(count);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(_decoder->isImporting());
    expectAllPagesHome();
}

/// An import device whose capture side fails on demand, as a device read error would.
class FailingImportDevice : public CaptureDeviceImport {
public:
    bool peek(PacketData& packet, PacketParseOutput& output) override
    {
        if (fail) {
            ThrowException(Exception("The import read failed", "Test", 1), __PRETTY_FUNCTION__, __LINE__);
        }
        return CaptureDeviceImport::peek(packet, output);
    }
    std::atomic<bool> fail{false};
};

TEST_F(DecoderTest, AFailingImportCaptureThreadEndsInAStopOnTheStopPool)
{
    auto device = std::make_shared<FailingImportDevice>();
    make(CaptureMode::NETWORK, true, {}, device);
    _decoder->setupRealTime(50, 0, 0, 0, 0, "", false, false, "");
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    test::LogCapture log;
    device->fail = true;
    // The capture thread fails on its next read; the packets behind it are never taken, so a
    // stop that waited for the import buffer, or ran on the failing thread, would never end.
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::packetRecords(20, 8));
    EXPECT_TRUE(waitFor([&] { return _decoder->pcsStatus() == Decoder::stopped; }, std::chrono::seconds(90)));
    _decoder->waitForErrorStops();
    EXPECT_EQ(log.find("Packet import failed with error: ").size(), 1u);
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_FALSE(_decoder->isImporting());
    expectAllPagesHome();
}

/// A device that cannot be opened, as a missing interface would be.
class UnopenableDevice : public CaptureDevice {
public:
    UnopenableDevice() : CaptureDevice("unopenable", true) { setInterfaces({"eth9"}); }
    using CaptureDevice::open;
    void open(std::size_t, std::uint32_t, StringParams const&) override
    {
        ThrowException(Exception("The interface is gone", "Test", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    bool peek(PacketData&, PacketParseOutput&) override { return false; }
    bool pop() override { return false; }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<UnopenableDevice>(); }
};

TEST_F(DecoderTest, ACaptureThreadThatFailsWhileCaptureStartsEndsInAStop)
{
    make(CaptureMode::NETWORK, true, {}, nullptr, {std::make_shared<UnopenableDevice>()});
    _decoder->setupRealTime(50, 0, 0, 0, 0, "", false, false, "");
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        CaptureOptions options;
        options.adapters = "unopenable,eth9";
        // Whether the failure comes before or after the start returned, capture must not run on
        // without its thread.
        EXPECT_TRUE(_decoder->startPcs(options, _collections));
        EXPECT_TRUE(waitFor([&] { return _decoder->pcsStatus() == Decoder::stopped; }, std::chrono::seconds(90)));
        _decoder->waitForErrorStops();
        EXPECT_FALSE(_decoder->captureSystem().started());
        expectAllPagesHome();
    }
}

// ---------------------------------------------------------------------------
// Import

TEST_F(DecoderTest, PacketImportCountsPacketsAndNamesTheSourceFile)
{
    make();
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    EXPECT_TRUE(_decoder->isImporting());
    std::string data = test::controlRecord("sourcefile=/data/in.pcap", 8);
    data += test::packetRecords(1000, 8);
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS, data);
    EXPECT_EQ(_decoder->getImportedFilename(), "/data/in.pcap");
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(_decoder->getImportedFilename(), "");
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
    // The control packet travelled with its own capture: 1,001 packets came through.
    uint64_t received = 0, dropped = 0, kept = 0, filtered = 0, filteredBytes = 0, total = 0, header = 0, payload = 0,
             protobuf = 0;
    uint32_t avg = 0, queue = 0;
    _decoder->captureStats(received, dropped, kept, filtered, filteredBytes, avg, total, header, payload, protobuf,
                           queue);
    EXPECT_EQ(received, 1001u);
    expectAllPagesHome();
}

TEST_F(DecoderTest, ImportIntoARunningCaptureSkipsControlPacketsAndKeepsCapturing)
{
    make();
    CaptureOptions options = nullOptions();
    options.bufferSizeMb = 4;
    ASSERT_TRUE(_decoder->startPcs(options, _collections));
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::started);
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS,
                            test::controlRecord("sourcefile=b.pcap", 8) + test::packetRecords(10, 8));
    EXPECT_EQ(_decoder->getImportedFilename(), "b.pcap");
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::started);
    EXPECT_TRUE(waitFor([&] {
        uint64_t received = 0, dropped = 0, kept = 0, filtered = 0, filteredBytes = 0, total = 0, header = 0,
                 payload = 0, protobuf = 0;
        uint32_t avg = 0, queue = 0;
        _decoder->captureStats(received, dropped, kept, filtered, filteredBytes, avg, total, header, payload,
                               protobuf, queue);
        return received == 10;
    }));
    _decoder->stopPcs(false, false);
    expectAllPagesHome();
}

TEST_F(DecoderTest, ImportRefusalsAndBadBlocks)
{
    make();
    expectError([&] { _decoder->importStart(0, 2, CaptureOptions(), _collections, std::nullopt); },
                "The import format 2 was not recognized", "Decoder");
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    expectError([&] { _decoder->importStart(0, 0, CaptureOptions(), _collections, std::nullopt); },
                "Packet import is already executing", "");
    {
        test::LogCapture log;
        EXPECT_FALSE(_decoder->startPcs(nullOptions(), _collections));
        EXPECT_EQ(log.find("Capture cannot start, import is already running").size(), 1u);
        EXPECT_EQ(_decoder->pcsStatus(), Decoder::importing);
    }

    struct Case {
        char const* what;
        uint32_t version;
        uint32_t format;
        std::string data;
        char const* failure; // empty: nothing logged
    };
    std::string const good = test::packetRecords(1, 8);
    Case const cases[] = {
        {"empty data", 8, 0, "", ""},
        {"unknown format", 8, 2, good, "Packet import failed with error: The import format 2 was not recognized"},
        {"version too old", 4, 0, good, "Packet import failed with error: Packet database version 4 is incorrect."},
        {"version too new", 9, 0, good, "Packet import failed with error: Packet database version 9 is incorrect."},
        {"record cut short", 8, 0, good.substr(0, good.size() - 3), "Packet import failed with error: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        _decoder->importProcess(c.version, c.format, c.data);
        auto const failures = log.find("Packet import failed");
        if (*c.failure == '\0') {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].text.rfind(c.failure, 0), 0u) << failures[0].text;
        }
    }
    uint64_t count = 0;
    _decoder->importEnd(count);
    // The whole record of the cut block went in before the cut one.
    EXPECT_EQ(count, 0u);
    expectAllPagesHome();
}

TEST_F(DecoderTest, ACaptureBufferBelowOneMiBStillImports)
{
    make();
    // Its own capture: the import device gets a queue of 1 MiB all the same.
    CaptureOptions small;
    small.bufferSizeMb = 0;
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, small, _collections, std::nullopt);
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::packetRecords(20, 8));
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_EQ(count, 20u);

    // A running capture whose import device has no queue refuses the import instead of retrying
    // every packet for as long as capture runs.
    ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    expectError([&] { _decoder->importStart(0, Decoder::IMPORT_PACKETS, small, _collections, std::nullopt); },
                "Packet import cannot start, the capture buffer of the running capture is below 1 MB", "Decoder");
    EXPECT_FALSE(_decoder->isImporting());
    _decoder->stopPcs(false, false);
    expectAllPagesHome();
}

TEST_F(DecoderTest, OnePacketFormKeepsTheDeviceQueueAndCounts)
{
    make();
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    PacketData packet = test::frame(3);
    packet.setFlags(PacketData::FLAGS_CONTROL); // cleared on the copy: a plain packet
    for (int i = 0; i < 5; ++i) {
        _decoder->importProcess(packet);
    }
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_EQ(count, 5u);
    expectAllPagesHome();
}

TEST_F(DecoderTest, FiftyCaptureAndImportCyclesReturnEveryPage)
{
    make();
    uint32_t const stageThreads = _decoder->captureSystem().threads();
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
        _decoder->stopPcs(false, cycle % 2 == 0);
        ASSERT_EQ(_decoder->pcsStatus(), Decoder::stopped);

        _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
        _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::packetRecords(40, 8));
        uint64_t count = 0;
        _decoder->importEnd(count);
        ASSERT_EQ(count, 40u);
        ASSERT_EQ(_decoder->pcsStatus(), Decoder::stopped);
        EXPECT_EQ(_decoder->captureSystem().threads(), stageThreads);
        EXPECT_EQ(_decoder->captureSystem().getCaptureWorkers().size(), 0u);
        expectAllPagesHome();
        if (HasFailure()) {
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Set-up, shut-down and settings

TEST_F(DecoderTest, StreamQueuesAreATenthOfTheSessionPool)
{
    struct Case {
        uint32_t sessionPages;
        uint32_t slots;
    };
    for (Case const c : {Case{1000, 100}, Case{5, 0}, Case{1009, 100}}) {
        make(CaptureMode::NETWORK, true, {2, 32, 4, c.sessionPages, 4});
        SessionStreamWork& stream = *_decoder->getPipelineWorker<SessionStreamWork>();
        EXPECT_EQ(stream.streamQueue()->capacity(), c.slots) << c.sessionPages;
        EXPECT_EQ(stream.alertQueue()->capacity(), c.slots) << c.sessionPages;
    }
}

TEST_F(DecoderTest, DeinitStopsARunningCaptureAndAnImport)
{
    for (bool import : {false, true}) {
        SCOPED_TRACE(import);
        make();
        if (import) {
            _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
            _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::packetRecords(50, 8));
        } else {
            ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
        }
        _decoder->deinit();
        EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);
        expectAllPagesHome();
    }
}

TEST_F(DecoderTest, CombinedSettingsAndStatistics)
{
    make();
    std::string message;
    _decoder->reloadFeeds(message);
    EXPECT_EQ(message, "All feeds flagged to be reloaded.");

    // The import device is installed, the null device is not, and an unknown name is not either.
    EXPECT_TRUE(_decoder->getDeviceStatus(CaptureDeviceImport::IMPORT_NAME));
    EXPECT_FALSE(_decoder->getDeviceStatus("null_device"));
    EXPECT_FALSE(_decoder->getDeviceStatus("no such device"));

    EXPECT_TRUE(_decoder->isValidLibpcapFilter("tcp port 80"));
    {
        test::LogCapture log;
        EXPECT_FALSE(_decoder->isValidLibpcapFilter("tcp port eighty"));
    }

    // A stopped decoder answers a statistics request at once.
    int calls = 0;
    std::string text;
    _decoder->dumpCorrelationStats(std::make_shared<std::function<void(std::string const&)>>(
        [&](std::string const& t) {
            ++calls;
            text = t;
        }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "No correlation stats are available because the decoder is not active.");
}

} // namespace
} // namespace zt
