#pragma once

// A session pool with the decoder's pipeline numbering and a parse work over it, for driving the
// parse stage on the test's own thread: sessions are put into "assembled" by hand and read back
// from "parsed".

#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PacketParseWork.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zt::test {

inline std::shared_ptr<ParserManagerFactories> makeFactories(uint64_t users = 1)
{
    return std::make_shared<ParserManagerFactories>(StringParams(), "/nonexistent", lumivane::LogParseParams(),
                                                    nullptr, users);
}

/// The session pool with its twelve fixed pipelines and one export pipeline.
inline void addSessionPool(PipelinePoolManager& manager, uint32_t pages, uint32_t pageSize)
{
    uint32_t const packets = manager.addVarSizedPool(4, 256, {}, MemPages::HeapPages, "decoder_packet", 0, false, false);
    manager.addPipeline(packets, "capture", "", 0);
    MemPages::Config::Flags flags;
    flags.alignment = 8;
    uint32_t const pool = manager.addVarSizedPool(pages, pageSize, flags, MemPages::HeapPages, "decoder_session",
                                                  sizeof(SessionHeader), false, false);
    for (auto const& def : PCS::SESSION_PIPELINES) {
        manager.addPipeline(pool, def.name, def.hint, 0);
    }
    manager.addPipeline(pool, "export_0", "", 0);
    manager.reset();
}

class ParseStageFixture : public ::testing::Test {
protected:
    static constexpr uint32_t PAGES = 16;

    explicit ParseStageFixture(uint32_t pageSize = 4096)
    {
        addSessionPool(_manager, PAGES, pageSize);
        _work = std::make_unique<PacketParseWork>(0, "parsers", _incoming);
        _work->setManager(&_manager);
        _work->init(&_manager.getState());
        // The parsers register their meta keys in the default collection's language.
        DataCollectionMap collections;
        collections.assign_and_push("default", &_collection);
        _work->setDataCollectionMap(collections);
        _factories = makeFactories();
    }

    ~ParseStageFixture() override { takeParsed(); }

    /// A session page as an assembler hands it on.
    MemPage* newSession()
    {
        MemPage* page = _manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0);
        EXPECT_NE(page, nullptr);
        page->clear();
        // The pool owns the bytes; a header is rebuilt on them for every session.
        auto* header = new (page->getRaw()) SessionHeader();
        header->session.first = &_packet;
        header->session.last = &_packet;
        header->session.flags |= Session::ASSEMBLED;
        return page;
    }

    /// Parses one session on the test's thread; the pages that reached "parsed".
    std::vector<MemPage*> parseOne()
    {
        EXPECT_EQ(_work->work(newSession()), WorkUnit::KEEP_PAGE);
        return takeParsed();
    }

    std::vector<MemPage*> takeParsed()
    {
        std::vector<MemPage*> pages;
        while (MemPage* page = _manager.get(PCS::SESSION_POOL, PCS::SESSION_PARSED, 0, 0)) {
            pages.push_back(page);
            _manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page);
        }
        return pages;
    }

    uint32_t pagesEverywhere() const
    {
        uint32_t total = 0;
        for (uint32_t p = 0; p < _manager.pipelines(PCS::SESSION_POOL); ++p) {
            total += _manager.size(PCS::SESSION_POOL, p);
        }
        return total;
    }

    static SessionHeader& header(MemPage* page) { return *page->header<SessionHeader>(); }

    PipelinePoolManager _manager;
    ParserSyncPromise _coordinator;
    ParserSyncFuture _incoming = _coordinator.get_future().share();
    Language _language;
    DataCollection _collection{"default", nullptr, &_language};
    std::unique_ptr<PacketParseWork> _work;
    std::shared_ptr<ParserManagerFactories> _factories;
    // The parse stage reads the first packet's record (log events are rewritten there).
    PacketData _packet;
};

} // namespace zt::test
