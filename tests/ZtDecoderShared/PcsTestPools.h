#pragma once

// The decoder's two page pools with their numbered pipelines, real pages, and builders of
// sessions and packet pages for the stage tests.

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketPageHeader.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {

struct SessionShape {
    uint64_t id = 0;
    uint32_t flags = 0;
    uint8_t collection = 0;
    time_t time = 0;
    bool correlationResult = false;
    uint32_t actions = 0; // the run-time flags: rule actions such as notify and stream
};

inline Meta textMeta(char const* key, std::string const& text, uint32_t flags = 0)
{
    Meta meta(0, key, 0);
    meta.setValue(std::string_view(text), ztText);
    meta.setFlags(flags);
    return meta;
}

inline Meta numberMeta(char const* key, uint64_t value)
{
    Meta meta(0, key, 0);
    meta.setValue(value);
    return meta;
}

class PcsTestPools {
public:
    static constexpr uint32_t HOLD = PCS::SESSION_PROCREAD; // where builders park pages

    explicit PcsTestPools(uint32_t packetPages = 16, uint32_t sessionPages = 32, uint32_t sessionPageSize = 2048)
    {
        MemPages::Config::Flags align8;
        align8.alignment = 8;
        uint32_t const packet =
            manager.addVarSizedPool(packetPages, 8192, align8, MemPages::HeapPages, "decoder_packet",
                                    sizeof(PacketPageHeader), false, false);
        EXPECT_EQ(packet, PCS::PACKET_POOL);
        for (char const* name : {"capture", "sort", "write", "id", "export", "assem_0"}) {
            manager.addPipeline(packet, name, "", 0);
        }
        uint32_t const session = manager.addVarSizedPool(sessionPages, sessionPageSize, align8, MemPages::HeapPages,
                                                         "logdecoder_session", sizeof(SessionHeader), false, false);
        EXPECT_EQ(session, PCS::SESSION_POOL);
        for (char const* name : {"empty", "assembled", "parsed", "id", "sort", "collectionid", "correlate", "write",
                                 "index", "stream", "procwrite", "procread", "export_0"}) {
            manager.addPipeline(session, name, "", 0);
        }
        manager.reset();
    }

    uint32_t size(uint32_t pool, uint32_t pipeline) const { return manager.size(pool, pipeline); }

    /// Builds a session with the meta items in empty pages and parks all its pages (numbered as
    /// the parse stage numbers them) in HOLD; returns them in order.
    std::vector<MemPage*> buildSession(SessionShape const& shape, std::vector<Meta> const& metas)
    {
        SessionPages pages(manager, PCS::SESSION_POOL, PCS::SESSION_EMPTY, HOLD, 0, 0);
        for (Meta const& meta : metas) {
            // The page takes a bitwise copy of the item. A long value then lies in the page as the
            // parse places it: its bytes follow the item and the address slot, and the item points
            // at them, so the page owns no separate buffer. The copy sits in a buffer as long as
            // the bytes the page copies from it.
            std::uint32_t const size = MetaMemorySize(meta);
            std::vector<std::max_align_t> storage((std::max<std::size_t>(sizeof(Meta), size) + sizeof(std::max_align_t) - 1) /
                                                  sizeof(std::max_align_t));
            Meta* const owned = new (storage.data()) Meta(meta);
            Meta* const placed = pages.push_back(*owned, size, true);
            EXPECT_NE(placed, nullptr);
            if (placed != nullptr && owned->getSize() > ztVariantMaxSize) {
                auto* const bytes = reinterpret_cast<std::uint8_t*>(placed) + META_MEMORY_NO_PAYLOAD + 8;
                std::memcpy(bytes, owned->value.value.xdata, owned->getSize());
                placed->value.value.xdata = bytes;
            }
            owned->~Meta();
        }
        std::vector<MemPage*> out(pages.page_begin(), pages.page_end());
        if (out.empty()) {
            // A session without meta is its session page alone.
            MemPage* page = manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0);
            page->clear();
            out.push_back(page);
            EXPECT_TRUE(manager.put(PCS::SESSION_POOL, HOLD, page));
        }
        uint16_t number = 0;
        for (MemPage* page : out) {
            auto* header = new (page->getRaw()) SessionHeader();
            header->reset();
            header->session.id = shape.id;
            header->session.flags = shape.flags;
            header->session.flagsNoSave = shape.actions;
            header->session.collectionHandle = shape.collection;
            header->handle = shape.collection; // as the parse stage writes it
            header->session.firstTime = shape.time;
            header->session.lastTime = shape.time;
            header->session.setCorrelationResult(shape.correlationResult);
            header->numMetas = static_cast<uint32_t>(metas.size());
            header->pageNumber = ++number;
            header->_pageCount = static_cast<uint16_t>(out.size());
        }
        pages.flush();
        // The pages are the first ones out of HOLD in this order.
        std::vector<MemPage*> held;
        for (size_t i = 0; i < out.size(); ++i) {
            held.push_back(manager.get(PCS::SESSION_POOL, HOLD, 0, 0));
        }
        EXPECT_EQ(held, out);
        return held;
    }

    /// Puts pages [first, last) of a built session into the pipeline.
    void queue(std::vector<MemPage*> const& pages, uint32_t pipeline, size_t first = 0, size_t last = SIZE_MAX)
    {
        for (size_t i = first; i < std::min(last, pages.size()); ++i) {
            ASSERT_TRUE(manager.put(PCS::SESSION_POOL, pipeline, pages[i]));
        }
    }

    /// A built session queued whole; returns its session record.
    SessionData* addSession(SessionShape const& shape, std::vector<Meta> const& metas, uint32_t pipeline)
    {
        auto pages = buildSession(shape, metas);
        queue(pages, pipeline);
        return &pages.front()->header<SessionHeader>()->session;
    }

    struct PacketShape {
        SessionData* session;
        uint8_t collection = 0;
        uint32_t actions = 0;
    };

    /// A packet page from "capture" holding one log event per shape.
    MemPage* packetPage(std::vector<PacketShape> const& packets)
    {
        MemPage* page = manager.get(PCS::PACKET_POOL, PCS::PACKET_CAPTURE, 0, 0);
        page->clear();
        for (PacketShape const& shape : packets) {
            auto place = page->next<PacketData>(sizeof(PacketData));
            auto* packet = new (place.first) PacketData();
            packet->setPage(page);
            packet->setSession(shape.session);
            packet->setCollectionHandle(shape.collection);
            packet->setActions(shape.actions);
            page->commit(packet, sizeof(PacketData));
        }
        return page;
    }

    static PacketData* packet(MemPage* page, uint32_t index) { return page->read<PacketData>(index); }

    /// Every session taken whole from the pipeline, by its first page's header.
    std::vector<SessionHeader*> drainSessions(uint32_t pipeline, std::vector<uint32_t>* pageCounts = nullptr)
    {
        std::vector<SessionHeader*> out;
        while (true) {
            SessionPages pages(manager, PCS::SESSION_POOL, PCS::SESSION_EMPTY, HOLD, 0, 0);
            if (takeWholeSession(manager, PCS::SESSION_POOL, pipeline, pages) == 0) {
                break;
            }
            out.push_back(pages.getHeader<SessionHeader>());
            if (pageCounts != nullptr) {
                pageCounts->push_back(static_cast<uint32_t>(pages.pageCount()));
            }
            pages.flush();
        }
        // Back where they were, so that later checks see the pipeline as the stage left it.
        while (MemPage* page = manager.get(PCS::SESSION_POOL, HOLD, 0, 0)) {
            EXPECT_TRUE(manager.put(PCS::SESSION_POOL, pipeline, page));
        }
        return out;
    }

    struct TakenSession {
        SessionHeader header;
        std::vector<Meta> metas;
        uint32_t pages = 0;
    };

    /// The next whole session of the pipeline, copied out; its pages go back to "empty".
    std::optional<TakenSession> takeSession(uint32_t pipeline)
    {
        SessionPages pages(manager, PCS::SESSION_POOL, PCS::SESSION_EMPTY, PCS::SESSION_EMPTY, 0, 0);
        if (takeWholeSession(manager, PCS::SESSION_POOL, pipeline, pages) == 0) {
            return std::nullopt;
        }
        TakenSession taken;
        taken.header = *pages.getHeader<SessionHeader>();
        taken.pages = static_cast<uint32_t>(pages.pageCount());
        for (Meta const& meta : pages) {
            taken.metas.push_back(meta);
        }
        pages.flush();
        return taken;
    }

    uint32_t totalPages(uint32_t pool) const
    {
        uint32_t sum = 0;
        for (uint32_t pipeline = 0; pipeline < manager.pipelines(pool); ++pipeline) {
            sum += manager.size(pool, pipeline);
        }
        return sum;
    }

    /// Starts the work threads created so far. The test's thread plays the other stages, which
    /// in the decoder run on threads of their own: with a stand-in thread for them the manager
    /// locks its pipelines as it does among the decoder's threads (it leaves them unlocked for a
    /// single work thread, which then must be the only one touching them).
    void startWithOtherStages()
    {
        manager.createThread(_otherStages, -1, false, false)->setSleepTime(1);
        manager.start();
    }

private:
    class OtherStages : public WorkUnit {
    public:
        OtherStages() : WorkUnit(PCS::SESSION_POOL, NO_PIPELINE, true, "Other stages") {}
        uint32_t work(MemPage*) override { return NOTHING_DONE; }
    };
    OtherStages _otherStages; // outlives the manager's threads

public:
    PipelinePoolManager manager;
};

} // namespace zt::test
