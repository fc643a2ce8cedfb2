#pragma once

// A capture device that replays a script of frames, for driving the capture stage, and builders
// for the frames it replays (Ethernet, IPv4, TCP or UDP; service frames; flow records).

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/BPFProgram.h"
#include "ZtDecoderShared/CaptureDevice.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zt::test {

struct ScriptedFrame {
    std::vector<std::uint8_t> bytes;
    std::uint8_t medium = PacketData::MEDIUM_ETHERNET;
    std::int32_t seconds = 1000;
    std::uint16_t packetFlags = 0;
    // Output flags the device sets before decoding (what the service frame decoder would add).
    std::uint32_t outputFlags = 0;
    std::int32_t adapter = 0;
};

/// Points the packet at a scripted frame and adds the frame's output flags.
inline void deliverScriptedFrame(ScriptedFrame const& frame, PacketData& packet, PacketParseOutput& output)
{
    packet.setDataRef(frame.bytes.data(), frame.bytes.size(), false);
    packet.setMedium(frame.medium);
    packet.setTimestamp(std::uint32_t(frame.seconds), 0);
    packet.setFlags(frame.packetFlags);
    output.flags |= frame.outputFlags;
}

inline void putBig16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value)
{
    out[at] = std::uint8_t(value >> 8);
    out[at + 1] = std::uint8_t(value);
}

/// Ethernet + IPv4 + TCP (protocol 6) or UDP (17) from 10.0.0.1:1234 to 10.0.0.2:`port`, with
/// `payload` bytes of payload.
inline std::vector<std::uint8_t> ipFrame(std::uint8_t protocol, std::uint16_t port, std::size_t payload)
{
    std::size_t const transport = protocol == 6 ? 20 : 8;
    std::vector<std::uint8_t> f(14 + 20 + transport + payload, 0);
    for (int i = 0; i < 6; ++i) {
        f[i] = std::uint8_t(0x10 + i);
        f[6 + i] = std::uint8_t(0x20 + i);
    }
    putBig16(f, 12, 0x0800);
    std::size_t const ip = 14;
    f[ip] = 0x45;
    putBig16(f, ip + 2, std::uint16_t(20 + transport + payload));
    f[ip + 8] = 64;
    f[ip + 9] = protocol;
    std::uint8_t const src[] = {10, 0, 0, 1};
    std::uint8_t const dst[] = {10, 0, 0, 2};
    std::copy(src, src + 4, f.begin() + ip + 12);
    std::copy(dst, dst + 4, f.begin() + ip + 16);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) {
        sum += std::uint32_t(f[ip + i] << 8 | f[ip + i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    putBig16(f, ip + 10, std::uint16_t(~sum));
    std::size_t const t = ip + 20;
    putBig16(f, t, 1234);
    putBig16(f, t + 2, port);
    if (protocol == 6) {
        f[t + 12] = 0x50;
        f[t + 13] = 0x18;
        putBig16(f, t + 14, 8192);
    } else {
        putBig16(f, t + 4, std::uint16_t(8 + payload));
    }
    for (std::size_t i = 0; i < payload; ++i) {
        f[t + transport + i] = std::uint8_t('a' + i % 26);
    }
    return f;
}

inline ScriptedFrame tcpFrame(std::uint16_t port = 80, std::size_t payload = 10)
{
    return ScriptedFrame{ipFrame(6, port, payload)};
}

inline ScriptedFrame udpFrame(std::uint16_t port = 53, std::size_t payload = 10)
{
    return ScriptedFrame{ipFrame(17, port, payload)};
}

/// A service frame of version 1: kind 1 (control, message from offset 10) or 32 (log event).
inline ScriptedFrame serviceFrame(std::uint16_t kind, std::string const& text)
{
    ScriptedFrame frame;
    frame.medium = PacketData::MEDIUM_LOG;
    frame.bytes = {'Z', 'T', 1, 0, 'Z', 'T', 'C', 'P', std::uint8_t(kind), std::uint8_t(kind >> 8)};
    if (kind == 32) {
        frame.bytes.resize(24, 0);
        frame.outputFlags = PacketParseOutput::FLAG_LOG;
    } else {
        frame.outputFlags = PacketParseOutput::FLAG_CONTROL;
    }
    frame.packetFlags = PacketData::FLAGS_CONTROL;
    frame.bytes.insert(frame.bytes.end(), text.begin(), text.end());
    return frame;
}

inline ScriptedFrame logFrame(std::string const& text = "<13>Jan  1 00:00:00 host app: hello")
{
    return serviceFrame(32, text);
}

inline ScriptedFrame controlFrame()
{
    return serviceFrame(1, "flush");
}

inline ScriptedFrame flowFrame()
{
    ScriptedFrame frame;
    frame.medium = PacketData::MEDIUM_FLOW;
    frame.bytes.assign(48, 0x5A);
    return frame;
}

/// Replays its frames: peek gives the front frame until pop. Counts every call.
class ScriptedCaptureDevice : public CaptureDevice {
public:
    explicit ScriptedCaptureDevice(bool bpf = false) : CaptureDevice("scripted", true), _bpf(bpf)
    {
        setInterfaces({"eth0", "eth1"});
    }

    bool bpfSupported() const override { return _bpf; }

    using CaptureDevice::open;
    void open(std::size_t index, std::uint32_t bufferSize, StringParams const& params) override
    {
        ++opens;
        openedIndex = index;
        openedBuffer = bufferSize;
        openedParams = params.encode(' ');
    }
    void open(std::size_t index, std::uint32_t bufferSize, StringParams const& params,
              RSSQueueDef const& queue) override
    {
        ++queueOpens;
        openedQueue = queue;
        open(index, bufferSize, params);
    }
    void stats(std::uint64_t& received, std::uint64_t& dropped) const override
    {
        // Adds, so that a caller that does not zero the outputs first is seen.
        received += deviceReceived;
        dropped += deviceDropped;
    }
    bool bufferEmpty() const override { return empty; }
    bool drainsOnStop() const override { return drains; }
    bool peek(PacketData& packet, PacketParseOutput& output) override
    {
        ++peeks;
        if (throwOnPeek) {
            ThrowException(Exception("scripted device failure", "Packet", 1), __PRETTY_FUNCTION__, __LINE__);
        }
        if (frames.empty()) {
            return false;
        }
        ScriptedFrame const& frame = frames.front();
        deliverScriptedFrame(frame, packet, output);
        output.key.setAdapter(frame.adapter);
        return true;
    }
    bool pop() override
    {
        ++pops;
        if (!frames.empty()) {
            frames.pop_front();
        }
        return true;
    }
    void close() override { ++closes; }
    void interrupt() override { ++interrupts; }
    void setBpf(BPFProgram program) override
    {
        ++bpfCalls;
        lastBpfEmpty = !program;
    }
    std::vector<std::string> getIndexNames() const override { return indexNames; }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<ScriptedCaptureDevice>(_bpf); }

    void add(ScriptedFrame frame, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            frames.push_back(frame);
        }
    }

    std::deque<ScriptedFrame> frames;
    std::vector<std::string> indexNames;
    bool empty = true;
    bool drains = false;
    bool throwOnPeek = false;
    std::uint64_t deviceReceived = 0;
    std::uint64_t deviceDropped = 0;
    int opens = 0;
    int queueOpens = 0;
    int peeks = 0;
    int pops = 0;
    int closes = 0;
    int interrupts = 0;
    int bpfCalls = 0;
    bool lastBpfEmpty = true;
    std::size_t openedIndex = 0;
    std::uint32_t openedBuffer = 0;
    std::string openedParams;
    RSSQueueDef openedQueue;

private:
    bool _bpf;
};

} // namespace zt::test
