// Sessions per second through the session id and session write stages (numbering, meta ids set
// in place in the pages, one filtered meta write and one session write per session), beside the
// plain reference of the same job: the same sessions copied out of nowhere into vectors and
// written straight to a second assembler database. ratio = stages / reference.

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/SessionIdWork.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtDecoderShared/SessionWriteWork.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include "BenchDir.h"
#include "BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace zt;

namespace {

constexpr uint32_t SESSIONS_PER_ROUND = 100;
constexpr uint32_t META_PER_SESSION = 12;

class Scratch {
public:
    void open(AssemblerDatabase& db, std::string const& name) const
    {
        auto dirs = [&](char const* kind) { return DbDirectory::parseLocations(_dir.file(name + kind), "MB", tier::Hot); };
        db.open(dirs("p"), dirs("m"), dirs("s"), false);
    }

private:
    bench::BenchDir _dir{"zt-stages-bench"};
};

std::vector<Meta> sessionMetas(uint64_t n)
{
    std::vector<Meta> metas;
    metas.emplace_back(0, "sessionid", 0);
    metas.back().setValue(uint64_t(0));
    metas.emplace_back(0, "time", 0);
    metas.back().setTime(1700000000 + static_cast<int64_t>(n));
    for (uint32_t i = 2; i < META_PER_SESSION; ++i) {
        std::string const text = "value-" + std::to_string(n * 16 + i);
        metas.emplace_back(0, i % 2 ? "alias.host" : "msg.id", 0);
        metas.back().setValue(std::string_view(text), ztText);
    }
    return metas;
}

struct Pipeline {
    Pipeline()
    {
        MemPages::Config::Flags align8;
        align8.alignment = 8;
        manager.addVarSizedPool(64, 8192, align8, MemPages::HeapPages, "decoder_packet", 64, false, false);
        for (char const* name : {"capture", "sort", "write", "id", "export"}) {
            manager.addPipeline(0, name, "", 0);
        }
        manager.addVarSizedPool(SESSIONS_PER_ROUND * 2 + 16, 4096, align8, MemPages::HeapPages, "logdecoder_session",
                                sizeof(SessionHeader), false, false);
        for (char const* name : {"empty", "assembled", "parsed", "id", "sort", "collectionid", "correlate", "write",
                                 "index", "stream", "procwrite", "procread"}) {
            manager.addPipeline(1, name, "", 0);
        }
        manager.reset();
        packets = manager.get(0, 0, 0, 0);
        packets->clear();
    }

    /// A parsed session in "parsed" with its log event on the packet page.
    void addSession(uint64_t n)
    {
        SessionPages pages(manager, 1, 0, 1, 0, 0);
        std::vector<Meta> const metas = sessionMetas(n);
        for (Meta const& meta : metas) {
            pages.push_back(meta, MetaMemorySize(meta), true);
        }
        uint16_t number = 0;
        for (auto it = pages.page_begin(); it != pages.page_end(); ++it) {
            auto* header = new ((*it)->getRaw()) SessionHeader();
            header->reset();
            header->numMetas = static_cast<uint32_t>(metas.size());
            header->pageNumber = ++number;
            header->_pageCount = static_cast<uint16_t>(pages.pageCount());
        }
        if (packets->size() >= 30) {
            packets->clear();
        }
        auto place = packets->next<PacketData>(sizeof(PacketData));
        auto* packet = new (place.first) PacketData();
        packet->setPage(packets);
        packets->commit(packet, sizeof(PacketData));
        pages.getHeader<SessionHeader>()->session.first = packet;
        pages.setDestination(PCS::SESSION_PARSED);
        pages.flush();
    }

    PipelinePoolManager manager;
    MemPage* packets = nullptr;
};

void BM_SessionIdAndWriteStages(benchmark::State& state)
{
    Scratch scratch;
    AssemblerDatabase staged;
    AssemblerDatabase reference;
    scratch.open(staged, "staged");
    scratch.open(reference, "reference");
    DataCollection collection("default", &staged, nullptr);
    DataCollectionMap collections;
    collections.assign_and_push("default", &collection);

    Pipeline pipeline;
    SessionIdWork idWork(CaptureMode::LOGS);
    idWork.setManager(&pipeline.manager);
    idWork.setPipelines(PCS::SESSION_PARSED, PCS::SESSION_ID);
    idWork.setDatabase(&staged);
    idWork.start();
    SessionWriteWork writeWork;
    writeWork.setManager(&pipeline.manager);
    writeWork.setPipelines(PCS::SESSION_WRITE, PCS::SESSION_EMPTY);
    writeWork.setDataCollectionMap(collections);
    writeWork.init(&pipeline.manager.getState());
    writeWork.start();

    uint64_t n = 0;
    bench::RatioTimer timer(bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t i = 0; i < SESSIONS_PER_ROUND; ++i) {
            pipeline.addSession(n + i);
        }
        state.ResumeTiming();
        timer.project([&] {
            while (idWork.work(nullptr) != WorkUnit::NOTHING_DONE) {
            }
            while (MemPage* page = pipeline.manager.get(1, PCS::SESSION_ID, 0, 0)) {
                pipeline.manager.put(1, PCS::SESSION_WRITE, page);
            }
            while (writeWork.work(nullptr) != WorkUnit::NOTHING_DONE) {
            }
            return SESSIONS_PER_ROUND;
        });
        timer.reference(state, [&] {
            for (uint32_t i = 0; i < SESSIONS_PER_ROUND; ++i) {
                uint64_t const sessionId = std::max<uint64_t>(1, reference.lastSessionNumber());
                uint64_t const metaId = std::max<uint64_t>(1, reference.lastMetaNumber());
                std::vector<Meta> metas = sessionMetas(n + i);
                metas.front().setValue(sessionId);
                for (Meta& meta : metas) {
                    meta.setSession(sessionId);
                }
                reference.write(metas);
                Session session;
                session.zeroize();
                session.metaId1 = metaId;
                session.metaId2 = metaId + metas.size() - 1;
                reference.write(session);
            }
            return SESSIONS_PER_ROUND;
        });
        n += SESSIONS_PER_ROUND;
    }
    staged.close();
    reference.close();
    state.SetItemsProcessed(static_cast<int64_t>(n));
    timer.report(state, "sessions_per_second");
}
BENCHMARK(BM_SessionIdAndWriteStages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
