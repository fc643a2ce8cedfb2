#include "ZtUtils/Threads/ThreadPipeline.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Finally.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Threads/NUMA.h"

#include <boost/chrono.hpp>

#include <algorithm>
#include <array>
#include <typeinfo>

namespace zt {
namespace {

// How long a failing thread waits for the others to pass the start barrier
// before it reports anyway.
constexpr auto ERROR_BARRIER_WAIT = boost::chrono::seconds(60);

[[noreturn]] void throwUtils(std::string const& message, char const* module, char const* function, int line)
{
    ThrowException(Exception(message, module, 1), function, line);
}

std::string fullPipelineMessage(uint32_t pool, uint32_t pipeline)
{
    return "Thread pool " + std::to_string(pool) + " pipeline " + std::to_string(pipeline) +
           " was full and could not push page";
}

} // namespace

// ---------------------------------------------------------------------------
// Work units

WorkUnit::WorkUnit(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string name)
    : _pool(pool), _name(std::move(name)), _pipeline(pipeline), _pullWorker(pullWorker)
{
}

WorkUnit::~WorkUnit() = default;

void WorkUnit::setPipeline(uint32_t pipeline)
{
    if (_pipeline != NO_PIPELINE) {
        throwUtils("Worker cannot change the source pipeline", "", __PRETTY_FUNCTION__, __LINE__);
    }
    _pipeline = pipeline;
}

PipelineWork::PipelineWork(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string const& name)
    : WorkUnit(pool, pipeline, pullWorker, name)
{
}

void PipelineWork::init(StateManager* state)
{
    _state = state;
    doInit(state);
}

void PipelineWork::flush()
{
    if (_manager != nullptr) {
        _manager->flushPipeline(_pool, _pipeline);
    }
}

bool PipelineWork::flushStep()
{
    flush();
    return true;
}

void PipelineWork::sync()
{
    if (_waitingPagesHandle != 0 && _state != nullptr && _manager != nullptr) {
        _state->set(_waitingPagesHandle, uint64_t(_manager->size(_pool, _pipeline)));
    }
}

uint32_t PipelineWork::getWaitingPages() const
{
    uint32_t pages = 0;
    if (_waitingPagesHandle != 0 && _state != nullptr) {
        _state->get(_waitingPagesHandle, pages, true);
    }
    return pages;
}

void PipelineWork::setPipelines(uint32_t input, uint32_t next)
{
    setPipeline(input);
    _nextPipeline = next;
}

uint32_t PipelineWork::getLastPipeline()
{
    return _manager != nullptr ? _manager->pipelines(_pool) - 1 : NO_PIPELINE;
}

// ---------------------------------------------------------------------------
// Work threads

WorkThread::WorkThread(PipelinePoolManager* manager, bool startAfterSync)
    : _manager(manager), _startAfterSync(startAfterSync)
{
}

WorkThread::~WorkThread()
{
    stop(false);
    join(false);
}

void WorkThread::start()
{
    _boundNode = -2;
    int const node = _numaNode;
    // The new thread's memory comes from its node.
    if (node >= 0) {
        NUMABindThreadMemory(node);
    }
    finally unbind([] { NUMAUnbindThreadMemory(); });
    Runnable::start();
}

void WorkThread::stop(bool noJoin)
{
    Runnable::stop(noJoin);
    _boundNode = -2;
}

void WorkThread::run()
{
    checkNUMABinding();
    if (!_startAfterSync) {
        for (WorkUnit* unit : _units) {
            unit->start();
            unit->sync();
        }
    }
    if (startHandler()) {
        startHandler()();
    }
    if (_startAfterSync) {
        for (WorkUnit* unit : _units) {
            unit->start();
            unit->sync();
        }
    }
    workers();
    finish();
}

void WorkThread::checkNUMABinding()
{
    int const node = _numaNode;
    if (node == _boundNode) {
        return;
    }
    _boundNode = node;
    if (NUMAAvailable()) {
        NUMARunOnNode(node);
    }
}

void WorkThread::addWork(WorkUnit* unit)
{
    if (running()) {
        throwUtils("Cannot add worker to running thread", "", __PRETTY_FUNCTION__, __LINE__);
    }
    unit->setManager(_manager);
    _units.push_back(unit);
    unit->init(_manager != nullptr ? &_manager->getState() : nullptr);
}

bool WorkThread::isWorkThreadFor(WorkUnit const& unit) const
{
    return _units.size() == 1 && typeid(*_units.front()) == typeid(unit);
}

void WorkThread::forward(WorkUnit* unit, MemPage* page, uint32_t result)
{
    if (result != WorkUnit::KEEP_PAGE && !_manager->put(unit->pool(), result, page)) {
        throwUtils(fullPipelineMessage(unit->pool(), result), "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
}

void WorkThread::idle(WorkUnit const& unit, uint64_t seen, bool busy)
{
    if (_manager->lockPipelines() && unit.pipeline() < _manager->pipelines(unit.pool())) {
        uint32_t const ms = unit.waitsOnlyForInput() ? WorkUnit::INPUT_WAIT_MS : uint32_t(_sleepTime);
        _manager->waitForArrival(unit.pool(), unit.pipeline(), seen, ms,
                                 [this] { return shutdown() || _syncRequested.load(); }, busy);
    } else {
        yield(_sleepTime);
    }
}

void WorkThread::wakeForSync()
{
    for (WorkUnit* unit : _units) {
        if (unit->waitsOnlyForInput()) {
            _manager->wakeWaiters(unit->pool(), unit->pipeline());
        }
    }
}

void WorkThread::onStopRequested()
{
    if (_manager == nullptr) {
        return;
    }
    for (WorkUnit* unit : _units) {
        _manager->wakeWaiters(unit->pool(), unit->pipeline());
    }
}

void WorkThread::placeFailedPage(WorkUnit* unit, MemPage* page)
{
    try {
        uint32_t const target = unit->onWorkError(page);
        if (target == WorkUnit::KEEP_PAGE) {
            return;
        }
        if (target < _manager->pipelines(unit->pool()) && _manager->put(unit->pool(), target, page)) {
            return;
        }
        // The pipeline the unit named is full: the page goes back where it came from.
        if (unit->pipeline() != target && unit->pipeline() < _manager->pipelines(unit->pool()) &&
            _manager->put(unit->pool(), unit->pipeline(), page)) {
            return;
        }
        Log::log(LogLevel::Failure, "Utils",
                 "Thread pool " + std::to_string(unit->pool()) + ": no pipeline could take back a page of " +
                     unit->getName());
    } catch (...) {
    }
}

void WorkThread::workers()
{
    MemPage* page = nullptr;
    WorkUnit* current = nullptr;
    try {
        while (!shutdown()) {
            uint32_t idle = 0;
            for (WorkUnit* unit : _units) {
                current = unit;
                if (unit->isPullWorker()) {
                    if (unit->work(nullptr) == WorkUnit::NOTHING_DONE) {
                        ++idle;
                    }
                } else {
                    page = _manager->getPage(unit->pool(), unit->pipeline());
                    if (page != nullptr) {
                        forward(unit, page, unit->work(page));
                        page = nullptr;
                    } else {
                        ++idle;
                    }
                }
                if (idle == _units.size()) {
                    yield(_sleepTime);
                }
                sync();
            }
        }
    } catch (...) {
        if (page != nullptr) {
            placeFailedPage(current, page);
        }
        throw;
    }
}

namespace {

/// A unit's failure during a flush ends that flush; it is logged, since no thread reports it.
void logProcessFailure(WorkUnit const& unit)
{
    std::string reason;
    try {
        throw;
    } catch (std::exception const& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown error";
    }
    Log::log(LogLevel::Failure, "Utils", unit.getName() + " failed while its pipeline was flushed: " + reason);
}

} // namespace

bool WorkThread::process(WorkUnit* unit)
{
    if (unit->isPullWorker()) {
        // A pull worker holds the pages it took in its own collections, which pass them on
        // when the failure unwinds them.
        try {
            return unit->work(nullptr) != WorkUnit::NOTHING_DONE;
        } catch (...) {
            logProcessFailure(*unit);
            return false;
        }
    }
    MemPage* page = _manager->getPage(unit->pool(), unit->pipeline());
    if (page == nullptr) {
        return false;
    }
    uint32_t result;
    try {
        result = unit->work(page);
    } catch (...) {
        logProcessFailure(*unit);
        placeFailedPage(unit, page);
        return false;
    }
    if (result != WorkUnit::KEEP_PAGE && !_manager->put(unit->pool(), result, page)) {
        // Not lost: back where it came from before the failure is reported.
        if (!_manager->put(unit->pool(), unit->pipeline(), page)) {
            placeFailedPage(unit, page);
        }
        throwUtils(fullPipelineMessage(unit->pool(), result), "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
    return result != unit->pipeline();
}

void WorkThread::sync()
{
    if (_syncRequested.exchange(false)) {
        for (WorkUnit* unit : _units) {
            unit->sync();
        }
    }
}

void WorkThread::flushPipeline(uint32_t pool, uint32_t pipeline)
{
    auto it = std::find_if(_units.begin(), _units.end(),
                           [&](WorkUnit* unit) { return unit->pool() == pool && unit->pipeline() == pipeline; });
    if (it == _units.end()) {
        return;
    }
    while (process(*it)) {
        sync();
    }
}

void WorkThread::finish()
{
    std::string lastError;
    bool failed = true;
    for (int attempt = 0; attempt < 10 && failed; ++attempt) {
        failed = false;
        bool done = false;
        while (!done && !failed) {
            done = true;
            // Every unit gets its step in a round, even after one reported not done.
            for (WorkUnit* unit : _units) {
                bool unitFailed = false;
                try {
                    if (!unit->flushStep()) {
                        done = false;
                    }
                } catch (std::exception const& e) {
                    lastError = e.what();
                    unitFailed = true;
                } catch (...) {
                    lastError = "unknown error";
                    unitFailed = true;
                }
                if (unitFailed) {
                    failed = true;
                    Log::log(LogLevel::Debug, "Utils", "Pipeline flush failed: " + lastError + ", retrying...");
                }
            }
            sync();
        }
    }
    if (failed) {
        Log::log(LogLevel::Failure, "Utils", "Pipeline flush failed: " + lastError);
    }
    for (WorkUnit* unit : _units) {
        try {
            unit->flush();
        } catch (...) {
        }
        try {
            unit->stop();
        } catch (...) {
        }
        try {
            unit->sync();
        } catch (...) {
        }
    }
}

void WorkThread::interrupt()
{
    if (running()) {
        for (WorkUnit* unit : _units) {
            unit->interrupt();
        }
    }
}

void WorkThread::error(std::string const& message)
{
    finish();
    if (_manager != nullptr) {
        _manager->error(message);
    }
}

SingleThread::SingleThread(PipelinePoolManager* manager, bool startAfterSync) : WorkThread(manager, startAfterSync) {}

SingleThread::~SingleThread()
{
    stop(false);
    join(false);
}

void SingleThread::addWork(WorkUnit* unit)
{
    if (_singleWorker != nullptr) {
        throwUtils("SingleThread can only have one worker", "", __PRETTY_FUNCTION__, __LINE__);
    }
    WorkThread::addWork(unit);
    _singleWorker = unit;
}

void SingleThread::workers()
{
    ZT_ASSERT(!_singleWorker->isPullWorker());
    WorkUnit* const unit = _singleWorker;
    uint32_t const pool = unit->pool();
    uint32_t const pipeline = unit->pipeline();
    MemPage* page = nullptr;
    bool busy = false;
    try {
        while (!shutdown()) {
            uint64_t const seen = _manager->arrivals(pool, pipeline);
            page = _manager->getPage(pool, pipeline);
            if (page != nullptr) {
                forward(unit, page, unit->work(page));
                page = nullptr;
                busy = true;
            } else {
                idle(*unit, seen, busy);
                busy = false;
            }
            if (_syncRequested.exchange(false)) {
                unit->sync();
                checkNUMABinding();
            }
        }
    } catch (...) {
        if (page != nullptr) {
            placeFailedPage(unit, page);
        }
        throw;
    }
}

SinglePullThread::SinglePullThread(PipelinePoolManager* manager, bool startAfterSync)
    : SingleThread(manager, startAfterSync)
{
}

SinglePullThread::~SinglePullThread()
{
    stop(false);
    join(false);
}

void SinglePullThread::workers()
{
    ZT_ASSERT(_singleWorker->isPullWorker());
    WorkUnit* const unit = _singleWorker;
    bool busy = false;
    while (!shutdown()) {
        // A pull stage that found nothing to do wakes early when a page comes back to its pipeline.
        uint64_t const seen = _manager->arrivals(unit->pool(), unit->pipeline());
        if (unit->work(nullptr) == WorkUnit::NOTHING_DONE) {
            idle(*unit, seen, busy);
            busy = false;
        } else {
            busy = true;
        }
        if (_syncRequested.exchange(false)) {
            unit->sync();
            checkNUMABinding();
        }
    }
}

StatThread::StatThread(PipelinePoolManager* manager) : WorkThread(manager, false) {}

StatThread::~StatThread()
{
    stop(false);
    join(false);
}

void StatThread::workers()
{
    while (!shutdown()) {
        yield(_sleepTime);
        _manager->signalSync();
    }
}

// ---------------------------------------------------------------------------
// Pipeline pool manager

PipelinePoolManager::Pool::Pool(uint32_t id, bool zeroOnReset, std::string name, MemPages::Config const& config)
    : pages(std::make_unique<MemPages>(config)), name(std::move(name)), id(id), zeroOnReset(zeroOnReset)
{
}

PipelinePoolManager::PipelinePoolManager()
{
    auto stat = std::make_unique<StatThread>(this);
    stat->setStartHandler([this] { waitOnSync(); });
    _threads.push_back(stat.release());
}

PipelinePoolManager::~PipelinePoolManager()
{
    for (WorkThread* thread : _threads) {
        delete thread;
    }
    _threads.clear();
    for (auto& pool : _pools) {
        for (auto& pipeline : pool->pipelines) {
            pipeline->queue.reset();
        }
    }
    _pools.clear();
}

uint32_t PipelinePoolManager::addPoolWithConfig(MemPages::Config const& config, std::string const& name,
                                                bool zeroOnReset)
{
    uint32_t const number = static_cast<uint32_t>(_pools.size());
    auto pool = std::make_unique<Pool>(number, zeroOnReset, name, config);
    pool->pages->addFreePageHandler([number](MemPages*) {
        throwUtils("Pipeline pool " + std::to_string(number) + " attempted to create more pages after initialization",
                   "Utils", __PRETTY_FUNCTION__, __LINE__);
    });
    _pools.push_back(std::move(pool));
    return number;
}

uint32_t PipelinePoolManager::addPool(uint32_t pages, uint32_t pageSize, uint32_t objectSize,
                                      MemPages::AllocType level, std::string const& name, uint32_t headerSize,
                                      bool zeroOnReset, bool sharedMemory)
{
    MemPages::Config config(pages, pageSize, level, headerSize, objectSize, sharedMemory ? name : std::string());
    return addPoolWithConfig(config, name, zeroOnReset);
}

uint32_t PipelinePoolManager::addVarSizedPool(uint32_t pages, uint32_t pageSize, MemPages::Config::Flags flags,
                                              MemPages::AllocType level, std::string const& name,
                                              uint32_t headerSize, bool zeroOnReset, bool sharedMemory)
{
    MemPages::Config config(pages, pageSize, level, headerSize, flags, sharedMemory ? name : std::string());
    return addPoolWithConfig(config, name, zeroOnReset);
}

uint32_t PipelinePoolManager::addPipeline(uint32_t pool, std::string name, std::string diagnostic,
                                          uint32_t capacity)
{
    if (pool >= _pools.size()) {
        throwUtils("Cannot add pipeline to the pool because the pool does not exist", "Utils", __PRETTY_FUNCTION__,
                   __LINE__);
    }
    Pool& target = *_pools[pool];
    auto pipeline = std::make_unique<Pipeline>(capacity == 0 ? target.pages->total() : capacity);
    pipeline->name = std::move(name);
    pipeline->diagnostic = std::move(diagnostic);
    target.pipelines.push_back(std::move(pipeline));
    return static_cast<uint32_t>(target.pipelines.size() - 1);
}

void PipelinePoolManager::NUMABindPool(uint32_t pool, int node)
{
    if (Pool* target = getPool(pool)) {
        target->pages->mbind(node);
    }
}

void PipelinePoolManager::reset()
{
    for (auto& pool : _pools) {
        resetPool(*pool);
    }
}

void PipelinePoolManager::reset(uint32_t pool)
{
    if (Pool* target = getPool(pool)) {
        resetPool(*target);
    }
}

void PipelinePoolManager::resetPool(Pool& pool)
{
    for (auto& pipeline : pool.pipelines) {
        auto lock = lockFor(*pipeline);
        pipeline->queue.reset();
    }
    uint32_t contained = 0;
    if (Pipeline* first = pool.getPipeline(0)) {
        auto lock = lockFor(*first);
        for (MemPage* page : *pool.pages) {
            if (pool.zeroOnReset) {
                page->zero();
            }
            first->queue.push(page);
        }
        contained = first->queue.size();
    }
    if (contained < pool.pages->total()) {
        throwUtils("Thread pool " + std::to_string(pool.id) + " failed to reset. Capacity is " +
                       std::to_string(pool.pages->total()) + " but pipeline only contains " +
                       std::to_string(contained) + " pages",
                   "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
}

boost::unique_lock<boost::mutex> PipelinePoolManager::lockFor(Pipeline& pipeline) const
{
    if (_lockPipelines) {
        return boost::unique_lock<boost::mutex>(pipeline.mutex);
    }
    return boost::unique_lock<boost::mutex>(pipeline.mutex, boost::defer_lock);
}

bool PipelinePoolManager::put(uint32_t pool, uint32_t dstPipeline, MemPage* page)
{
    ZT_ASSERT(page != nullptr);
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(dstPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, dstPipeline);
    auto lock = lockFor(pipeline);
    if (pipeline.queue.full()) {
        return false;
    }
    pipeline.queue.push(page);
    signalArrivals(pipeline, lock, 1);
    return true;
}

MemPage* PipelinePoolManager::getPage(uint32_t pool, uint32_t srcPipeline)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(srcPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, srcPipeline);
    auto lock = lockFor(pipeline);
    if (pipeline.queue.empty()) {
        return nullptr;
    }
    MemPage* page = pipeline.queue.front();
    pipeline.queue.pop();
    return page;
}

uint32_t PipelinePoolManager::passOn(uint32_t pool, uint32_t srcPipeline, uint32_t dstPipeline)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(srcPipeline < _pools[pool]->pipelines.size());
    std::array<MemPage*, PASS_PAGES> pages;
    uint32_t count = 0;
    {
        Pipeline& source = pipelineAt(pool, srcPipeline);
        auto lock = lockFor(source);
        while (count < PASS_PAGES && !source.queue.empty()) {
            pages[count++] = source.queue.front();
            source.queue.pop();
        }
    }
    if (count != 0 && !put(pool, dstPipeline, pages.begin(), pages.begin() + count)) {
        // Back where they came from, so that none is lost; the caller reports the full pipeline.
        put(pool, srcPipeline, pages.begin(), pages.begin() + count);
        throwUtils(fullPipelineMessage(pool, dstPipeline), "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
    return count;
}

void PipelinePoolManager::signalArrivals(Pipeline& pipeline, boost::unique_lock<boost::mutex>& lock, uint64_t pages)
{
    if (pages == 0) {
        return;
    }
    pipeline.arrivals.fetch_add(pages);
    bool const batchQueued = pipeline.queue.size() >= GATHER_PAGES;
    if (lock.owns_lock()) {
        lock.unlock();
    }
    // Gathering waiters are counted among the waiters; they want a wake only for a batch.
    uint32_t const gatherers = pipeline.gatherers.load();
    uint32_t const waiters = pipeline.waiters.load();
    if (gatherers == 0 && pages < waiters) {
        // Stages sharing an input (the parse threads): a page needs one of them, not all. A wake
        // taken by a waiter that has just begun to gather delays another only to its time-out.
        for (uint64_t page = 0; page < pages; ++page) {
            pipeline.arrived.notify_one();
        }
    } else if (waiters > gatherers || (gatherers != 0 && batchQueued)) {
        pipeline.arrived.notify_all();
    }
}

PipelinePoolManager::Pipeline* PipelinePoolManager::findPipeline(uint32_t pool, uint32_t pipeline) const
{
    Pool* target = getPool(pool);
    return target != nullptr ? target->getPipeline(pipeline) : nullptr;
}

uint64_t PipelinePoolManager::arrivals(uint32_t pool, uint32_t pipeline) const
{
    Pipeline* queue = findPipeline(pool, pipeline);
    return queue != nullptr ? queue->arrivals.load() : 0;
}

void PipelinePoolManager::waitForArrival(uint32_t pool, uint32_t pipeline, uint64_t seen, uint32_t ms,
                                         std::function<bool()> const& stop, bool gather)
{
    Pipeline* queue = findPipeline(pool, pipeline);
    if (queue == nullptr) {
        sleep(ms);
        return;
    }
    auto const start = boost::chrono::steady_clock::now();
    auto const deadline = start + boost::chrono::milliseconds(ms);
    boost::unique_lock<boost::mutex> lock(queue->mutex);
    if (gather) {
        // Each page would otherwise cost the stage a wake: a burst is taken at once, and a page
        // waits at most the gather time.
        auto const gathered = std::min(deadline, start + boost::chrono::microseconds(GATHER_MICROSECONDS));
        ++queue->waiters;
        ++queue->gatherers;
        while (queue->queue.size() < GATHER_PAGES && !stop()) {
            if (queue->arrived.wait_until(lock, gathered) == boost::cv_status::timeout) {
                break;
            }
        }
        --queue->gatherers;
        --queue->waiters;
        if (!queue->queue.empty() || queue->arrivals.load() != seen) {
            return;
        }
    }
    // Counted under the mutex: a put that follows sees the waiter and notifies.
    ++queue->waiters;
    while (queue->arrivals.load() == seen && !stop()) {
        if (queue->arrived.wait_until(lock, deadline) == boost::cv_status::timeout) {
            break;
        }
    }
    --queue->waiters;
}

void PipelinePoolManager::wakeWaiters(uint32_t pool, uint32_t pipeline)
{
    Pipeline* queue = findPipeline(pool, pipeline);
    if (queue == nullptr) {
        return;
    }
    // Taking the mutex orders the wake after a waiter's test of its stop condition.
    boost::unique_lock<boost::mutex> lock(queue->mutex);
    queue->arrived.notify_all();
}

MemPage* PipelinePoolManager::get(uint32_t pool, uint32_t srcPipeline, uint32_t retries, uint32_t sleepMs)
{
    MemPage* page = getPage(pool, srcPipeline);
    for (uint32_t retry = 0; page == nullptr && retry < retries; ++retry) {
        sleep(sleepMs);
        page = getPage(pool, srcPipeline);
    }
    return page;
}

uint32_t PipelinePoolManager::capacity(uint32_t pool) const
{
    Pool* target = getPool(pool);
    return target != nullptr ? target->pages->total() : 0;
}

uint32_t PipelinePoolManager::pipelines(uint32_t pool) const
{
    Pool* target = getPool(pool);
    return target != nullptr ? static_cast<uint32_t>(target->pipelines.size()) : 0;
}

uint32_t PipelinePoolManager::size(uint32_t pool, uint32_t pipeline) const
{
    Pipeline* queue = findPipeline(pool, pipeline);
    if (queue == nullptr) {
        return 0;
    }
    boost::unique_lock<boost::mutex> lock(queue->mutex);
    return queue->queue.size();
}

std::string_view PipelinePoolManager::poolName(uint32_t pool) const
{
    Pool* target = getPool(pool);
    return target != nullptr ? std::string_view(target->name) : std::string_view();
}

std::string_view PipelinePoolManager::pipelineName(uint32_t pool, uint32_t pipeline) const
{
    Pipeline* queue = findPipeline(pool, pipeline);
    return queue != nullptr ? std::string_view(queue->name) : std::string_view();
}

std::string_view PipelinePoolManager::pipelineDiagnostic(uint32_t pool, uint32_t pipeline) const
{
    Pipeline* queue = findPipeline(pool, pipeline);
    return queue != nullptr ? std::string_view(queue->diagnostic) : std::string_view();
}

bool PipelinePoolManager::started() const
{
    return std::any_of(_threads.begin(), _threads.end(), [](WorkThread* thread) { return thread->running(); });
}

WorkThread* PipelinePoolManager::createThread(WorkUnit& unit, int node, bool startAfterSync, bool front)
{
    // The thread object is allocated on its node.
    if (node >= 0) {
        NUMABindThreadMemory(node);
    }
    finally unbind([node] {
        if (node >= 0) {
            NUMAUnbindThreadMemory();
        }
    });
    std::unique_ptr<WorkThread> thread;
    if (unit.isPullWorker()) {
        thread = std::make_unique<SinglePullThread>(this, startAfterSync);
    } else {
        thread = std::make_unique<SingleThread>(this, startAfterSync);
    }
    thread->setStartHandler([this] { waitOnSync(); });
    thread->setName(unit.getName());
    thread->addWork(&unit);
    thread->setNUMANode(node);
    if (front) {
        _threads.insert(_threads.begin() + std::min<size_t>(1, _threads.size()), thread.get());
    } else {
        _threads.push_back(thread.get());
    }
    return thread.release();
}

void PipelinePoolManager::removeThread(WorkThread* thread)
{
    auto it = std::find(_threads.begin(), _threads.end(), thread);
    if (it == _threads.end()) {
        throwUtils("Attempting to remove unknown worker thread", "", __PRETTY_FUNCTION__, __LINE__);
    }
    _threads.erase(it);
}

void PipelinePoolManager::start()
{
    if (_pools.empty()) {
        throwUtils("There are no pools allocated", "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
    if (started()) {
        return;
    }
    reset();
    for (WorkThread* thread : _threads) {
        for (WorkUnit* unit : thread->units()) {
            unit->validate();
        }
    }
    {
        boost::unique_lock<boost::mutex> lock(_syncMutex);
        _syncCount = 0;
        _syncExpected = static_cast<uint32_t>(_threads.size());
        _errorReported = false;
    }
    _lockPipelines = threads() > 1;

    for (WorkThread* thread : _threads) {
        bool failed = false;
        try {
            thread->start();
        } catch (std::exception const& e) {
            failed = true;
            Log::log(LogLevel::Failure, "PipelinePoolManager::start", fi18n("Failed to start a thread: %1%", e.what()));
        } catch (...) {
            failed = true;
            Log::log(LogLevel::Failure, "PipelinePoolManager::start", fi18n("Failed to start a thread"));
        }
        if (failed) {
            // A thread that never ran never reaches the barrier.
            boost::unique_lock<boost::mutex> lock(_syncMutex);
            --_syncExpected;
            _syncCondition.notify_all();
        }
    }

    boost::unique_lock<boost::mutex> lock(_syncMutex);
    while (_syncCount < _syncExpected) {
        _syncCondition.wait(lock);
    }
}

void PipelinePoolManager::waitOnSync()
{
    boost::unique_lock<boost::mutex> lock(_syncMutex);
    ++_syncCount;
    while (_syncCount < _syncExpected) {
        _syncCondition.wait(lock);
    }
    _syncCondition.notify_all();
}

void PipelinePoolManager::interrupt()
{
    for (size_t i = 1; i < _threads.size(); ++i) {
        _threads[i]->interrupt();
    }
}

void PipelinePoolManager::stop()
{
    stopThreads(false);
}

void PipelinePoolManager::stopThreads(bool fromError)
{
    // One stop at a time. A stop run by a failing thread gives way to a stop
    // already in progress, which joins that thread.
    boost::unique_lock<boost::mutex> stopLock(_stopMutex, boost::defer_lock);
    if (fromError) {
        if (!stopLock.try_lock()) {
            return;
        }
    } else {
        stopLock.lock();
    }

    interrupt();
    for (size_t i = 1; i < _threads.size(); ++i) {
        _threads[i]->stop(false);
        _threads[i]->join(false);
    }
    ZT_ASSERT(_threads.size() > 0);
    _threads[0]->stop(false);
    _threads[0]->join(false);

    // Count before the reset puts every page back: a page that is in no
    // pipeline now was lost.
    std::string shortfall;
    for (auto& pool : _pools) {
        uint64_t sum = 0;
        for (auto& pipeline : pool->pipelines) {
            boost::unique_lock<boost::mutex> lock(pipeline->mutex);
            sum += pipeline->queue.size();
        }
        if (sum != pool->pages->total()) {
            if (!shortfall.empty()) {
                shortfall += "; ";
            }
            shortfall += fi18n("Thread pool %1% did not get all pages back: %2% of %3% pages are in its pipelines",
                               pool->id, sum, pool->pages->total());
        }
    }

    reset();
    cleanup();

    if (!shortfall.empty()) {
        Log::log(LogLevel::Failure, "Utils", shortfall);
        throwUtils(shortfall, "Utils", __PRETTY_FUNCTION__, __LINE__);
    }
}

void PipelinePoolManager::stopWorkThread(WorkUnit& unit)
{
    uint32_t joined = 0;
    for (WorkThread* thread : _threads) {
        if (thread->isWorkThreadFor(unit)) {
            thread->interrupt();
            thread->stop(false);
            thread->join(false);
            ++joined;
        }
    }
    Log::log(LogLevel::Debug, "PipelinePoolManager::stopWorkThread", "Joined " + std::to_string(joined) + " work threads");
}

void PipelinePoolManager::flushPipeline(uint32_t pool, uint32_t pipeline)
{
    for (WorkThread* thread : _threads) {
        thread->flushPipeline(pool, pipeline);
    }
}

void PipelinePoolManager::error(std::string const& message)
{
    try {
        bool act = false;
        {
            boost::unique_lock<boost::mutex> lock(_syncMutex);
            ++_syncCount; // a thread that failed before the barrier still counts in
            auto const deadline = boost::chrono::steady_clock::now() + ERROR_BARRIER_WAIT;
            while (_syncCount < _syncExpected) {
                if (_syncCondition.wait_until(lock, deadline) == boost::cv_status::timeout) {
                    break;
                }
            }
            _syncCondition.notify_all();
            if (!_errorReported) {
                _errorReported = true;
                act = true;
            }
        }
        // Acting without the sync mutex: the stop joins threads that may be
        // reporting their own failure right now.
        if (act) {
            if (_errorCallback) {
                _errorCallback(message);
            } else {
                stopThreads(true);
            }
        }
    } catch (std::exception const& e) {
        Log::log("PipelinePoolManager::error", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "PipelinePoolManager::error", "Unknown exception raised here");
    }
}

uint32_t PipelinePoolManager::getSyncInterval() const
{
    ZT_ASSERT(_threads.size() > 0);
    return _threads[0]->getSleepTime();
}

void PipelinePoolManager::setSyncInterval(uint32_t ms)
{
    ZT_ASSERT(_threads.size() > 0);
    _threads[0]->setSleepTime(ms);
}

void PipelinePoolManager::signalSync()
{
    for (WorkThread* thread : _threads) {
        thread->requestSync();
        thread->wakeForSync();
    }
}

} // namespace zt
