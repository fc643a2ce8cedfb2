// The capture stage with its decoder over a pcap held in memory (packets per second), beside a
// bare libpcap loop that reads the same file and runs the same decoder on every frame. The ratio
// is what the stage's page handling, copying, counting and rule checks cost on top of reading
// and decoding.

#include "BenchRatio.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/PacketCaptureWork.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zt;

void put16(std::string& out, std::size_t at, std::uint16_t v)
{
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}

// Ethernet + IPv4 + TCP or UDP with `payload` bytes.
std::string frame(bool tcp, std::uint16_t port, std::size_t payload, std::uint32_t host)
{
    std::size_t const transport = tcp ? 20 : 8;
    std::string f(14 + 20 + transport + payload, '\0');
    put16(f, 12, 0x0800);
    f[14] = 0x45;
    put16(f, 16, std::uint16_t(20 + transport + payload));
    f[22] = 64;
    f[23] = char(tcp ? 6 : 17);
    f[26] = 10;
    f[29] = char(host);
    f[30] = 10;
    f[33] = 1;
    put16(f, 34, std::uint16_t(1024 + host));
    put16(f, 36, port);
    if (tcp) {
        f[46] = 0x50;
        f[47] = 0x18;
    } else {
        put16(f, 38, std::uint16_t(8 + payload));
    }
    return f;
}

// A classic pcap file: little-endian, microseconds, Ethernet.
std::string makePcap(std::size_t frames)
{
    auto le32 = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<char const*>(&v), 4); };
    std::string file;
    le32(file, 0xA1B2C3D4);
    le32(file, 0x00040002);
    le32(file, 0);
    le32(file, 0);
    le32(file, 65535);
    le32(file, 1);
    std::mt19937 random(7);
    std::uint16_t const ports[] = {80, 443, 53, 25, 8080};
    for (std::size_t i = 0; i < frames; ++i) {
        // Mostly small frames with a tail of full-size ones, as on a typical link.
        std::size_t const payload = random() % 4 == 0 ? 1400 : random() % 200;
        std::string const f = frame(random() % 3 != 0, ports[random() % 5], payload, std::uint32_t(random() % 250));
        le32(file, std::uint32_t(1700000000 + i / 1000));
        le32(file, std::uint32_t(i % 1000) * 1000);
        le32(file, std::uint32_t(f.size()));
        le32(file, std::uint32_t(f.size()));
        file += f;
    }
    return file;
}

std::string const& pcapFile()
{
    static std::string const file = makePcap(20000);
    return file;
}

// Reads the in-memory file through libpcap.
class MemoryPcap {
public:
    MemoryPcap()
    {
        std::string const& file = pcapFile();
        _stream = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
        char error[PCAP_ERRBUF_SIZE];
        _pcap = pcap_fopen_offline(_stream, error);
        if (_pcap == nullptr) {
            std::fclose(_stream);
            throw std::runtime_error(error);
        }
    }
    ~MemoryPcap() { pcap_close(_pcap); } // closes the stream too
    MemoryPcap(MemoryPcap const&) = delete;
    MemoryPcap& operator=(MemoryPcap const&) = delete;

    bool next(pcap_pkthdr*& header, std::uint8_t const*& data)
    {
        return pcap_next_ex(_pcap, &header, reinterpret_cast<u_char const**>(&data)) == 1;
    }

private:
    FILE* _stream = nullptr;
    pcap_t* _pcap = nullptr;
};

// A capture device over the in-memory file: peek reads the next record once, pop releases it.
class PcapMemoryDevice : public CaptureDevice {
public:
    PcapMemoryDevice() : CaptureDevice("bench_pcap", false) { setInterfaces({"memory"}); }
    using CaptureDevice::open;
    void open(std::size_t, std::uint32_t, StringParams const&) override
    {
        _pcap = std::make_unique<MemoryPcap>();
        _pending = false;
        _ended = false;
    }
    bool peek(PacketData& packet, PacketParseOutput&) override
    {
        if (!_pending) {
            if (_ended || !_pcap->next(_header, _data)) {
                _ended = true;
                return false;
            }
            _pending = true;
        }
        packet.setDataRef(_data, _header->caplen, _header->caplen < _header->len);
        packet.setMedium(PacketData::MEDIUM_ETHERNET);
        packet.setTimestamp(std::uint32_t(_header->ts.tv_sec), std::uint32_t(_header->ts.tv_usec));
        return true;
    }
    bool pop() override
    {
        _pending = false;
        return true;
    }
    void close() override { _pcap.reset(); }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<PcapMemoryDevice>(); }
    bool ended() const { return _ended; }

private:
    std::unique_ptr<MemoryPcap> _pcap;
    pcap_pkthdr* _header = nullptr;
    std::uint8_t const* _data = nullptr;
    bool _pending = false;
    bool _ended = false;
};

std::size_t referenceLoop(PacketDecoder& decoder)
{
    MemoryPcap pcap;
    pcap_pkthdr* header = nullptr;
    std::uint8_t const* data = nullptr;
    std::size_t packets = 0;
    PacketData packet;
    PacketParseOutput output;
    while (pcap.next(header, data)) {
        packet.page_reset();
        packet.setDataRef(data, header->caplen, header->caplen < header->len);
        packet.setMedium(PacketData::MEDIUM_ETHERNET);
        packet.setTimestamp(std::uint32_t(header->ts.tv_sec), std::uint32_t(header->ts.tv_usec));
        output.clear();
        benchmark::DoNotOptimize(decoder.parse(&packet, &output, nullptr));
        ++packets;
    }
    return packets;
}

void BM_CaptureStage(benchmark::State& state)
{
    std::vector<std::string> const rules =
        state.range(0) ? std::vector<std::string>{"name=web rule=\"tcp.dstport = 80\" keep alert",
                                                  "name=dns rule=\"udp.dstport = 53\" filter"}
                       : std::vector<std::string>{};
    auto device = std::make_shared<PcapMemoryDevice>();
    PacketCaptureWork work(PCS::PACKET_ASSEM_0);
    PipelinePoolManager manager;
    MemPages::Config::Flags flags;
    flags.alignment = 8;
    flags.flag16 = true;
    manager.addVarSizedPool(16, 256 * 1024, flags, MemPages::HeapPages, "decoder_packet", sizeof(PacketPageHeader),
                            false, false);
    for (auto const& def : PCS::PACKET_PIPELINES) {
        manager.addPipeline(PCS::PACKET_POOL, def.name, def.hint, 0);
    }
    manager.addPipeline(PCS::PACKET_POOL, "assem_0", "", 0);
    manager.reset();
    work.select(InterfaceInfo(1, 1, "bench_pcap", "memory", device), device);
    manager.createThread(work, -1, true, false);
    work.setNetRules(rules);
    PacketDecoder decoder(1);

    bench::RatioTimer timer(bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            work.start();
            work.sync();
            std::uint64_t pages = 0;
            while (true) {
                std::uint32_t const result = work.work(nullptr);
                // Stand-in for the rest of the pipeline: pairs go straight back to capture.
                for (std::uint32_t p = 0; p < 2 && manager.size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0) > 0; ++p) {
                    manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE,
                                manager.get(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0, 0, 0));
                }
                ++pages;
                if (result == WorkUnit::NOTHING_DONE && device->ended()) {
                    break;
                }
            }
            work.sync();
            work.stop();
            std::uint64_t received = 0, dropped = 0, kept = 0, filtered = 0, filteredBytes = 0, total = 0,
                          header = 0, payload = 0, protobuf = 0;
            std::uint32_t average = 0, free = 0;
            work.stats(received, dropped, kept, filtered, filteredBytes, average, total, header, payload, protobuf,
                       free);
            benchmark::DoNotOptimize(pages);
            return received;
        });
        timer.reference(state, [&] { return referenceLoop(decoder); });
    }
    timer.report(state, "packets_per_s");
}

BENCHMARK(BM_CaptureStage)->Arg(0)->Arg(1)->ArgName("rules")->Unit(benchmark::kMillisecond);

} // namespace
