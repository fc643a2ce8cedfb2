#pragma once

// Pools laid out as the capture system lays them out (page headers included) and the page pairs
// a capture stage hands to an assembler: packets of TCP conversations or log events, each with
// its parse output. Also what the parse threads do to a posted session, in brief.

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace zt::test {

/// One packet as a capture stage would commit it.
struct TestPacket {
    uint32_t src = 0x0A000001;
    uint16_t srcPort = 40000;
    uint32_t dst = 0x0A000002;
    uint16_t dstPort = 80;
    uint8_t tcpFlags = 0x10; ///< ACK
    int32_t time = 1000;
    uint16_t payload = 10;
    bool log = false;         ///< a log event instead of a TCP packet
    uint32_t actions = 0x65;  ///< the capture stage's default: Keep and Assemble
    bool sourceChange = false;
    bool flow = false;        ///< a flow record: a session of its own in either mode

    /// The same conversation, the other way.
    TestPacket reply(uint8_t flags) const
    {
        TestPacket r = *this;
        std::swap(r.src, r.dst);
        std::swap(r.srcPort, r.dstPort);
        r.tcpFlags = flags;
        return r;
    }
    TestPacket at(int32_t t) const
    {
        TestPacket r = *this;
        r.time = t;
        return r;
    }
};

inline TestPacket logEvent(int32_t time = 1000, uint16_t length = 40)
{
    TestPacket shape;
    shape.log = true;
    shape.time = time;
    shape.payload = length;
    return shape;
}

class AssemblerPools {
public:
    static constexpr uint32_t HEADER_BYTES = 20;

    explicit AssemblerPools(uint32_t packetPages = 16, uint32_t sessionPages = 64, uint32_t assemblers = 2)
    {
        MemPages::Config::Flags align8;
        align8.alignment = 8;
        uint32_t const packet = manager.addVarSizedPool(packetPages, 16384, align8, MemPages::HeapPages,
                                                        "decoder_packet", sizeof(PacketPageHeader), false, false);
        EXPECT_EQ(packet, PCS::PACKET_POOL);
        for (PCS::PipelineDef const& def : PCS::PACKET_PIPELINES) {
            manager.addPipeline(packet, def.name, "", 0);
        }
        uint32_t const session = manager.addVarSizedPool(sessionPages, 4096, align8, MemPages::HeapPages,
                                                         "decoder_session", sizeof(SessionHeader), false, false);
        EXPECT_EQ(session, PCS::SESSION_POOL);
        for (PCS::PipelineDef const& def : PCS::SESSION_PIPELINES) {
            manager.addPipeline(session, def.name, "", 0);
        }
        for (uint32_t i = 0; i < assemblers; ++i) {
            manager.addPipeline(packet, PCS::assemblerPipelineName(i), "", 0);
            manager.addPipeline(session, PCS::sessionExportPipelineName(i), "", 0);
        }
        manager.reset();
        static std::vector<uint8_t> const zeros(4096, 0);
        _bytes = zeros.data();
    }

    uint32_t size(uint32_t pool, uint32_t pipeline) const { return manager.size(pool, pipeline); }

    /// Builds a page pair from "capture" and queues it for assembler `assembler`; returns the
    /// packet page.
    MemPage* queue(std::vector<TestPacket> const& shapes, uint32_t assembler = 0)
    {
        MemPage* packets = manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
        MemPage* output = manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
        EXPECT_TRUE(packets != nullptr && output != nullptr);
        packets->clear();
        output->clear();
        packets->header<PacketPageHeader>()->clear();
        output->header<PacketPageHeader>()->clear();
        uint32_t const outputBytes = uint32_t(shapes.size() * sizeof(PacketParseOutput));
        auto* outputs = output->next<PacketParseOutput>(outputBytes).first;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            TestPacket const& shape = shapes[i];
            auto [place, room] = packets->next<PacketData>(sizeof(PacketData));
            EXPECT_NE(place, nullptr);
            auto* packet = new (place) PacketData();
            uint32_t const header = shape.log ? 0 : HEADER_BYTES;
            packet->setDataRef(_bytes, header + shape.payload, false);
            packet->setPayloadOffsetAndSize(uint16_t(header));
            packet->setTimestamp(uint32_t(shape.time), 0);
            packet->setMedium(shape.log ? PacketData::MEDIUM_LOG
                              : shape.flow ? PacketData::MEDIUM_FLOW
                                          : PacketData::MEDIUM_ETHERNET);
            packet->setActions(shape.actions);
            packet->setPage(packets);
            auto* out = new (&outputs[i]) PacketParseOutput();
            if (shape.sourceChange) {
                packet->addFlags(PacketData::FLAGS_CONTROL);
                out->flags = PacketParseOutput::FLAG_CONTROL;
            } else if (shape.log) {
                packet->addFlags(PacketData::FLAGS_LOG);
                out->flags = PacketParseOutput::FLAG_LOG;
                out->key.setFlags(StreamTuple::LOG);
                out->key.setTime(uint32_t(shape.time));
            } else {
                out->flags = PacketParseOutput::FLAG_TCP | shape.tcpFlags;
                out->sequence = uint32_t(i);
                out->key.setFlags(StreamTuple::IPV4);
                out->key.setTransport(6);
                out->key.setIp(shape.src, shape.dst);
                out->key.setPort(shape.srcPort, shape.dstPort);
            }
            packet->setData(room);
            packets->commit(packet, uint32_t(sizeof(PacketData)) + packet->getDataSize());
            output->header<PacketPageHeader>()->addRef();
        }
        output->commit(outputs, outputBytes);
        MemPage* pair[] = {packets, output};
        EXPECT_TRUE(manager.put(PCS::PACKET_POOL, PCS::PACKET_ASSEM_0 + assembler, pair, pair + 2));
        return packets;
    }

    /// The parse threads in brief: every posted session comes back to its assembler, with one
    /// meta item, or without meta as a discarded session.
    uint32_t parseAll(bool withMeta = true, uint32_t flags = 0)
    {
        uint32_t parsed = 0;
        while (MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, 0, 0)) {
            SessionHeader* header = page->header<SessionHeader>();
            header->session.flags |= Session::PARSED | flags;
            header->session.setClientServer(1, 1, 1, 1, 1);
            SessionPages pages(manager, PCS::SESSION_POOL, PCS::SESSION_EMPTY,
                               PCS::SESSION_EXPORT_0 + header->instance, 0, 0);
            pages.append(page);
            if (withMeta) {
                Meta meta(0, "sessionid", 0);
                meta.setValue(uint64_t(1));
                EXPECT_NE(pages.push_back(meta, MetaMemorySize(meta), true), nullptr);
                header->numMetas = 1;
            } else {
                header->session.setDiscarded(true);
            }
            pages.flush();
            ++parsed;
        }
        return parsed;
    }

    /// Copies of the sessions waiting in a pipeline, which they stay in.
    std::vector<SessionData> sessionsIn(uint32_t pipeline)
    {
        std::vector<SessionData> out;
        uint32_t const waiting = manager.size(PCS::SESSION_POOL, pipeline);
        for (uint32_t i = 0; i < waiting; ++i) {
            MemPage* page = manager.get(PCS::SESSION_POOL, pipeline, 0, 0);
            if (page->header<SessionHeader>()->pageNumber == 1) {
                out.push_back(page->header<SessionHeader>()->session);
            }
            EXPECT_TRUE(manager.put(PCS::SESSION_POOL, pipeline, page));
        }
        return out;
    }

    /// What the stages behind would do at last: the session pages of a pipeline back to "empty".
    void release(uint32_t pipeline)
    {
        while (MemPage* page = manager.get(PCS::SESSION_POOL, pipeline, 0, 0)) {
            EXPECT_TRUE(manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page));
        }
    }

    PipelinePoolManager manager;

private:
    uint8_t const* _bytes = nullptr;
};

} // namespace zt::test
