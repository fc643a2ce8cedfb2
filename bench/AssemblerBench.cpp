// Session assembly (packets per second): an assembler takes pages of TCP packets of many
// conversations, in both directions and shuffled, links each packet into the session of its
// direction-independent key, posts the sessions and releases the pages; the parse threads are
// stood in for by handing every posted session straight back. Beside it, the plain reference
// of the same lookup: a std::unordered_map from the direction-independent 5-tuple to a flow
// record that counts the packet and links it to the flow's last packet, over the same packets.
// The ratio is what the assembler's paging, time-out list, posting and release cost on top of
// the bare flow lookup.

#include "BenchRatio.h"

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/Assembler.h"
#include "ZtUtils/Threads/MemPages.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace zt;

constexpr uint32_t PACKETS_PER_PAGE = 100;
constexpr uint32_t PAGES = 48;
constexpr uint32_t RING_PAGES = 16;
constexpr uint16_t PAYLOAD = 40;

struct Packet {
    uint32_t src, dst;
    uint16_t srcPort, dstPort;
};

std::vector<Packet> makePackets(uint32_t flows)
{
    std::mt19937 random(7);
    std::vector<Packet> packets;
    packets.reserve(PAGES * PACKETS_PER_PAGE);
    for (uint32_t i = 0; i < PAGES * PACKETS_PER_PAGE; ++i) {
        uint32_t const flow = random() % flows;
        Packet p{0x0A000000 + flow, 0x0A800001, uint16_t(1024 + flow % 50000), 443};
        if (random() % 2) {
            std::swap(p.src, p.dst);
            std::swap(p.srcPort, p.dstPort);
        }
        packets.push_back(p);
    }
    return packets;
}

class Fixture {
public:
    Fixture()
    {
        MemPages::Config::Flags align8;
        align8.alignment = 8;
        manager.addVarSizedPool(2 * PAGES + 8, 32768, align8, MemPages::HeapPages, "decoder_packet",
                                sizeof(PacketPageHeader), false, false);
        for (PCS::PipelineDef const& def : PCS::PACKET_PIPELINES) {
            manager.addPipeline(PCS::PACKET_POOL, def.name, "", 0);
        }
        manager.addVarSizedPool(8192, 2048, align8, MemPages::HeapPages, "decoder_session", sizeof(SessionHeader),
                                false, false);
        for (PCS::PipelineDef const& def : PCS::SESSION_PIPELINES) {
            manager.addPipeline(PCS::SESSION_POOL, def.name, "", 0);
        }
        manager.addPipeline(PCS::PACKET_POOL, PCS::assemblerPipelineName(0), "", 0);
        manager.addPipeline(PCS::SESSION_POOL, PCS::sessionExportPipelineName(0), "", 0);
        manager.reset();
        shared._maxPacketsPerPage = PACKETS_PER_PAGE;
        shared._packetIdCounter = 1;
        assembler = std::make_unique<Assembler>(shared, 0);
        assembler->setPoolManager(&manager);
        assembler->allocate(RING_PAGES, 20000);
        assembler->setTimeout(0, 0);
        assembler->setSessionSize(0, 0);
        assembler->start();
    }

    /// The page pairs of all packets, queued for the assembler.
    void queue(std::vector<Packet> const& packets)
    {
        static std::vector<uint8_t> const bytes(2048, 0);
        for (uint32_t first = 0; first < packets.size(); first += PACKETS_PER_PAGE) {
            MemPage* page = manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
            MemPage* output = manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
            page->clear();
            output->clear();
            page->header<PacketPageHeader>()->clear();
            output->header<PacketPageHeader>()->clear();
            auto* outputs = output->next<PacketParseOutput>(PACKETS_PER_PAGE * sizeof(PacketParseOutput)).first;
            for (uint32_t i = 0; i < PACKETS_PER_PAGE; ++i) {
                Packet const& p = packets[first + i];
                auto [place, room] = page->next<PacketData>(sizeof(PacketData));
                auto* packet = new (place) PacketData();
                packet->setDataRef(bytes.data(), 40 + PAYLOAD, false);
                packet->setPayloadOffsetAndSize(40);
                packet->setTimestamp(1000, 0);
                packet->setMedium(PacketData::MEDIUM_ETHERNET);
                packet->setActions(0x65);
                packet->setPage(page);
                auto* out = new (&outputs[i]) PacketParseOutput();
                out->flags = PacketParseOutput::FLAG_TCP | 0x10;
                out->key.setFlags(StreamTuple::IPV4);
                out->key.setTransport(6);
                out->key.setIp(p.src, p.dst);
                out->key.setPort(p.srcPort, p.dstPort);
                packet->setData(room);
                page->commit(packet, uint32_t(sizeof(PacketData)) + packet->getDataSize());
                output->header<PacketPageHeader>()->addRef();
            }
            output->commit(outputs, PACKETS_PER_PAGE * sizeof(PacketParseOutput));
            MemPage* pair[] = {page, output};
            manager.put(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0, pair, pair + 2);
        }
    }

    /// The parse threads stood in for: every posted session back at once, without meta.
    void parse()
    {
        while (MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0)) {
            page->header<SessionHeader>()->session.setDiscarded(true);
            manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, page);
        }
    }

    /// Everything queued taken in, posted, taken back and released; returns the packets.
    uint64_t assemble()
    {
        while (manager.size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0) > 0) {
            assembler->finalizeParsing();
            assembler->work();
            assembler->addPackets();
            parse();
        }
        while (!assembler->flushStep()) {
            parse();
        }
        assembler->flush();
        return PAGES * PACKETS_PER_PAGE;
    }

    /// Pages and sessions that went on, back where the next round takes them from.
    void recycle()
    {
        for (uint32_t pipeline : {uint32_t(PCS::PACKET_SORT)}) {
            while (MemPage* page = manager.get(PCS::PACKET_POOL, pipeline, 0, 0)) {
                manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page);
            }
        }
        while (MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_SORT, 0, 0)) {
            manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page);
        }
    }

    PipelinePoolManager manager;
    AssemblerSharedState shared;
    std::unique_ptr<Assembler> assembler;
};

struct FlowKey {
    uint64_t a, b;
    uint32_t proto;
    bool operator==(FlowKey const& o) const { return a == o.a && b == o.b && proto == o.proto; }
};
struct FlowKeyHash {
    std::size_t operator()(FlowKey const& k) const
    {
        return std::hash<uint64_t>()(k.a * 0x9E3779B97F4A7C15ULL ^ k.b) ^ k.proto;
    }
};
struct Flow {
    uint32_t packets = 0;
    uint64_t bytes = 0;
    Packet const* last = nullptr;
};

uint64_t referenceFlows(std::vector<Packet> const& packets, std::vector<Packet const*>& previous)
{
    std::unordered_map<FlowKey, Flow, FlowKeyHash> flows;
    flows.reserve(20000);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Packet const& p = packets[i];
        uint64_t const x = (uint64_t(p.src) << 16) | p.srcPort;
        uint64_t const y = (uint64_t(p.dst) << 16) | p.dstPort;
        Flow& flow = flows[FlowKey{std::min(x, y), std::max(x, y), 6}];
        ++flow.packets;
        flow.bytes += 40 + PAYLOAD;
        previous[i] = flow.last;
        flow.last = &p;
    }
    benchmark::DoNotOptimize(flows.size());
    return packets.size();
}

void BM_SessionAssembly(benchmark::State& state)
{
    uint32_t const flows = uint32_t(state.range(0));
    std::vector<Packet> const packets = makePackets(flows);
    std::vector<Packet const*> previous(packets.size());
    Fixture fixture;
    bench::RatioTimer timer(bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.queue(packets);
        state.ResumeTiming();
        timer.project([&] { return fixture.assemble(); });
        state.PauseTiming();
        fixture.recycle();
        state.ResumeTiming();
        timer.reference(state, [&] { return referenceFlows(packets, previous); });
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(packets.size()));
    timer.report(state, "packets_per_s");
}

BENCHMARK(BM_SessionAssembly)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
