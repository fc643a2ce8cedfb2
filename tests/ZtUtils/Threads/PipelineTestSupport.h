#pragma once

// Small stages and helpers shared by the pipeline tests.

#include "support/WaitFor.h"
#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zt::test {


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
