#include "ZtUtils/Threads/ThreadPipeline.h"

#include "../../support/LogCapture.h"
#include "PipelineTestSupport.h"
#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <map>

#include <boost/filesystem.hpp>

#include <fstream>
#include <future>
#include <set>

namespace zt {
namespace {

using test::ForwardWork;
using test::waitFor;

using test::expectError;

/// A manager with one private heap pool of `pages` pages and `pipelines` pipelines.
std::unique_ptr<PipelinePoolManager> makeManager(uint32_t pages, uint32_t pipelines)
{
    auto manager = std::make_unique<PipelinePoolManager>();
    manager->addPool(pages, 256, 0, MemPages::HeapPages, "test_pool", 0, false, false);
    for (uint32_t i = 0; i < pipelines; ++i) {
        manager->addPipeline(0, "p" + std::to_string(i), "diag" + std::to_string(i), 0);
    }
    manager->reset();
    return manager;
}

struct PageSink {
    void append(MemPage* page) { pages.push_back(page); }
    std::vector<MemPage*> pages;
};

// ---------------------------------------------------------------------------
// Pools and pipelines

TEST(PipelinePoolManagerTest, StartWithoutPoolsFails)
{
    PipelinePoolManager manager;
    expectError([&] { manager.start(); }, "There are no pools allocated", "Utils");
}

TEST(PipelinePoolManagerTest, PipelinesBelongToExistingPools)
{
    PipelinePoolManager manager;
    manager.addPool(64, 256, 0, MemPages::HeapPages, "a", 0, false, false);
    manager.addVarSizedPool(8, 256, {}, MemPages::HeapPages, "b", 0, false, false);
    EXPECT_EQ(manager.addPipeline(0, "zero", "first", 0), 0u);
    EXPECT_EQ(manager.addPipeline(0, "one", "second", 16), 1u);
    EXPECT_EQ(manager.getPool(0)->getPipeline(0)->queue.capacity(), 64u); // 0: the pool's total
    EXPECT_EQ(manager.getPool(0)->getPipeline(1)->queue.capacity(), 16u);
    expectError([&] { manager.addPipeline(5, "x", "", 0); },
                "Cannot add pipeline to the pool because the pool does not exist", "Utils");

    EXPECT_EQ(manager.poolName(1), "b");
    EXPECT_EQ(manager.pipelineName(0, 1), "one");
    EXPECT_EQ(manager.pipelineDiagnostic(0, 0), "first");
    // Unknown numbers answer empty.
    EXPECT_EQ(manager.capacity(7), 0u);
    EXPECT_EQ(manager.pipelines(7), 0u);
    EXPECT_EQ(manager.size(0, 9), 0u);
    EXPECT_EQ(manager.poolName(7), "");
    EXPECT_EQ(manager.pipelineName(0, 9), "");
}

TEST(PipelinePoolManagerTest, ResetFailsWhenPipelineZeroCannotHoldThePool)
{
    PipelinePoolManager manager;
    manager.addPool(64, 256, 0, MemPages::HeapPages, "small", 0, false, false);
    manager.addPipeline(0, "empty", "", 32);
    for (int attempt = 0; attempt < 2; ++attempt) { // every reset, not just the first
        expectError([&] { manager.reset(); },
                    "Thread pool 0 failed to reset. Capacity is 64 but pipeline only contains 32 pages", "Utils");
    }
    manager.reset(3); // an unknown pool is ignored
}

TEST(PipelinePoolManagerTest, ResetZeroesPagesWhenAsked)
{
    PipelinePoolManager manager;
    manager.addPool(2, 256, 0, MemPages::HeapPages, "z", 0, true, false);
    manager.addPipeline(0, "empty", "", 0);
    manager.reset();
    MemPage* page = manager.getPage(0, 0);
    page->getRaw()[10] = 7;
    page->commit(page->nextNoMax<char>(4), 4);
    manager.put(0, 0, page);
    manager.reset();
    EXPECT_EQ(page->getRaw()[10], 0);
    EXPECT_TRUE(page->empty());
}

TEST(PipelinePoolManagerTest, PutIntoAFullPipelineChangesNothing)
{
    auto manager = makeManager(8, 2);
    manager->addPipeline(0, "narrow", "", 4);
    std::vector<MemPage*> pages;
    for (int i = 0; i < 8; ++i) {
        pages.push_back(manager->getPage(0, 0));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(manager->put(0, 2, pages[i]));
    }
    EXPECT_FALSE(manager->put(0, 2, pages[4]));
    EXPECT_EQ(manager->size(0, 2), 4u);
    EXPECT_EQ(manager->getPage(0, 2), pages[0]); // still first in, first out

    // All or nothing: five pages do not go into a pipeline with four free entries.
    EXPECT_TRUE(manager->put(0, 1, pages.begin(), pages.begin() + 0));
    EXPECT_FALSE(manager->put(0, 2, pages.begin() + 3, pages.begin() + 8));
    EXPECT_EQ(manager->size(0, 2), 3u);
    EXPECT_TRUE(manager->put(0, 1, pages.begin() + 4, pages.end()));
    EXPECT_EQ(manager->size(0, 1), 4u);
    EXPECT_EQ(manager->getPage(0, 1), pages[4]);
    manager->reset();
}

TEST(PipelinePoolManagerTest, GetRetriesAnEmptyPipelineThenGivesUp)
{
    auto manager = makeManager(4, 2);
    EXPECT_EQ(manager->get(0, 1, 3, 10), nullptr);
    EXPECT_NE(manager->get(0, 0, 3, 10), nullptr);
    manager->reset();
}

// A stage that just worked waits for a batch before it is woken; neither a batch put from
// another thread nor a lone page may leave it asleep for its whole (here two minute) sleep time.
TEST(PipelinePoolManagerTest, AGatheringWaitEndsForABatchAndForALonePage)
{
    auto manager = makeManager(PipelinePoolManager::GATHER_PAGES + 4, 2);
    auto const never = [] { return false; };
    constexpr uint32_t TWO_MINUTES_MS = 120000;
    auto waitsBriefly = [&](std::function<void()> const& put) {
        uint64_t const seen = manager->arrivals(0, 1);
        auto waited = std::async(std::launch::async, [&] {
            manager->waitForArrival(0, 1, seen, TWO_MINUTES_MS, never, true);
        });
        put();
        return waited.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    };

    EXPECT_TRUE(waitsBriefly([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (uint32_t i = 0; i < PipelinePoolManager::GATHER_PAGES; ++i) {
            ASSERT_TRUE(manager->put(0, 1, manager->getPage(0, 0)));
        }
    }));
    EXPECT_EQ(manager->size(0, 1), PipelinePoolManager::GATHER_PAGES);
    while (MemPage* page = manager->getPage(0, 1)) {
        ASSERT_TRUE(manager->put(0, 0, page));
    }
    EXPECT_TRUE(waitsBriefly([&] { ASSERT_TRUE(manager->put(0, 1, manager->getPage(0, 0))); }));
    EXPECT_TRUE(waitsBriefly([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(manager->put(0, 1, manager->getPage(0, 0)));
    }));
    manager->reset();
}

TEST(PipelinePoolManagerTest, GetPagesStopsWhenThePredicateIsSatisfied)
{
    auto manager = makeManager(6, 1);
    PageSink sink;
    uint32_t count = 0;
    int calls = 0;
    bool more = manager->getPages(0, 0, sink, count, [&](MemPage*) { return ++calls < 2; });
    EXPECT_FALSE(more);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(sink.pages.size(), 2u);
    EXPECT_EQ(manager->size(0, 0), 4u);

    // Wanting more than there is: everything is taken, the answer stays "more".
    PageSink rest;
    EXPECT_EQ(manager->get(0, 0, rest, [](MemPage*) { return true; }, 2, 1), 4u);
    EXPECT_EQ(manager->size(0, 0), 0u);
    manager->reset();
}

TEST(PipelinePoolManagerTest, GetWholeTakesAGroupOnlyWhenAllItsPagesAreQueued)
{
    // Groups of three pages: the predicate answers "more" for the first two of each.
    auto manager = makeManager(6, 2);
    std::vector<MemPage*> pages;
    while (MemPage* page = manager->get(0, 0, 0, 0)) {
        pages.push_back(page);
    }
    std::map<MemPage*, int> position;
    for (size_t i = 0; i < pages.size(); ++i) {
        position[pages[i]] = int(i % 3);
    }
    auto more = [&](MemPage* page) { return position[page] < 2; };

    ASSERT_TRUE(manager->put(0, 1, pages[0]));
    ASSERT_TRUE(manager->put(0, 1, pages[1]));
    PageSink sink;
    EXPECT_EQ(manager->getWhole(0, 1, sink, more), 0u);
    EXPECT_TRUE(sink.pages.empty());
    EXPECT_EQ(manager->size(0, 1), 2u);

    ASSERT_TRUE(manager->put(0, 1, pages.begin() + 2, pages.end()));
    EXPECT_EQ(manager->getWhole(0, 1, sink, more), 3u);
    EXPECT_EQ(sink.pages, std::vector<MemPage*>(pages.begin(), pages.begin() + 3));
    EXPECT_EQ(manager->getWhole(0, 1, sink, more), 3u);
    EXPECT_EQ(manager->getWhole(0, 1, sink, more), 0u);
    manager->reset();
}

TEST(PipelinePoolManagerTest, PassOnMovesTheWaitingPagesInOrderAndLosesNoneToAFullPipeline)
{
    uint32_t const waiting = PipelinePoolManager::PASS_PAGES + 2;
    auto manager = makeManager(waiting, 3);
    manager->addPipeline(0, "narrow", "", 1);
    std::vector<MemPage*> pages;
    while (MemPage* page = manager->getPage(0, 0)) {
        pages.push_back(page);
    }
    ASSERT_TRUE(manager->put(0, 1, pages.begin(), pages.end()));

    // A pass is bounded; the rest follows in the next one, behind the first.
    EXPECT_EQ(manager->passOn(0, 1, 2), PipelinePoolManager::PASS_PAGES);
    EXPECT_EQ(manager->passOn(0, 1, 2), 2u);
    EXPECT_EQ(manager->passOn(0, 1, 2), 0u);
    PageSink moved;
    uint32_t count = 0;
    manager->getPages(0, 2, moved, count, [](MemPage*) { return true; });
    EXPECT_EQ(moved.pages, pages);

    // Two pages into a pipeline with room for one: the pass fails and both stay where they were.
    ASSERT_TRUE(manager->put(0, 1, pages.begin(), pages.begin() + 2));
    expectError([&] { manager->passOn(0, 1, 3); }, "Thread pool 0 pipeline 3 was full and could not push page",
                "Utils");
    EXPECT_EQ(manager->size(0, 1), 2u);
    EXPECT_EQ(manager->size(0, 3), 0u);
    manager->reset();
}

TEST(PipelinePoolManagerTest, AskingThePoolItselfForAPageIsAFault)
{
    auto manager = makeManager(1, 1);
    MemPages& pages = *manager->getPool(0)->pages;
    MemPage* only = pages.get();
    expectError([&] { pages.get(); }, "Pipeline pool 0 attempted to create more pages after initialization", "Utils");
    pages.put(only, false);
}

// ---------------------------------------------------------------------------
// Work units

class PlainUnit : public WorkUnit {
public:
    PlainUnit(uint32_t pipeline) : WorkUnit(0, pipeline, false, "plain") {}
    uint32_t work(MemPage*) override { return KEEP_PAGE; }
};

class OtherUnit : public WorkUnit {
public:
    OtherUnit() : WorkUnit(0, 1, false, "other") {}
    uint32_t work(MemPage*) override { return KEEP_PAGE; }
};

class RegisteringWork : public PipelineWork {
public:
    RegisteringWork(bool registerHandle) : PipelineWork(0, 1, false, "reg"), _register(registerHandle) {}
    void doInit(StateManager* state) override
    {
        if (_register) {
            _waitingPagesHandle = state->add("waiting", "pages waiting", uint64_t(0));
        }
    }
    uint32_t work(MemPage*) override { return 2; }

private:
    bool _register;
};

TEST(WorkUnitTest, DefaultsAndPipelineChoice)
{
    PlainUnit unit(3);
    EXPECT_EQ(unit.onWorkError(nullptr), 3u); // failed pages go back to the input
    expectError([&] { unit.setPipeline(4); }, "Worker cannot change the source pipeline", "");

    ForwardWork work(0, 1, 2, "w");
    EXPECT_EQ(work.pipeline(), 1u);
    EXPECT_EQ(work.getNextPipeline(), 2u);
    expectError([&] { work.setPipelines(1, 2); }, "Worker cannot change the source pipeline", "");
}

TEST(WorkUnitTest, PipelineWorkReportsItsPoolsPipelines)
{
    auto manager = makeManager(4, 12);
    RegisteringWork work(false);
    SingleThread thread(manager.get(), false);
    thread.addWork(&work);
    EXPECT_EQ(work.getManager(), manager.get());
    EXPECT_EQ(work.getLastPipeline(), 11u);
    EXPECT_EQ(work.getEmptyPipeline(), 0u);
    EXPECT_EQ(work.getFirstPipeline(), 1u);
    work.sync(); // no handle: nothing stored, nothing read
    EXPECT_EQ(work.getWaitingPages(), 0u);
    EXPECT_EQ(manager->getState().size(), 0u);
}

TEST(WorkUnitTest, SyncStoresTheWaitingPages)
{
    auto manager = makeManager(4, 2);
    RegisteringWork work(true);
    SingleThread thread(manager.get(), false);
    thread.addWork(&work);
    manager->put(0, 1, manager->getPage(0, 0));
    manager->put(0, 1, manager->getPage(0, 0));
    work.sync();
    EXPECT_EQ(work.getWaitingPages(), 2u);
    EXPECT_FALSE(manager->getState().modified(1)); // read with clearing
    manager->reset();
}

// ---------------------------------------------------------------------------
// Work threads

TEST(WorkThreadTest, UnitsAreAddedOnlyWhileStopped)
{
    auto manager = makeManager(4, 2);
    PlainUnit first(1), second(1);
    SingleThread thread(manager.get(), false);
    thread.addWork(&first);
    expectError([&] { thread.addWork(&second); }, "SingleThread can only have one worker", "");

    WorkThread multi(manager.get(), false);
    multi.addWork(&first);
    OtherUnit other;
    multi.addWork(&other);
    EXPECT_FALSE(multi.isWorkThreadFor(first)); // two units: never "the" thread of one
    EXPECT_TRUE(thread.isWorkThreadFor(second)); // same type, other object
    EXPECT_FALSE(thread.isWorkThreadFor(other));
}

TEST(WorkThreadTest, ProcessForwardsOrKeepsPages)
{
    auto manager = makeManager(4, 3);
    ForwardWork forward(0, 0, 2, "fwd");
    SingleThread thread(manager.get(), false);
    thread.addWork(&forward);
    EXPECT_TRUE(thread.process(&forward));
    EXPECT_EQ(manager->size(0, 2), 1u);

    PlainUnit keeper(0); // keeps every page: nothing is put anywhere
    SingleThread keeperThread(manager.get(), false);
    keeperThread.addWork(&keeper);
    MemPage* before = manager->getPool(0)->getPipeline(0)->queue.front();
    EXPECT_TRUE(keeperThread.process(&keeper));
    EXPECT_EQ(manager->size(0, 0), 2u);
    EXPECT_EQ(manager->size(0, 1) + manager->size(0, 2), 1u);
    (void)before;
    manager->reset();
}

TEST(WorkThreadTest, ProcessReturnsThePageWhenTheTargetIsFull)
{
    PipelinePoolManager manager;
    manager.addPool(4, 256, 0, MemPages::HeapPages, "p", 0, false, false);
    manager.addPipeline(0, "empty", "", 0);
    manager.addPipeline(0, "in", "", 0);
    manager.addPipeline(0, "full", "", 1);
    manager.reset();
    manager.put(0, 2, manager.getPage(0, 0)); // "full" is now full
    MemPage* page = manager.getPage(0, 0);
    manager.put(0, 1, page);

    ForwardWork work(0, 1, 2, "tofull");
    SingleThread thread(&manager, false);
    thread.addWork(&work);
    expectError([&] { thread.process(&work); }, "Thread pool 0 pipeline 2 was full and could not push page",
                "Utils");
    EXPECT_EQ(manager.size(0, 1), 1u) << "the page went back where it came from";
    EXPECT_EQ(manager.getPage(0, 1), page);
    manager.reset();
}

TEST(WorkThreadTest, ProcessPlacesAFailedPageWhereTheUnitSays)
{
    auto manager = makeManager(2, 2);
    ForwardWork work(0, 1, 0, "fails");
    work.failAt = 1;
    SingleThread thread(manager.get(), false);
    thread.addWork(&work);
    manager->put(0, 1, manager->getPage(0, 0));
    EXPECT_FALSE(thread.process(&work));
    EXPECT_EQ(manager->size(0, 1), 1u);
    manager->reset();
}

class SlowFlushUnit : public WorkUnit {
public:
    SlowFlushUnit() : WorkUnit(0, 1, false, "slowflush") {}
    bool flushStep() override
    {
        ++steps;
        if (throwFirst && steps == 1) {
            throw std::runtime_error("flush hiccup");
        }
        return steps >= doneAfter;
    }
    void flush() override { ++flushes; }
    void stop() override { ++stops; }
    uint32_t work(MemPage*) override { return KEEP_PAGE; }

    int steps = 0;
    int doneAfter = 3;
    bool throwFirst = false;
    int flushes = 0;
    int stops = 0;
};

TEST(WorkThreadTest, FinishRepeatsFlushStepsUntilDone)
{
    auto manager = makeManager(2, 2);
    SlowFlushUnit unit;
    SingleThread thread(manager.get(), false);
    thread.addWork(&unit);
    thread.finish();
    EXPECT_EQ(unit.steps, 3); // false, false, true: one attempt
    EXPECT_EQ(unit.flushes, 1);
    EXPECT_EQ(unit.stops, 1);
}

TEST(WorkThreadTest, FinishRetriesAfterAFailedFlushStep)
{
    test::LogCapture log;
    auto manager = makeManager(2, 2);
    SlowFlushUnit unit;
    unit.throwFirst = true;
    unit.doneAfter = 2;
    SingleThread thread(manager.get(), false);
    thread.addWork(&unit);
    thread.finish();
    EXPECT_EQ(unit.steps, 2); // the failed attempt, then a good one
    EXPECT_EQ(log.find("Pipeline flush failed: flush hiccup, retrying...").size(), 1u);
    EXPECT_EQ(unit.stops, 1);
}

/// Throws from `work`; a pull unit takes its page itself and gives it back when it fails.
class FailingUnit : public WorkUnit {
public:
    explicit FailingUnit(bool pull) : WorkUnit(0, 1, pull, pull ? "failing-pull" : "failing-push") {}
    uint32_t work(MemPage* page) override
    {
        if (isPullWorker()) {
            page = getManager()->getPage(0, 1);
            if (page == nullptr) {
                return NOTHING_DONE;
            }
            getManager()->put(0, 1, page);
        }
        throw std::runtime_error("disk gone");
    }
};

// A failure of a unit while its pipeline is flushed ended the flush without a word.
TEST(WorkThreadTest, AUnitFailingDuringAFlushIsLoggedAndKeepsItsPage)
{
    for (bool const pull : {true, false}) {
        SCOPED_TRACE(pull ? "pull" : "push");
        test::LogCapture log;
        auto manager = makeManager(2, 2);
        FailingUnit unit(pull);
        SingleThread thread(manager.get(), false);
        thread.addWork(&unit);
        manager->put(0, 1, manager->getPage(0, 0));
        thread.flushPipeline(0, 1);
        EXPECT_EQ(log.find(unit.getName() + " failed while its pipeline was flushed: disk gone").size(), 1u);
        EXPECT_EQ(manager->size(0, 1), 1u);
        manager->reset();
    }
}

// ---------------------------------------------------------------------------
// The manager running threads

/// A pull stage that takes empty pages from pipeline 0 and fills pipeline 1.
class ProducerWork : public PipelineWork {
public:
    explicit ProducerWork(std::function<bool()> allStarted)
        : PipelineWork(0, 0, true, "zt-producer"), _allStarted(std::move(allStarted))
    {
    }
    void doInit(StateManager*) override {}
    uint32_t work(MemPage* page) override
    {
        if (page != nullptr) {
            ++misuse;
        }
        if (stopped()) {
            return NOTHING_DONE;
        }
        if (!_allStarted()) {
            ++workBeforeBarrier;
        }
        MemPage* empty = _manager->getPage(0, 0);
        if (empty == nullptr) {
            return NOTHING_DONE;
        }
        empty->clear();
        uint64_t* place = empty->nextNoMax<uint64_t>(sizeof(uint64_t));
        *place = produced;
        empty->commit(place, sizeof(uint64_t));
        if (!_manager->put(0, 1, empty)) {
            _manager->put(0, 0, empty);
            return NOTHING_DONE;
        }
        ++produced;
        return 1;
    }

    std::atomic<uint64_t> produced{0};
    std::atomic<int> workBeforeBarrier{0};
    std::atomic<int> misuse{0};

private:
    std::function<bool()> _allStarted;
};

std::set<std::string> threadNames()
{
    std::set<std::string> names;
    boost::system::error_code ec;
    for (auto const& entry : boost::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm((entry.path() / "comm").string());
        std::string name;
        if (std::getline(comm, name)) {
            names.insert(name);
        }
    }
    return names;
}

/// 64 pages: a pull producer 0 -> 1, a push stage 1 -> 2 and a push stage 2 -> 0.
/// The last stage starts slowly, so a missing start barrier would let the
/// others work before it is ready.
class RunningPipelineTest : public ::testing::Test {
protected:
    class SlowStartWork : public ForwardWork {
    public:
        using ForwardWork::ForwardWork;
        void start() override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ForwardWork::start();
        }
    };

    void SetUp() override
    {
        _manager.addPool(64, 512, 0, MemPages::HeapPages, "ring", 0, false, false);
        for (char const* name : {"empty", "filled", "checked"}) {
            _manager.addPipeline(0, name, "", 0);
        }
        _stage1.onWork = [this](MemPage*) {
            if (!allStarted()) {
                ++_producer.workBeforeBarrier;
            }
        };
        for (auto* thread : {_manager.createThread(_producer, -1, false, false),
                             _manager.createThread(_stage1, -1, false, false),
                             _manager.createThread(_stage2, -1, false, false)}) {
            thread->setSleepTime(1);
        }
    }

    void TearDown() override
    {
        if (_manager.started()) {
            _manager.stop();
        }
    }

    bool allStarted() const { return _stage1.starts + _stage2.starts >= 2; }

    ForwardWork _stage1{0, 1, 2, "zt-stage1"};
    SlowStartWork _stage2{0, 2, 0, "zt-stage2"};
    ProducerWork _producer{[this] { return allStarted(); }};
    PipelinePoolManager _manager; // destroyed first: its threads stop before the units go
};

TEST_F(RunningPipelineTest, PagesCirculateAndAllComeBackOnStop)
{
    _manager.start();
    EXPECT_TRUE(_manager.lockPipelines()); // three work threads
    EXPECT_TRUE(allStarted()) << "start() returns only after every thread passed the barrier";

    ASSERT_TRUE(waitFor([&] { return _stage2.processed >= 5000; }));
    std::set<std::string> names = threadNames();
    for (char const* name : {"zt-producer", "zt-stage1", "zt-stage2"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }

    _manager.stop();
    EXPECT_EQ(_producer.workBeforeBarrier, 0);
    EXPECT_EQ(_producer.misuse, 0);
    EXPECT_FALSE(_manager.started());
    EXPECT_EQ(_manager.size(0, 0), _manager.capacity(0));
    EXPECT_EQ(_manager.size(0, 1), 0u);
    EXPECT_EQ(_manager.size(0, 2), 0u);
    // Every page the producer filled went through both stages or is still on its way.
    EXPECT_GE(_producer.produced.load(), _stage2.processed.load());

    // A manager can be started again.
    uint64_t before = _stage2.processed;
    _manager.start();
    ASSERT_TRUE(waitFor([&] { return _stage2.processed >= before + 500; }));
    _manager.stop();
    EXPECT_EQ(_manager.size(0, 0), 64u);
}

TEST_F(RunningPipelineTest, AFailingUnitReturnsItsPageAndTheCallbackFiresOnce)
{
    std::atomic<int> callbacks{0};
    std::string reported;
    _manager.setErrorCallback([&](std::string const& message) {
        reported = message;
        ++callbacks;
    });
    // Stage two fails first; stage one still gets pages for its own failure
    // (stage two sent 98 pages round), which is only counted.
    _stage2.failAt = 99;
    _stage1.failAt = 100;
    _manager.start();
    ASSERT_TRUE(waitFor([&] { return _stage1.failures == 1 && _stage2.failures == 1; }));
    ASSERT_TRUE(waitFor([&] { return callbacks >= 1; }));
    _manager.stop();
    EXPECT_EQ(callbacks, 1);
    EXPECT_NE(reported.find("failed on purpose"), std::string::npos);
    EXPECT_EQ(_manager.size(0, 0), 64u) << "the failed pages came back through the error path";
}

TEST_F(RunningPipelineTest, WithoutACallbackAFailureStopsThePipeline)
{
    _stage2.failAt = 200;
    _manager.start();
    ASSERT_TRUE(waitFor([&] { return !_manager.started(); }));
    _manager.stop(); // joins what is left and counts again
    EXPECT_EQ(_manager.size(0, 0), 64u);
    EXPECT_EQ(_stage2.failures, 1);
}

TEST_F(RunningPipelineTest, TwoFailuresWithoutACallbackStopOnce)
{
    // The stop run by the first failure joins the second failing thread.
    _stage2.failAt = 99;
    _stage1.failAt = 100;
    _manager.start();
    ASSERT_TRUE(waitFor([&] { return _stage1.failures == 1 && _stage2.failures == 1; }));
    ASSERT_TRUE(waitFor([&] { return !_manager.started(); }));
    _manager.stop();
    EXPECT_EQ(_manager.size(0, 0), 64u);
}

TEST_F(RunningPipelineTest, StopReportsPagesThatDidNotComeBack)
{
    MemPage* held = nullptr;
    _manager.start();
    ASSERT_TRUE(waitFor([&] { return _stage2.processed >= 10; }));
    _manager.stopWorkThread(_producer);
    // Take one page out of circulation, as a stage that loses a page would.
    ASSERT_TRUE(waitFor([&] {
        held = _manager.getPage(0, 0);
        return held != nullptr;
    }));
    try {
        _manager.stop();
        FAIL() << "a lost page must be reported";
    } catch (Exception const& e) {
        EXPECT_NE(e.message().find("Thread pool 0 did not get all pages back: 63 of 64"), std::string::npos)
            << e.message();
        EXPECT_EQ(e.module(), "Utils");
    }
}

TEST(PipelinePoolManagerTest, IdleStagesWaitOnTheirPipelineNotOnTheSleepTime)
{
    // One page circulates between a pull stage and a push stage that idle for a minute at a time:
    // each must wake as soon as the page reaches its pipeline, and a stop must wake both.
    auto manager = makeManager(1, 2);
    ProducerWork producer([] { return true; });
    ForwardWork back(0, 1, 0, "zt-back");
    for (auto* thread : {manager->createThread(producer, -1, false, false),
                         manager->createThread(back, -1, false, false)}) {
        thread->setSleepTime(60000);
    }
    manager->start();
    ASSERT_TRUE(waitFor([&] { return back.processed >= 200; }, std::chrono::seconds(20)));

    auto stopped = std::async(std::launch::async, [&] { manager->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stopped.get();
    EXPECT_EQ(manager->size(0, 0), 1u);
}

class InputOnlyWork : public ForwardWork {
public:
    using ForwardWork::ForwardWork;
    bool waitsOnlyForInput() const override { return true; }
    void sync() override { ++syncs; }
    std::atomic<uint64_t> syncs{0};
};

TEST(PipelinePoolManagerTest, AStageWaitingOnlyForItsInputWakesForPagesAndSyncRequests)
{
    // The stage idles past its sleep time: pages and sync requests still reach it at once.
    auto manager = makeManager(4, 2);
    InputOnlyWork stage(0, 1, 0, "zt-input-only");
    manager->createThread(stage, -1, false, false)->setSleepTime(1);
    manager->start();
    for (int round = 0; round < 20; ++round) {
        uint64_t const syncs = stage.syncs;
        manager->signalSync();
        ASSERT_TRUE(waitFor([&] { return stage.syncs > syncs; }, std::chrono::seconds(20))) << round;
        ASSERT_TRUE(manager->put(0, 1, manager->getPage(0, 0)));
        ASSERT_TRUE(waitFor([&] { return stage.processed > uint64_t(round); }, std::chrono::seconds(20))) << round;
    }
    auto stopped = std::async(std::launch::async, [&] { manager->stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stopped.get();
    EXPECT_EQ(manager->size(0, 0), 4u);
}

class FailingStartWork : public ForwardWork {
public:
    using ForwardWork::ForwardWork;
    void start() override { throw std::runtime_error("cannot start"); }
};

TEST(PipelinePoolManagerTest, AThreadFailingBeforeTheBarrierStillLetsStartReturn)
{
    auto manager = makeManager(4, 2);
    ForwardWork fine(0, 1, 0, "zt-fine");
    FailingStartWork broken(0, 0, 1, "zt-broken");
    manager->createThread(fine, -1, false, false);
    manager->createThread(broken, -1, false, false); // starts its unit before the barrier
    std::atomic<int> callbacks{0};
    manager->setErrorCallback([&](std::string const& message) {
        EXPECT_EQ(message, "cannot start");
        ++callbacks;
    });
    manager->start(); // must not wait forever for the failed thread
    ASSERT_TRUE(waitFor([&] { return callbacks == 1; }));
    manager->stop();
    EXPECT_EQ(manager->size(0, 0), 4u);
}

TEST(PipelinePoolManagerTest, StopWorkThreadJoinsThreadsOfThatUnitType)
{
    test::LogCapture log;
    auto manager = makeManager(4, 2);
    ForwardWork work(0, 1, 0, "zt-one");
    manager->createThread(work, -1, false, false);
    manager->start();
    EXPECT_FALSE(manager->lockPipelines()); // one work thread: queues without locks
    PlainUnit nobody(1);
    manager->stopWorkThread(nobody);
    EXPECT_EQ(log.find("Joined 0 work threads").size(), 1u);
    manager->stopWorkThread(work);
    EXPECT_EQ(log.find("Joined 1 work threads").size(), 1u);
    EXPECT_EQ(log.find("Joined 1 work threads")[0].module, "PipelinePoolManager::stopWorkThread");
    manager->stop();
}

TEST(PipelinePoolManagerTest, ThreadListOrderAndRemoval)
{
    auto manager = makeManager(4, 3);
    ForwardWork a(0, 1, 2, "a"), b(0, 2, 0, "b");
    WorkThread* ta = manager->createThread(a, -1, false, false);
    WorkThread* tb = manager->createThread(b, -1, false, true); // right after the statistics thread
    EXPECT_EQ(manager->threads(), 2u);
    EXPECT_EQ(tb->getName(), "b");
    manager->removeThread(ta);
    EXPECT_EQ(manager->threads(), 1u);
    expectError([&] { manager->removeThread(ta); }, "Attempting to remove unknown worker thread", "");
    delete ta;
    manager->setSyncInterval(25);
    EXPECT_EQ(manager->getSyncInterval(), 25u);
}

} // namespace
} // namespace zt
