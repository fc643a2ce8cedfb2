// The packet decoder over a capture file held in memory: libpcap reads the records and the decoder
// decodes each frame, beside the same libpcap read with a bare Ethernet / IP / port parse of the
// same frames. Reports packets per second of both and their ratio.

#include "BenchRatio.h"

#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Packet/PacketParser.h"
#include "ZtData/Records/PacketData.h"

#include <pcap/pcap.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v);
}

void putLE32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> (8 * i)));
}

Bytes ethernet(Bytes const& shim, uint16_t type)
{
    Bytes b{0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    b.insert(b.end(), shim.begin(), shim.end());
    put16(b, type);
    return b;
}

Bytes ipv4(uint8_t protocol, uint32_t payloadSize, uint32_t n)
{
    Bytes b{0x45, 0};
    put16(b, 20 + payloadSize);
    put32(b, 0x40000000);
    b.push_back(64);
    b.push_back(protocol);
    put16(b, 0);
    put32(b, 0x0A000000 | (n & 0xFFFF));
    put32(b, 0xC0A80001);
    return b;
}

Bytes ipv6(uint8_t next, uint32_t payloadSize)
{
    Bytes b{0x60, 0, 0, 0};
    put16(b, payloadSize);
    b.push_back(next);
    b.push_back(64);
    for (int i = 0; i < 2; ++i) {
        put32(b, 0x20010DB8);
        put32(b, 0);
        put32(b, 0);
        put32(b, 1 + i);
    }
    return b;
}

Bytes transport(uint8_t protocol, uint32_t n, uint32_t payload)
{
    Bytes b;
    put16(b, 1024 + (n % 50000));
    put16(b, protocol == 6 ? 443 : 53);
    if (protocol == 6) {
        put32(b, n);
        put32(b, 0);
        b.push_back(0x50);
        b.push_back(0x18);
        put16(b, 512);
        put32(b, 0);
    } else {
        put16(b, 8 + payload);
        put16(b, 0);
    }
    b.insert(b.end(), payload, 0x61);
    return b;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A mix of common frames: IPv4 TCP and UDP, a VLAN tag, IPv6 and VXLAN, in a pcap file image.
std::string captureImage(uint32_t packets)
{
    std::string file;
    for (uint32_t v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 1u})
        putLE32(file, v);
    for (uint32_t n = 0; n < packets; ++n) {
        Bytes frame;
        switch (n % 5) {
        case 0:
        case 1: {
            Bytes const t = transport(6, n, 400);
            frame = join({ethernet({}, 0x0800), ipv4(6, uint32_t(t.size()), n), t});
            break;
        }
        case 2: {
            Bytes const t = transport(17, n, 120);
            frame = join({ethernet({0x81, 0x00, 0x00, 0x0A}, 0x0800), ipv4(17, uint32_t(t.size()), n), t});
            break;
        }
        case 3: {
            Bytes const t = transport(6, n, 200);
            frame = join({ethernet({}, 0x86DD), ipv6(6, uint32_t(t.size())), t});
            break;
        }
        default: {
            Bytes const t = transport(6, n, 300);
            Bytes const inner = join({ethernet({}, 0x0800), ipv4(6, uint32_t(t.size()), n), t});
            Bytes vx{0x08, 0, 0, 0, 0, 0, 42, 0};
            Bytes udp;
            put16(udp, 50000);
            put16(udp, 4789);
            put16(udp, uint32_t(8 + vx.size() + inner.size()));
            put16(udp, 0);
            Bytes const outer = join({udp, vx, inner});
            frame = join({ethernet({}, 0x0800), ipv4(17, uint32_t(outer.size()), n), outer});
        }
        }
        for (uint32_t v : {1700000000u + n, 0u, uint32_t(frame.size()), uint32_t(frame.size())})
            putLE32(file, v);
        file.append(frame.begin(), frame.end());
    }
    return file;
}

// Reads every record of the image through libpcap and hands it to `each`; the packets read.
template <class Each>
uint64_t readAll(std::string& image, Each&& each)
{
    FILE* stream = fmemopen(image.data(), image.size(), "rb");
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_fopen_offline(stream, error);
    if (pcap == nullptr)
        return 0;
    pcap_pkthdr* header = nullptr;
    u_char const* data = nullptr;
    uint64_t packets = 0;
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        each(data, header->caplen);
        ++packets;
    }
    pcap_close(pcap);
    return packets;
}

// The bare parse: EtherType past one VLAN tag, the IPv4 header length or the IPv6 header, the ports.
uint32_t bareParse(uint8_t const* p, uint32_t n)
{
    if (n < 14)
        return 0;
    uint32_t pos = 12;
    uint32_t type = uint32_t(p[pos] << 8 | p[pos + 1]);
    pos += 2;
    if (type == 0x8100 && n >= pos + 4) {
        type = uint32_t(p[pos + 2] << 8 | p[pos + 3]);
        pos += 4;
    }
    uint32_t protocol = 0;
    if (type == 0x0800 && n >= pos + 20) {
        protocol = p[pos + 9];
        pos += (p[pos] & 0x0F) * 4u;
    } else if (type == 0x86DD && n >= pos + 40) {
        protocol = p[pos + 6];
        pos += 40;
    } else {
        return type;
    }
    if (n < pos + 4)
        return protocol;
    return protocol ^ uint32_t(p[pos] << 8 | p[pos + 1]) ^ uint32_t(p[pos + 2] << 8 | p[pos + 3]);
}

void DecodeCapture(benchmark::State& state)
{
    std::string image = captureImage(20000);
    zt::PacketDecoder decoder(zt::PacketParser::OPTION_LENIENT);
    zt::PacketData packet;
    zt::PacketParseOutput output;
    packet.setMedium(zt::PacketData::MEDIUM_ETHERNET);
    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            return readAll(image, [&](uint8_t const* data, uint32_t size) {
                packet.setFlags(0);
                packet.setDataRef(data, size, false);
                output.clear();
                benchmark::DoNotOptimize(&decoder.parse(&packet, &output, nullptr));
            });
        });
        timer.reference(state, [&] {
            uint32_t sum = 0;
            uint64_t const packets = readAll(image, [&](uint8_t const* data, uint32_t size) { sum += bareParse(data, size); });
            benchmark::DoNotOptimize(sum);
            return packets;
        });
    }
    timer.report(state, "packets/s");
}
BENCHMARK(DecodeCapture)->Unit(benchmark::kMillisecond);

} // namespace
