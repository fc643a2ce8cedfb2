#pragma once

// Entry function of the assembler fuzz target: captured frames of any size, medium, time and
// flags go through the capture stage with its decoder and on through an assembler, whose keys,
// flags and links then all come from outside bytes. The assembler must take every page, hand
// every page and session on, and end empty after its flush. Shared with the test that replays
// its corpus.

#include "CaptureFuzzEntry.h"
#include "FuzzFinding.h"

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/Assembler.h"

#include <memory>
#include <string>

namespace zt::fuzz {

namespace assembler {

/// The parse threads stood in for: every posted session straight back, without meta.
inline void parse(PipelinePoolManager& manager)
{
    while (MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0)) {
        page->header<SessionHeader>()->session.setDiscarded(true);
        manager.put(PCS::SESSION_POOL, PCS::SESSION_EXPORT_0, page);
    }
}

/// The stages behind, in brief: every page that went on back to its pool's first pipeline.
inline void recycle(PipelinePoolManager& manager)
{
    for (std::uint32_t pipeline : {std::uint32_t(PCS::PACKET_SORT), std::uint32_t(PCS::PACKET_ID)}) {
        while (MemPage* page = manager.get(PCS::PACKET_POOL, pipeline, 0, 0))
            manager.put(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, page);
    }
    for (std::uint32_t pipeline : {std::uint32_t(PCS::SESSION_SORT), std::uint32_t(PCS::SESSION_COLLECTIONID)}) {
        while (MemPage* page = manager.get(PCS::SESSION_POOL, pipeline, 0, 0))
            manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page);
    }
}

} // namespace assembler

// Selector: bit 0 log mode, bit 1 a packet time-out, bits 2-3 the session flush mode, bit 4 the
// TCP close check, bit 5 a minimum session size, bit 6 a small maximum session size. Data: frames
// as capture::readFrames reads them.
inline void fuzzAssembler(std::string const& bytes)
{
    using namespace capture;
    Selected const input = select(bytes);
    auto device = std::make_shared<FrameDevice>();
    readFrames(input.data, *device);
    bool const logs = (input.selector & 1) != 0;

    constexpr std::uint32_t PACKET_PAGES = 8;
    constexpr std::uint32_t PAGE_SIZE = 2048;
    std::uint32_t const perPage = PAGE_SIZE / sizeof(PacketParseOutput) + 1;
    std::uint32_t const sessionPages = 4 * perPage + 8;
    PipelinePoolManager manager;
    MemPages::Config::Flags flags;
    flags.alignment = 8;
    manager.addVarSizedPool(PACKET_PAGES, PAGE_SIZE, flags, MemPages::HeapPages, "decoder_packet",
                            sizeof(PacketPageHeader), false, false);
    for (auto const& def : PCS::PACKET_PIPELINES)
        manager.addPipeline(PCS::PACKET_POOL, def.name, def.hint, 0);
    manager.addPipeline(PCS::PACKET_POOL, "assem_0", "", 0);
    manager.addVarSizedPool(sessionPages, 2048, flags, MemPages::HeapPages, "decoder_session", sizeof(SessionHeader),
                            false, false);
    for (auto const& def : PCS::SESSION_PIPELINES)
        manager.addPipeline(PCS::SESSION_POOL, def.name, def.hint, 0);
    manager.addPipeline(PCS::SESSION_POOL, "export_0", "", 0);
    manager.reset();

    PacketCaptureWork work(PCS::PACKET_ASSEM_0);
    work.select(InterfaceInfo(3, 1, "fuzz", "frames", device), device);
    work.setCaptureMode(logs ? PacketCaptureWork::MODE_LOGS : PacketCaptureWork::MODE_NETWORK);
    work.setInterfaceNameMap({"other", "frames"});
    manager.createThread(work, -1, true, false);
    work.setSuppressWarningLogs(true);
    work.start();
    work.sync();

    AssemblerSharedState shared;
    shared._captureMode = logs ? CaptureMode::LOGS : CaptureMode::NETWORK;
    shared._maxPacketsPerPage = perPage;
    shared._packetIdCounter = 1;
    Assembler assembler(shared, 0);
    assembler.setPoolManager(&manager);
    assembler.allocate(PACKET_PAGES / 2, 2 * perPage);
    assembler.setTimeout(input.selector & 2 ? 1 : 0, 1);
    assembler.setSessionFlush((input.selector >> 2) & 3);
    assembler.setParseAfterTcpClose((input.selector & 16) != 0);
    assembler.setSessionSize(input.selector & 32 ? 20 : 0, input.selector & 64 ? 200 : 0);
    assembler.start();

    std::size_t const frames = device->frames.size();
    for (std::size_t pass = 0; pass <= 4 * frames + 8; ++pass) {
        work.work(nullptr);
        assembler.finalizeParsing();
        assembler.work();
        assembler.addPackets();
        assembler::parse(manager);
        assembler::recycle(manager);
        assembler.clockTick(1000);
        if (device->frames.empty() && manager.size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0) == 0)
            break;
    }
    if (!device->frames.empty() || manager.size(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0) != 0)
        finding("the assembler did not take every page");
    bool flushed = false;
    for (int step = 0; step < 10000 && !flushed; ++step) {
        flushed = assembler.flushStep();
        assembler::parse(manager);
        assembler::recycle(manager);
    }
    if (!flushed)
        finding("the assembler's flush did not end");
    assembler.flush();
    assembler::recycle(manager);
    if (!assembler.empty())
        finding("the assembler is not empty after its flush");
    assembler.stop();
    work.sync();
    work.stop();
    if (manager.size(PCS::PACKET_POOL, PCS::PACKET_CAPTURE) != PACKET_PAGES)
        finding("packet pages did not come back");
    if (manager.size(PCS::SESSION_POOL, PCS::SESSION_EMPTY) != sessionPages)
        finding("session pages did not come back");
}

} // namespace zt::fuzz
