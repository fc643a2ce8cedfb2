// Page round trips through a three-stage pipeline: a pull stage takes empty
// pages from pipeline 0 into 1, a push stage moves them to 2, and a last push
// stage returns them to 0. Beside it runs a reference of the same shape: three
// threads and three bounded queues guarded by a mutex and a condition variable
// each. Reports round trips per second of both and their ratio.

#include "BenchRatio.h"

#include "ZtUtils/Threads/ThreadPipeline.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

// The reference: a bounded queue of page pointers with a mutex and a condition variable.
class Queue {
public:
    void push(uint64_t* page)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _pages.push_back(page);
        }
        _arrived.notify_one();
    }

    // Null once stopped.
    uint64_t* pop(std::atomic<bool> const& stop)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _arrived.wait(lock, [&] { return !_pages.empty() || stop; });
        if (_pages.empty()) {
            return nullptr;
        }
        uint64_t* page = _pages.front();
        _pages.pop_front();
        return page;
    }

    void wake()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _arrived.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<uint64_t*> _pages;
};

class ReferencePipeline {
public:
    explicit ReferencePipeline(uint32_t pages) : _pages(pages * 512)
    {
        for (uint32_t i = 0; i < pages; ++i) {
            _queues[0].push(&_pages[i * 512]);
        }
        _threads.emplace_back([this] { stage(0, 1, [this](uint64_t* page) { *page = ++_sequence; }); });
        _threads.emplace_back([this] { stage(1, 2, [](uint64_t* page) { benchmark::DoNotOptimize(*page); }); });
        _threads.emplace_back([this] {
            stage(2, 0, [this](uint64_t* page) {
                benchmark::DoNotOptimize(*page);
                completed.fetch_add(1, std::memory_order_relaxed);
            });
        });
    }

    ~ReferencePipeline()
    {
        _stop = true;
        for (Queue& queue : _queues) {
            queue.wake();
        }
        for (std::thread& thread : _threads) {
            thread.join();
        }
    }

    std::atomic<uint64_t> completed{0};

private:
    template <class Work>
    void stage(int input, int output, Work work)
    {
        while (uint64_t* page = _queues[input].pop(_stop)) {
            work(page);
            _queues[output].push(page);
        }
    }

    std::vector<uint64_t> _pages;
    Queue _queues[3];
    std::atomic<bool> _stop{false};
    uint64_t _sequence = 0;
    std::vector<std::thread> _threads;
};

// Waits without taking a core from the stages (the machine may have only two).
uint64_t awaitRoundTrips(std::atomic<uint64_t> const& completed, uint64_t count)
{
    uint64_t const target = completed.load() + count;
    while (completed.load() < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return count;
}

void BM_PipelineRoundTrips(benchmark::State& state)
{
    uint32_t const pages = static_cast<uint32_t>(state.range(0));
    uint64_t const batch = 20000;

    FillWork fill;
    PassWork middle(1, 2, "bench-middle");
    PassWork last(2, 0, "bench-last");
    bench::RatioTimer timer(zt::bench::RatioTimer::Clock::Wall);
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
        // Each side runs alone while it is timed; starting and stopping stay outside the timing.
        for (auto _ : state) {
            manager.start();
            timer.project([&] { return awaitRoundTrips(last.completed, batch); });
            manager.stop();
            ReferencePipeline reference(pages);
            timer.reference([&] { return awaitRoundTrips(reference.completed, batch); });
        }
    }
    timer.report(state, "trips/s");
}

BENCHMARK(BM_PipelineRoundTrips)->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
