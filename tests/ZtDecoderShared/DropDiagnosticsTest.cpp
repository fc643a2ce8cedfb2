#include "ZtDecoderShared/PacketCaptureSystem.h"

#include "ZtDecoderShared/CaptureDevices/CaptureDeviceImport.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceNull.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "../support/LogCapture.h"
#include "ZtUtils/Threads/MemPages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt {
namespace {

/// A capture system with its pools allocated (one assembler) and every page at home; the test
/// moves pages into the pipelines it wants filled.
class DropDiagnosticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { MemPages::setEnableHugePages(false); }

    void make(bool allocate = true)
    {
        std::vector<CaptureDevicePtr> devices{std::make_shared<CaptureDeviceImport>(),
                                              std::make_shared<CaptureDeviceNull>()};
        _system = std::make_unique<PacketCaptureSystem>(std::make_unique<CaptureWorkers>(devices),
                                                        CaptureMode::NETWORK, "");
        _system->init(1, 100, 4, 1000, 4);
        if (allocate) {
            _system->getCaptureWorkers().setAdapters("null_device,Null Capture", PCS::SINGLE_ASSEMBLER, {});
            _system->allocate(1);
        }
    }
    /// Moves `pages` pages of a pool from pipeline 0 to `pipeline`.
    void fill(uint32_t pool, uint32_t pipeline, uint32_t pages)
    {
        PipelinePoolManager& m = _system->getPoolManager();
        for (uint32_t i = 0; i < pages; ++i) {
            MemPage* page = m.getPage(pool, 0);
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(m.put(pool, pipeline, page));
        }
    }
    /// The packet pool's capture pipeline keeps `free` of its 100 pages; the rest wait in "sort",
    /// which is never named.
    void packetFree(uint32_t free) { fill(PCS::PACKET_POOL, PCS::PACKET_SORT, 100 - free); }

    /// The warnings that name a pipeline, and the status line.
    struct Diagnosis {
        std::vector<std::string> named;
        std::vector<test::LogCapture::Entry> status;
    };
    static Diagnosis read(test::LogCapture const& log)
    {
        Diagnosis d;
        for (auto const& e : log.find("Packet drops encountered, ")) {
            EXPECT_EQ(e.level, LogLevel::Warning);
            EXPECT_EQ(e.module, "Packet");
            d.named.push_back(e.text);
        }
        for (auto const& e : log.entries()) {
            if (e.text.rfind("PCS status: ", 0) == 0 || e.text.rfind("Packet drops encountered: ", 0) == 0) {
                d.status.push_back(e);
            }
        }
        return d;
    }

    std::unique_ptr<PacketCaptureSystem> _system;
};

TEST_F(DropDiagnosticsTest, NamesTheFirstPipelineAboveItsShare)
{
    struct Case {
        char const* what;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> fills; // pool, pipeline, pages
        uint32_t packetFree;
        char const* named; // empty: none
        LogLevel statusLevel;
    };
    // clang-format off
    Case const cases[] = {
        {"6 % of the packet pages free", {}, 6,
         "Packet drops encountered, decoder_packet capture (6/100): check capture configuration, packet sizes and rates",
         LogLevel::Debug},
        {"exactly 5 % free does not fire", {}, 5, "", LogLevel::Warning},
        {"packet write above 90 %", {{0, 2, 91}}, 0,
         "Packet drops encountered, decoder_packet write (91/100): check packet database configuration, iostats, "
         "packet and content calls", LogLevel::Debug},
        {"packet write at 90 % does not fire", {{0, 2, 90}}, 0, "", LogLevel::Warning},
        {"packet export above 90 %", {{0, 4, 95}}, 0,
         "Packet drops encountered, decoder_packet export (95/100): check packet export configuration", LogLevel::Debug},
        {"session assembled above 45 %", {{1, 1, 460}}, 0,
         "Packet drops encountered, decoder_session assembled (460/1000): check parse content (parsers, feeds, app "
         "rules)", LogLevel::Debug},
        {"session write holds 95 %", {{1, 7, 950}}, 0,
         "Packet drops encountered, decoder_session write (950/1000): check session & meta database configuration, "
         "iostats and sdk activity", LogLevel::Debug},
        {"a session pipeline without hint", {{1, 3, 910}}, 0,
         "Packet drops encountered, decoder_session id (910/1000): ", LogLevel::Debug},
        {"only the assembler's input above 90 %", {{0, 5, 91}}, 0,
         "Packet drops encountered, decoder_packet assem_0 (91/100): check session pool status log, line and session "
         "rates", LogLevel::Warning},
        {"the first check wins", {{1, 7, 950}, {0, 5, 91}}, 9,
         "Packet drops encountered, decoder_packet capture (9/100): check capture configuration, packet sizes and rates",
         LogLevel::Debug},
        {"nothing above its threshold", {{1, 1, 450}, {1, 7, 500}}, 0, "", LogLevel::Warning},
    };
    // clang-format on
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        make();
        for (auto const& [pool, pipeline, pages] : c.fills) {
            fill(pool, pipeline, pages);
        }
        packetFree(c.packetFree + [&] {
            uint32_t packetPages = 0;
            for (auto const& [pool, pipeline, pages] : c.fills) {
                packetPages += pool == PCS::PACKET_POOL ? pages : 0;
            }
            return packetPages;
        }());
        test::LogCapture log;
        _system->logDropDiagnostics();
        Diagnosis const d = read(log);
        if (*c.named == '\0') {
            EXPECT_TRUE(d.named.empty()) << d.named.front();
        } else {
            ASSERT_EQ(d.named.size(), 1u);
            EXPECT_EQ(d.named[0], c.named);
        }
        ASSERT_EQ(d.status.size(), 1u);
        EXPECT_EQ(d.status[0].level, c.statusLevel);
        EXPECT_EQ(d.status[0].text.rfind(c.statusLevel == LogLevel::Warning ? "Packet drops encountered: "
                                                                                : "PCS status: ",
                                            0),
                  0u);
        _system.reset();
    }
}

TEST_F(DropDiagnosticsTest, StatusLineListsEveryPipelineOfBothPools)
{
    make();
    fill(PCS::PACKET_POOL, PCS::PACKET_SORT, 90);
    fill(PCS::SESSION_POOL, PCS::SESSION_WRITE, 7);
    fill(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, 3);
    test::LogCapture log;
    _system->logDropDiagnostics();
    Diagnosis const d = read(log);
    ASSERT_EQ(d.status.size(), 1u);
    // One assembler: six packet pipelines and thirteen session pipelines.
    EXPECT_EQ(d.status[0].text, "PCS status: packet pools 10/90/0/0/0/0; session pools 990/0/0/0/0/0/0/7/0/0/0/0/3");
    EXPECT_EQ(PrintPipelineSizes({1, 22}, {333}, LogLevel::Warning),
              "Packet drops encountered: packet pools 1/22; session pools 333");
}

TEST_F(DropDiagnosticsTest, NothingWhileThePoolsDoNotExist)
{
    make(false);
    test::LogCapture log;
    _system->logDropDiagnostics();
    _system->whyAmIDropping(120000);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(DropDiagnosticsTest, AtMostOneDiagnosisAMinute)
{
    make();
    auto diagnoses = [&](uint32_t tick) {
        test::LogCapture log;
        _system->whyAmIDropping(tick);
        return read(log).status.size();
    };
    struct Step {
        uint32_t tick;
        std::size_t diagnoses;
    };
    Step const steps[] = {
        {59999, 0},       // the first minute of the tick count
        {60000, 1},       // a minute after tick 0
        {90000, 0},       // 30 seconds later
        {119999, 0},      // just short of a minute
        {120000, 1},      // a minute after the last diagnosis
        {4294967000u, 1}, // long after
        {64000, 1},       // the tick count wrapped: more than a minute has passed
        {64001, 0},
    };
    for (Step const& s : steps) {
        EXPECT_EQ(diagnoses(s.tick), s.diagnoses) << s.tick;
    }
}

} // namespace
} // namespace zt
