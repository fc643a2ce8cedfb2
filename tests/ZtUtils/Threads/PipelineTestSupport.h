#pragma once

// Small stages and helpers shared by the pipeline tests.

#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zt::test {

/// Polls until the condition holds; false when it did not within the bound
/// (which only keeps a broken build from hanging).
inline bool waitFor(std::function<bool()> const& condition, std::chrono::seconds bound = std::chrono::seconds(60))
{
    auto const end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A stage that forwards every page to a fixed pipeline, optionally failing.
class ForwardWork : public PipelineWork {
public:
    ForwardWork(uint32_t pool, uint32_t input, uint32_t next, std::string const& name)
        : PipelineWork(pool, NO_PIPELINE, false, name)
    {
        setPipelines(input, next);
    }

    void doInit(StateManager*) override {}
    void start() override
    {
        PipelineWork::start();
        ++starts;
    }
    uint32_t work(MemPage* page) override
    {
        if (failAt != 0 && ++seen == failAt) {
            ++failures;
            throw std::runtime_error(getName() + " failed on purpose");
        }
        if (onWork) {
            onWork(page);
        }
        ++processed;
        return getNextPipeline();
    }

    std::function<void(MemPage*)> onWork;
    uint64_t failAt = 0; // the n-th page throws
    std::atomic<uint64_t> seen{0};
    std::atomic<uint64_t> processed{0};
    std::atomic<int> failures{0};
    std::atomic<int> starts{0};
};

} // namespace zt::test
