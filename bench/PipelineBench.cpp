// Page round trips through a three-stage pipeline: a pull stage takes empty
// pages from pipeline 0 into 1, a push stage moves them to 2, and a last push
// stage returns them to 0. Reports completed round trips per second.

#include "ZtUtils/Threads/ThreadPipeline.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using namespace zt;

class FillWork : public PipelineWork {
public:
    FillWork() : PipelineWork(0, 0, true, "bench-fill") {}
    void doInit(StateManager*) override {}
    uint32_t work(MemPage*) override
    {
        if (stopped()) {
            return NOTHING_DONE;
        }
        MemPage* page = _manager->getPage(0, 0);
        if (page == nullptr) {
            return NOTHING_DONE;
        }
        page->clear();
        uint64_t* place = page->nextNoMax<uint64_t>(sizeof(uint64_t));
        *place = ++_sequence;
        page->commit(place, sizeof(uint64_t));
        if (!_manager->put(0, 1, page)) {
            _manager->put(0, 0, page);
            return NOTHING_DONE;
        }
        return 1;
    }

private:
    uint64_t _sequence = 0;
};

class PassWork : public PipelineWork {
public:
    PassWork(uint32_t input, uint32_t next, std::string const& name) : PipelineWork(0, NO_PIPELINE, false, name)
    {
        setPipelines(input, next);
    }
    void doInit(StateManager*) override {}
    uint32_t work(MemPage* page) override
    {
        benchmark::DoNotOptimize(*page->read<uint64_t>(0));
        completed.fetch_add(1, std::memory_order_relaxed);
        return getNextPipeline();
    }

    std::atomic<uint64_t> completed{0};
};

void BM_PipelineRoundTrips(benchmark::State& state)
{
    uint32_t const pages = static_cast<uint32_t>(state.range(0));
    uint32_t const batch = 10000;

    FillWork fill;
    PassWork middle(1, 2, "bench-middle");
    PassWork last(2, 0, "bench-last");
    {
        PipelinePoolManager manager;
        manager.addVarSizedPool(pages, 4096, {}, MemPages::HeapPages, "bench", 0, false, false);
        for (char const* name : {"empty", "filled", "passed"}) {
            manager.addPipeline(0, name, "", 0);
        }
        for (WorkThread* thread : {manager.createThread(fill, -1, false, false),
                                   manager.createThread(middle, -1, false, false),
                                   manager.createThread(last, -1, false, false)}) {
            thread->setSleepTime(1);
        }
        manager.start();
        uint64_t done = 0;
        for (auto _ : state) {
            uint64_t const target = last.completed.load() + batch;
            while (last.completed.load() < target) {
                std::this_thread::yield();
            }
            done += batch;
        }
        manager.stop();
        state.SetItemsProcessed(static_cast<int64_t>(done));
    }
}

BENCHMARK(BM_PipelineRoundTrips)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
