#pragma once

// Page pipelines: pools of pages with numbered first-in first-out pipelines,
// the work units (stages) that take a page from their input pipeline and name
// the pipeline it goes to next, and the named threads that run them.

#include "ZtUtils/Threads/DataStructures.h"
#include "ZtUtils/Threads/MemPages.h"
#include "ZtUtils/Threads/Runnable.h"
#include "ZtUtils/Threads/StateManager.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class PipelinePoolManager;

/// One stage of a page pipeline. work() answers each page with the pipeline
/// number to forward it to, KEEP_PAGE when the unit kept it, or (a pull unit
/// called without a page) NOTHING_DONE when it found nothing to do.
class WorkUnit {
public:
    static constexpr uint32_t KEEP_PAGE = 0xFFFFFFFF;
    static constexpr uint32_t NOTHING_DONE = 0xFFFFFFFE;
    static constexpr uint32_t NO_PIPELINE = 0xFFFFFFFF;

    WorkUnit(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string name);
    virtual ~WorkUnit();

    virtual bool isPullWorker() const { return _pullWorker; }
    virtual void validate() {}
    virtual void init(StateManager* /*state*/) {}
    virtual void start() {}
    virtual void interrupt() {}
    virtual void flush() {}
    /// True when nothing is left to flush.
    virtual bool flushStep() { return true; }
    virtual void stop() {}
    virtual uint32_t work(MemPage* page) = 0;
    virtual void sync() {}
    /// True when the unit has nothing to do until a page arrives in its input pipeline or a sync
    /// is asked: its thread's idle wait then lasts until one of those (at most INPUT_WAIT_MS)
    /// instead of the thread's sleep time, which saves a waiting stage its wake-ups.
    virtual bool waitsOnlyForInput() const { return false; }
    static constexpr uint32_t INPUT_WAIT_MS = 100;
    /// Where a page goes whose work failed: by default back to the input pipeline.
    virtual uint32_t onWorkError(MemPage* /*page*/) { return _pipeline; }

    uint32_t pool() const { return _pool; }
    uint32_t pipeline() const { return _pipeline; }
    std::string const& getName() const { return _name; }
    void setName(std::string const& name) { _name = name; }
    /// Chooses the input pipeline once.
    void setPipeline(uint32_t pipeline);

    PipelinePoolManager* getManager() const { return _manager; }
    void setManager(PipelinePoolManager* manager) { _manager = manager; }

protected:
    uint32_t _pool;
    PipelinePoolManager* _manager = nullptr;
    std::string _name;
    uint32_t _pipeline;
    bool _pullWorker;
};

/// The base of every pipeline stage of the capture system.
class PipelineWork : public WorkUnit {
public:
    PipelineWork(uint32_t pool, uint32_t pipeline, bool pullWorker, std::string const& name);

    void init(StateManager* state) override;
    void start() override { _stopped = false; }
    void interrupt() override { _stopped = true; }
    void stop() override { _stopped = true; }
    void flush() override;
    bool flushStep() override;
    void sync() override;

    virtual uint32_t getEmptyPipeline() { return 0; }
    virtual uint32_t getFirstPipeline() { return 1; }
    virtual uint32_t getLastPipeline();
    virtual void doInit(StateManager* state) = 0;

    /// The waiting pages last stored by sync(); 0 without a registered handle.
    uint32_t getWaitingPages() const;
    void setPipelines(uint32_t input, uint32_t next);
    /// Re-routes the output while the stage's thread does not run (to put a stage behind it).
    void setNextPipeline(uint32_t next) { _nextPipeline = next; }
    uint32_t getNextPipeline() const { return _nextPipeline; }
    bool stopped() const { return _stopped; }

protected:
    std::atomic<bool> _stopped{false};
    StateManager* _state = nullptr;
    uint32_t _nextPipeline = NO_PIPELINE;
    uint64_t _waitingPagesHandle = 0;
};

/// A thread that runs work units of one manager.
class WorkThread : public Runnable {
public:
    WorkThread(PipelinePoolManager* manager, bool startAfterSync);
    ~WorkThread() override;

    void start() override;
    void stop(bool noJoin) override;
    void run() override;
    void error(std::string const& message) override;
    /// The work loop, until a stop is requested.
    virtual void workers();
    /// One step for one unit; true when a page moved on.
    virtual bool process(WorkUnit* unit);
    virtual void addWork(WorkUnit* unit);
    virtual void interrupt();

    void setNUMANode(int node) { _numaNode = node; }
    int getNUMANode() const { return _numaNode; }
    uint32_t getSleepTime() const { return _sleepTime; }
    void setSleepTime(uint32_t ms) { _sleepTime = ms; }
    bool isWorkThreadFor(WorkUnit const& unit) const;
    std::vector<WorkUnit*> const& units() const { return _units; }

    void requestSync() { _syncRequested = true; }
    /// Wakes the thread's units waiting on their input pipelines, so that a sync request is
    /// served at its pace.
    void wakeForSync();
    void sync();
    void finish();
    void flushPipeline(uint32_t pool, uint32_t pipeline);
    void checkNUMABinding();

protected:
    /// Forwards a worked page; a full pipeline is an error while the page is
    /// still held by the caller.
    void forward(WorkUnit* unit, MemPage* page, uint32_t result);
    /// A stage with nothing to do: waits until a page is put into its pipeline after `seen`
    /// (the pipeline's arrivals before the attempt), the thread is stopped, or the sleep time
    /// passes, so that sync requests keep their pace. Sleeps instead when pipelines are unlocked.
    /// `busy`: the stage worked since its last wait, so its wait gathers a batch first.
    void idle(WorkUnit const& unit, uint64_t seen, bool busy = false);
    void onStopRequested() override;
    /// Places a page whose work failed where the unit says, else back where it
    /// came from; never throws.
    void placeFailedPage(WorkUnit* unit, MemPage* page);

    PipelinePoolManager* _manager;
    std::vector<WorkUnit*> _units;
    std::atomic<bool> _syncRequested{false};
    bool _startAfterSync;
    std::atomic<uint32_t> _sleepTime{10};
    std::atomic<int> _numaNode{-2};
    int _boundNode = -2;
};

/// Runs exactly one push unit.
class SingleThread : public WorkThread {
public:
    SingleThread(PipelinePoolManager* manager, bool startAfterSync);
    ~SingleThread() override;
    void workers() override;
    void addWork(WorkUnit* unit) override;

protected:
    WorkUnit* _singleWorker = nullptr;
};

/// Runs exactly one pull unit.
class SinglePullThread : public SingleThread {
public:
    SinglePullThread(PipelinePoolManager* manager, bool startAfterSync);
    ~SinglePullThread() override;
    void workers() override;
};

/// Runs no unit; asks every thread to sync once per sleep time.
class StatThread : public WorkThread {
public:
    explicit StatThread(PipelinePoolManager* manager);
    ~StatThread() override;
    void workers() override;
};

/// Page pools with numbered pipelines and the threads that move pages between
/// them. At start and stop every page of a pool is in its pipeline 0; a stop
/// checks that every page came back.
class PipelinePoolManager {
public:
    struct Pipeline {
        explicit Pipeline(uint32_t capacity) : queue(capacity) {}
        CircularQueue<MemPage*> queue;
        boost::mutex mutex;
        // Pages put so far (written under the mutex); idle stages wait for it to change.
        std::atomic<uint64_t> arrivals{0};
        std::atomic<uint32_t> waiters{0};
        // Waiters that gather a batch: woken only once GATHER_PAGES are queued (or by time).
        std::atomic<uint32_t> gatherers{0};
        boost::condition_variable arrived;
        std::string name;
        std::string diagnostic;
    };

    struct Pool {
        Pool(uint32_t id, bool zeroOnReset, std::string name, MemPages::Config const& config);
        Pipeline* getPipeline(uint32_t pipeline) const
        {
            return pipeline < pipelines.size() ? pipelines[pipeline].get() : nullptr;
        }

        std::unique_ptr<MemPages> pages;
        std::string name;
        std::vector<std::unique_ptr<Pipeline>> pipelines;
        uint32_t id;
        bool zeroOnReset;
    };

    PipelinePoolManager();
    virtual ~PipelinePoolManager();
    PipelinePoolManager(PipelinePoolManager const&) = delete;
    PipelinePoolManager& operator=(PipelinePoolManager const&) = delete;

    virtual uint32_t addPool(uint32_t pages, uint32_t pageSize, uint32_t objectSize, MemPages::AllocType level,
                             std::string const& name, uint32_t headerSize, bool zeroOnReset, bool sharedMemory);
    uint32_t addVarSizedPool(uint32_t pages, uint32_t pageSize, MemPages::Config::Flags flags,
                             MemPages::AllocType level, std::string const& name, uint32_t headerSize,
                             bool zeroOnReset, bool sharedMemory);
    /// Capacity 0 means the pool's page total.
    uint32_t addPipeline(uint32_t pool, std::string name, std::string diagnostic, uint32_t capacity);
    void NUMABindPool(uint32_t pool, int node);
    void reset();
    void reset(uint32_t pool);

    /// False (nothing changed) when the pipeline is full.
    bool put(uint32_t pool, uint32_t dstPipeline, MemPage* page);
    /// All pages of the range, or none.
    template <class It>
    bool put(uint32_t pool, uint32_t dstPipeline, It first, It last);
    template <class Page>
    bool put(uint32_t pool, uint32_t dstPipeline, Page* typedPage)
    {
        return put(pool, dstPipeline, static_cast<MemPage*>(typedPage));
    }

    MemPage* get(uint32_t pool, uint32_t srcPipeline, uint32_t retries, uint32_t sleepMs);
    /// Pages put into the pipeline so far; 0 for an unknown pipeline.
    uint64_t arrivals(uint32_t pool, uint32_t pipeline) const;
    /// A busy stage's wait gathers this many pages before it is woken...
    static constexpr uint32_t GATHER_PAGES = 256;
    /// ...or until this much time has passed since it began to wait.
    static constexpr uint32_t GATHER_MICROSECONDS = 1000;

    /// Waits up to `ms` until the pipeline's arrivals differ from `seen` or `stop` answers true.
    /// With `gather` (a stage that just worked) it first waits, up to GATHER_MICROSECONDS, for
    /// GATHER_PAGES queued pages, so a busy stage takes a burst per wake instead of one page.
    void waitForArrival(uint32_t pool, uint32_t pipeline, uint64_t seen, uint32_t ms,
                        std::function<bool()> const& stop, bool gather = false);
    /// Wakes every waiter of the pipeline to test its stop condition again.
    void wakeWaiters(uint32_t pool, uint32_t pipeline);
    MemPage* getPage(uint32_t pool, uint32_t srcPipeline);
    /// Moves up to PASS_PAGES pages waiting in `srcPipeline` to the end of `dstPipeline`, in order,
    /// with one lock of each; returns how many moved.
    uint32_t passOn(uint32_t pool, uint32_t srcPipeline, uint32_t dstPipeline);
    static constexpr uint32_t PASS_PAGES = 256;
    /// Takes pages into `sink` in one locked pass while `pred` wants more;
    /// returns the predicate's last answer.
    template <class Sink, class Pred>
    bool getPages(uint32_t pool, uint32_t srcPipeline, Sink& sink, uint32_t& count, Pred pred);
    template <class Sink, class Pred>
    uint32_t get(uint32_t pool, uint32_t srcPipeline, Sink& sink, Pred pred, uint32_t retries, uint32_t sleepMs);
    /// Takes the group at the front of the pipeline only when all its pages are queued (`pred`
    /// answers whether more pages of the group follow a page); returns the pages taken, 0 while
    /// the group is still incomplete. A stage never sees part of a group this way.
    template <class Sink, class Pred>
    uint32_t getWhole(uint32_t pool, uint32_t srcPipeline, Sink& sink, Pred pred);
    /// Takes up to `groups` whole groups from the front in one locked pass, the n-th into the sink
    /// `sinkFor(n)` answers; stops before a group that is not queued whole. Returns the groups taken.
    template <class SinkFor, class Pred>
    uint32_t getWholeGroups(uint32_t pool, uint32_t srcPipeline, SinkFor sinkFor, Pred pred, uint32_t groups);

    uint32_t capacity(uint32_t pool) const;
    uint32_t pipelines(uint32_t pool) const;
    uint32_t size(uint32_t pool, uint32_t pipeline) const;
    Pool* getPool(uint32_t pool) const { return pool < _pools.size() ? _pools[pool].get() : nullptr; }
    std::string_view poolName(uint32_t pool) const;
    std::string_view pipelineName(uint32_t pool, uint32_t pipeline) const;
    std::string_view pipelineDiagnostic(uint32_t pool, uint32_t pipeline) const;
    std::string poolSharedMemName(uint32_t pool) const { return _pools[pool]->pages->getSharedMemoryName(); }
    uint64_t poolActualMemorySize(uint32_t pool) const { return _pools[pool]->pages->actualMemorySize(); }
    uint8_t* getPoolRaw(uint32_t pool) const { return _pools[pool]->pages->raw(); }

    uint32_t threads() const { return _threads.empty() ? 0 : static_cast<uint32_t>(_threads.size() - 1); }
    StateManager& getState() { return _state; }
    bool started() const;
    bool lockPipelines() const { return _lockPipelines; }

    WorkThread* createThread(WorkUnit& unit, int node, bool startAfterSync, bool front);
    /// Hands a thread over to the caller without stopping it.
    void removeThread(WorkThread* thread);

    void start();
    void interrupt();
    /// Stops and joins every thread, then puts every page back into pipeline 0.
    /// Throws when pages of a pool did not come back.
    void stop();
    void stopWorkThread(WorkUnit& unit);
    void flushPipeline(uint32_t pool, uint32_t pipeline);
    /// Reports a thread's failure: the error callback, or else a stop.
    virtual void error(std::string const& message);
    virtual void cleanup() {}

    void setErrorCallback(std::function<void(std::string const&)> callback) { _errorCallback = std::move(callback); }
    uint32_t getSyncInterval() const;
    void setSyncInterval(uint32_t ms);
    void signalSync();
    /// The start barrier every thread passes before it works.
    void waitOnSync();

private:
    uint32_t addPoolWithConfig(MemPages::Config const& config, std::string const& name, bool zeroOnReset);
    void resetPool(Pool& pool);
    void stopThreads(bool fromError);
    boost::unique_lock<boost::mutex> lockFor(Pipeline& pipeline) const;
    /// Pages in the whole group at the front of the queue (the predicate says "more" for each page
    /// but its last); 0 when nothing is queued or that group is still incomplete. Under the lock.
    template <class Pred>
    static uint32_t frontGroupLength(Pipeline& pipeline, Pred& pred);
    /// Counts pages just pushed (lock still held) and wakes waiting stages after the unlock.
    static void signalArrivals(Pipeline& pipeline, boost::unique_lock<boost::mutex>& lock, uint64_t pages);
    Pipeline& pipelineAt(uint32_t pool, uint32_t pipeline) const { return *_pools[pool]->pipelines[pipeline]; }
    /// Null for an unknown pool or pipeline.
    Pipeline* findPipeline(uint32_t pool, uint32_t pipeline) const;

    std::vector<std::unique_ptr<Pool>> _pools;
    std::vector<WorkThread*> _threads;
    StateManager _state;
    std::function<void(std::string const&)> _errorCallback;
    boost::mutex _syncMutex;
    boost::condition_variable_any _syncCondition;
    uint32_t _syncCount = 0;
    uint32_t _syncExpected = 0; // threads that started and so will count in
    bool _lockPipelines = true;
    bool _errorReported = false;
    boost::mutex _stopMutex;
};

template <class It>
bool PipelinePoolManager::put(uint32_t pool, uint32_t dstPipeline, It first, It last)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(dstPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, dstPipeline);
    auto lock = lockFor(pipeline);
    auto count = std::distance(first, last);
    if (count < 0 || uint64_t(pipeline.queue.capacity() - pipeline.queue.size()) < uint64_t(count)) {
        return false;
    }
    for (; first != last; ++first) {
        pipeline.queue.push(*first);
    }
    signalArrivals(pipeline, lock, uint64_t(count));
    return true;
}

template <class Sink, class Pred>
bool PipelinePoolManager::getPages(uint32_t pool, uint32_t srcPipeline, Sink& sink, uint32_t& count, Pred pred)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(srcPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, srcPipeline);
    auto lock = lockFor(pipeline);
    bool more = true;
    while (!pipeline.queue.empty()) {
        ++count;
        MemPage* page = pipeline.queue.front();
        pipeline.queue.pop();
        sink.append(page);
        more = pred(page);
        if (!more) {
            break;
        }
    }
    return more;
}

template <class Sink, class Pred>
uint32_t PipelinePoolManager::get(uint32_t pool, uint32_t srcPipeline, Sink& sink, Pred pred, uint32_t retries,
                                  uint32_t sleepMs)
{
    uint32_t count = 0;
    bool more = getPages(pool, srcPipeline, sink, count, pred);
    for (uint32_t retry = 0; more && retry < retries; ++retry) {
        sleep(sleepMs);
        more = getPages(pool, srcPipeline, sink, count, pred);
    }
    return count;
}

template <class Pred>
uint32_t PipelinePoolManager::frontGroupLength(Pipeline& pipeline, Pred& pred)
{
    uint32_t const queued = pipeline.queue.size();
    uint32_t length = 0;
    bool more = true;
    while (more && length < queued) {
        more = pred(pipeline.queue.elementFromFront(length));
        ++length;
    }
    return more ? 0 : length;
}

template <class Sink, class Pred>
uint32_t PipelinePoolManager::getWhole(uint32_t pool, uint32_t srcPipeline, Sink& sink, Pred pred)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(srcPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, srcPipeline);
    auto lock = lockFor(pipeline);
    uint32_t const length = frontGroupLength(pipeline, pred);
    for (uint32_t taken = 0; taken < length; ++taken) {
        MemPage* page = pipeline.queue.front();
        pipeline.queue.pop();
        sink.append(page);
    }
    return length;
}

template <class SinkFor, class Pred>
uint32_t PipelinePoolManager::getWholeGroups(uint32_t pool, uint32_t srcPipeline, SinkFor sinkFor, Pred pred,
                                             uint32_t groups)
{
    ZT_ASSERT(pool < _pools.size());
    ZT_ASSERT(srcPipeline < _pools[pool]->pipelines.size());
    Pipeline& pipeline = pipelineAt(pool, srcPipeline);
    auto lock = lockFor(pipeline);
    uint32_t taken = 0;
    while (taken < groups) {
        uint32_t const length = frontGroupLength(pipeline, pred);
        if (length == 0) {
            break;
        }
        auto& sink = sinkFor(taken);
        for (uint32_t page = 0; page < length; ++page) {
            sink.append(pipeline.queue.front());
            pipeline.queue.pop();
        }
        ++taken;
    }
    return taken;
}

} // namespace zt
