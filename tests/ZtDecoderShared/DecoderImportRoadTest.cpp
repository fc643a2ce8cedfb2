// A pcap file imported through the decoder's import device travels the whole road: capture,
// assembler, parse, correlate and the storage stages, to a sink at the end of each pool that
// counts what arrives.

#include "support/DecoderFixture.h"

#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/DecoderPacketExportWork.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/ProcessHosting/ExternalProcessWork.h"
#include "ZtUtils/Threads/MemPage.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <pcap/pcap.h>

#include <atomic>
#include <cstdlib>

namespace zt {
namespace {

constexpr char const* WRITE_PCAP = R"(
import random, sys
import logging
logging.getLogger('scapy.runtime').setLevel(logging.ERROR)
from scapy.all import Ether, Dot1Q, IP, IPv6, TCP, UDP, Raw, wrpcap
random.seed(7)
def E():
    return Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02')
frames = []
for i in range(300):
    payload = Raw(bytes(random.randrange(256) for _ in range(random.randrange(0, 1200))))
    kind = i % 4
    if kind == 0:
        f = E()/IP(src='10.0.0.1', dst='10.0.0.2')/TCP(sport=1000 + i, dport=80)/payload
    elif kind == 1:
        f = E()/IP(src='10.0.1.1', dst='10.0.1.2')/UDP(sport=2000 + i, dport=53)/payload
    elif kind == 2:
        f = E()/Dot1Q(vlan=5)/IP(src='10.0.2.1', dst='10.0.2.2')/TCP(sport=3000, dport=443)/payload
    else:
        f = E()/IPv6(src='fd00::1', dst='fd00::2')/UDP(sport=4000, dport=5000 + i)/payload
    f.time = 1700000000 + i
    frames.append(f)
wrpcap(sys.argv[1], frames)
)";

/// Counts what reaches the end of a pool and hands it back to the pool's first pipeline.
class Sink : public PcsWork {
public:
    explicit Sink(uint32_t pool) : PcsWork(pool, NO_PIPELINE, false, "Test Sink"), _pool(pool) {}

    uint32_t work(MemPage* page) override
    {
        if (_pool == PCS::PACKET_POOL) {
            for (uint32_t i = 0; i < page->size(); ++i) {
                PacketData const* packet = page->read<PacketData>(i);
                ++packets;
                bytes += packet->getDataSize();
            }
        } else if (SessionHeader const* header = page->header<SessionHeader>(); header->pageNumber == 1) {
            packets += header->session.packetCount;
            bytes += header->session.dataSize;
            ++sessions;
        }
        return getNextPipeline();
    }
    void doInit(StateManager* /*state*/) override {}

    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> sessions{0};

private:
    uint32_t _pool;
};

class DecoderImportRoadTest : public test::DecoderFixture {
protected:
    /// Puts a sink behind the last stage of each pool, on a pipeline of its own.
    void addSinks()
    {
        PacketCaptureSystem& pcs = _decoder->captureSystem();
        PipelinePoolManager& m = pcs.getPoolManager();
        uint32_t const packetSink = m.addPipeline(PCS::PACKET_POOL, "sink", "", 0);
        pcs.getPacketExportWork().setNextPipeline(packetSink);
        _packetSink.setPipelines(packetSink, PCS::PACKET_CAPTURE);
        uint32_t const sessionSink = m.addPipeline(PCS::SESSION_POOL, "sink", "", 0);
        pcs.getProcessReadWork().setNextPipeline(sessionSink);
        _sessionSink.setPipelines(sessionSink, PCS::SESSION_EMPTY);
        m.createThread(_packetSink, -1, false, false)->setSleepTime(1);
        m.createThread(_sessionSink, -1, false, false)->setSleepTime(1);
    }

    Sink _packetSink{PCS::PACKET_POOL};
    Sink _sessionSink{PCS::SESSION_POOL};
};

TEST_F(DecoderImportRoadTest, EveryPacketOfAPcapReachesTheEndOfBothPools)
{
    if (std::system("/usr/bin/python3 -c 'import scapy' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-scapy is not installed";
    }
    test::TempDir dir;
    std::string const pcapFile = dir.file("road.pcap");
    {
        std::FILE* script = std::fopen(dir.file("write.py").c_str(), "w");
        ASSERT_NE(script, nullptr);
        std::fputs(WRITE_PCAP, script);
        std::fclose(script);
    }
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir.file("write.py") + "' '" + pcapFile + "'").c_str()), 0);

    // The file as libpcap reads it, as import records: the control packet naming the file first.
    std::vector<PacketData> packets(1);
    PacketData::createZtPacket(packets[0], "sourcefile=road.pcap", true, 0);
    uint64_t fileBytes = 0;
    {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* const pcap = pcap_open_offline(pcapFile.c_str(), error);
        ASSERT_NE(pcap, nullptr) << error;
        pcap_pkthdr* header = nullptr;
        u_char const* data = nullptr;
        while (pcap_next_ex(pcap, &header, &data) == 1) {
            PacketData& packet = packets.emplace_back();
            packet.setData(data, header->caplen, true);
            packet.setMedium(PacketData::MEDIUM_ETHERNET);
            packet.setTimestamp(uint32_t(header->ts.tv_sec), uint32_t(header->ts.tv_usec));
            fileBytes += header->caplen;
        }
        pcap_close(pcap);
    }
    uint64_t const filePackets = packets.size() - 1;
    ASSERT_EQ(filePackets, 300u);

    make();
    // A first run allocates the pools and chains the stages; the sinks go in behind them.
    ASSERT_TRUE(_decoder->startPcs(nullOptions(), _collections));
    _decoder->stopPcs(false, false);
    addSinks();

    test::LogCapture log;
    _decoder->importStart(0, Decoder::IMPORT_PACKETS, importOptions(), _collections, std::nullopt);
    // In blocks, as a client channel delivers them.
    std::vector<PacketData> first(packets.begin(), packets.begin() + 150);
    std::vector<PacketData> second(packets.begin() + 150, packets.end());
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::records(first, 8));
    _decoder->importProcess(8, Decoder::IMPORT_PACKETS, test::records(second, 8));
    EXPECT_EQ(_decoder->getImportedFilename(), "road.pcap");

    // The end of the import drains the pipeline: the page the capture stage was still filling
    // goes on, and every stage hands on what it holds before it stops.
    uint64_t count = 0;
    _decoder->importEnd(count);
    EXPECT_EQ(count, filePackets);
    EXPECT_EQ(_decoder->pcsStatus(), Decoder::stopped);

    // The control packet travels as a session of its own: the sinks see the file plus that one.
    uint64_t const controlBytes = packets[0].getDataSize();
    EXPECT_EQ(_packetSink.packets, filePackets + 1);
    EXPECT_EQ(_packetSink.bytes, fileBytes + controlBytes);
    // The assembler makes one session a conversation: 75 TCP client ports, 75 UDP source ports,
    // one VLAN TCP conversation, 75 IPv6 destination ports, and the control packet. A session
    // is posted when the page of its first packet leaves the assembler, so a long conversation's
    // record counts only the packets it had by then.
    EXPECT_EQ(_sessionSink.sessions, 75u + 75u + 1u + 75u + 1u);
    EXPECT_LE(_sessionSink.packets, filePackets + 1);
    EXPECT_GE(_sessionSink.packets, _sessionSink.sessions.load());
    EXPECT_LE(_sessionSink.bytes, fileBytes + controlBytes);
    for (auto const& e : log.entries()) {
        EXPECT_LT(e.level, LogLevel::Warning) << e.module << ": " << e.text;
    }
    expectAllPagesHome();
}

} // namespace
} // namespace zt
