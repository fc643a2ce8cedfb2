#pragma once

// Entry function of the capture stage fuzz target: captured frames of any size, medium, time and
// flags, as a capture device hands them over, through the capture stage with its decoder and
// network rules into page pairs. Every pair handed on must keep the page invariants. Shared with
// the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/PacketCaptureWork.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt::fuzz {

namespace capture {

struct Frame {
    std::string bytes;
    std::uint8_t medium;
    std::int32_t seconds;
    std::uint16_t flags;
    std::uint32_t outputFlags;
    std::int32_t adapter;
};

class FrameDevice : public CaptureDevice {
public:
    FrameDevice() : CaptureDevice("fuzz", false) { setInterfaces({"frames"}); }
    using CaptureDevice::open;
    void open(std::size_t, std::uint32_t, StringParams const&) override {}
    bool peek(PacketData& packet, PacketParseOutput& output) override
    {
        if (frames.empty())
            return false;
        Frame const& f = frames.front();
        packet.setDataRef(reinterpret_cast<std::uint8_t const*>(f.bytes.data()), f.bytes.size(), false);
        packet.setMedium(f.medium);
        packet.setTimestamp(std::uint32_t(f.seconds), 0);
        packet.setFlags(f.flags);
        output.flags |= f.outputFlags;
        output.key.setAdapter(f.adapter);
        return true;
    }
    bool pop() override
    {
        if (!frames.empty())
            frames.pop_front();
        return true;
    }
    std::vector<std::string> getIndexNames() const override { return {"frames", "absent"}; }
    std::shared_ptr<CaptureDevice> clone() const override { return std::make_shared<FrameDevice>(); }

    std::deque<Frame> frames;
};

inline void checkPair(MemPage const& packetPage, MemPage const& outputPage)
{
    if (packetPage.empty())
        finding("an empty packet page was handed on");
    if (outputPage.size() != 1)
        finding("the output page does not hold one array");
    if (outputPage.header<PacketPageHeader>()->refCount() != packetPage.size())
        finding("the output reference count differs from the packet count");
    std::uint8_t const* const begin = packetPage.getRaw();
    std::uint8_t const* const end = begin + packetPage.pageSize();
    for (std::uint32_t i = 0; i < packetPage.size(); ++i) {
        PacketData const* packet = packetPage.read<PacketData>(i);
        std::uint8_t const* data = packet->getData();
        if (packet->getDataSize() > 0 && (data < begin || data + packet->getDataSize() > end))
            finding("a packet's bytes lie outside its page");
        if (packet->getPayloadPos() + packet->getPayloadSize() > packet->getDataSize())
            finding("a packet's payload lies beyond its data");
    }
}

/// Frames of [size (2 bytes, little-endian)][medium][time sign and flags][output flags][bytes].
inline void readFrames(std::string_view data, FrameDevice& device)
{
    while (data.size() >= 5) {
        std::size_t const size = std::uint8_t(data[0]) | std::size_t(std::uint8_t(data[1])) << 8;
        std::uint8_t const medium = std::uint8_t(data[2]) & 0x0F;
        std::uint8_t const control = std::uint8_t(data[3]);
        std::uint8_t const output = std::uint8_t(data[4]);
        data.remove_prefix(5);
        std::size_t const take = std::min(size, data.size());
        device.frames.push_back(Frame{std::string(data.substr(0, take)), medium, (control & 0x80) ? -1 : 1000,
                                      std::uint16_t((control & 0x7F) << 3),
                                      std::uint32_t(output & 3) << 16, std::int32_t(output >> 2) - 1});
        data.remove_prefix(take);
    }
}

} // namespace capture

// Selector: bit 0 log mode, bit 1 network rules, bit 2 small pages, bit 3 import. Data: frames as
// capture::readFrames reads them.
inline void fuzzCaptureStage(std::string const& bytes)
{
    using namespace capture;
    Selected const input = select(bytes);
    auto device = std::make_shared<FrameDevice>();
    readFrames(input.data, *device);

    PacketCaptureWork work(PCS::PACKET_ASSEM_0);
    PipelinePoolManager manager;
    MemPages::Config::Flags flags;
    flags.alignment = 8;
    flags.flag16 = true;
    std::uint32_t const pageSize = input.selector & 4 ? 1024 : 65536;
    manager.addVarSizedPool(6, pageSize, flags, MemPages::HeapPages, "decoder_packet", sizeof(PacketPageHeader),
                            false, false);
    for (auto const& def : PCS::PACKET_PIPELINES)
        manager.addPipeline(PCS::PACKET_POOL, def.name, def.hint, 0);
    manager.addPipeline(PCS::PACKET_POOL, "assem_0", "", 0);
    manager.reset();
    work.select(InterfaceInfo(3, 1, "fuzz", "frames", device), device);
    work.setCaptureMode(input.selector & 1 ? PacketCaptureWork::MODE_LOGS : PacketCaptureWork::MODE_NETWORK);
    work.setImport((input.selector & 8) != 0);
    work.setInterfaceNameMap({"other", "frames"});
    manager.createThread(work, -1, true, false);
    work.setSuppressWarningLogs(true);
    if (input.selector & 2) {
        std::vector<std::string> rules;
        for (int i = 0; i < 34; ++i)
            rules.push_back("name=r" + std::to_string(i) + " rule=\"tcp.dstport = " + std::to_string(i) + "\" keep");
        rules.push_back("name=udp rule=\"ip.proto = 17\" filter");
        rules.push_back("name=all rule=\"ip.proto exists\" truncate");
        work.setNetRules(rules);
    }
    work.start();
    work.sync();

    std::size_t const frames = device->frames.size();
    for (std::size_t pass = 0; pass <= frames + 1; ++pass) {
        work.work(nullptr);
        while (manager.size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0) >= 2) {
            MemPage* packetPage = manager.get(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0, 0, 0);
            MemPage* outputPage = manager.get(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0, 0, 0);
            checkPair(*packetPage, *outputPage);
            manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, packetPage);
            manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, outputPage);
        }
        if (device->frames.empty())
            break;
    }
    if (!device->frames.empty())
        finding("frames were left in the device");
    if (manager.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE) != 6)
        finding("pages did not come back to capture");
    work.sync();
    work.stop();
}

} // namespace zt::fuzz
