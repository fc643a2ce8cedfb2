#include "ZtUtils/Progress.h"

#include "ZtCore/StringParams.h"
#include "ZtUtils/StopWatch.h"
#include "ZtUtils/Values/Field.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zt {
namespace {

TEST(ProgressTest, FreshProgressPassesTheCancelCheck)
{
    NullResultsProgress p;
    EXPECT_FALSE(p.isFinished());
    EXPECT_FALSE(p.isCanceled());
    EXPECT_EQ(p.getPercentComplete(), 0);
    EXPECT_EQ(p.getDescription(), "");
    EXPECT_EQ(p.getCancelReason(), "");
    EXPECT_NO_THROW(p.throwIfCanceled(true));
}

// Which error the cancel check raises for each combination of flags.
TEST(ProgressTest, CancelCheckByState)
{
    struct Case {
        bool cancel;
        std::string reason;
        bool finished;
        bool alsoFinished;
        int code; // 0: no error
        std::string message;
    } const cases[] = {
        {true, "", false, false, 118, "Canceled"}, // empty reason gets the default text
        {true, "stop", false, true, 118, "stop"},
        {false, "", true, false, 0, ""},           // finished only counts when asked
        {false, "", true, true, 140, ""},
        {true, "both", true, true, 118, "both"},   // cancellation wins over finished
    };
    for (auto const& c : cases) {
        NullResultsProgress p;
        if (c.cancel)
            p.setCancel(true, c.reason);
        if (c.finished)
            p.setFinished(true);
        int code = 0;
        std::string message;
        try {
            p.throwIfCanceled(c.alsoFinished);
        } catch (ProgressCanceledError const& e) {
            code = e.code();
            message = e.message();
        } catch (ProgressFinished const& e) {
            code = e.code();
            message = e.message();
        }
        EXPECT_EQ(code, c.code) << c.reason;
        EXPECT_EQ(message, c.message) << c.reason;
    }
}

TEST(ProgressTest, WithdrawnCancelKeepsNewReasonAndSignalsOnlyRaises)
{
    NullResultsProgress p;
    int cancels = 0;
    int finishes = 0;
    p.cancelSignal.connect([&](Progress* from) {
        EXPECT_EQ(from, &p);
        ++cancels;
    });
    p.finishedSignal.connect([&](Progress*) { ++finishes; });
    p.setCancel(true, "stop");
    p.setCancel(true, "stop");
    p.setCancel(false, "later");
    p.setFinished(false);
    p.setFinished(true);
    p.setFinished(true);
    EXPECT_FALSE(p.isCanceled());
    EXPECT_EQ(p.getCancelReason(), "later");
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(finishes, 2);
}

TEST(ProgressTest, PercentCategoriesAndPaths)
{
    NullResultsProgress p;
    p.calcPercent<std::uint64_t>(1, 3);
    EXPECT_EQ(p.getPercentComplete(), 33);
    p.calcPercent<std::uint64_t>(2, 3);
    EXPECT_EQ(p.getPercentComplete(), 66);
    EXPECT_EQ(Progress::toCategoryString(Progress::Status), "status");
    EXPECT_EQ(Progress::toCategoryString(Progress::Warning), "warning");
    EXPECT_EQ(Progress::toCategoryString(Progress::Offline), "offline");
    EXPECT_EQ(Progress::toCategoryString(static_cast<Progress::Category>(7)), "status");

    EXPECT_EQ(p.getDevicePath(), "");
    p.setDeviceName("dev1");
    EXPECT_EQ(p.getDevicePath(), "dev1");
    NullResultsProgress q;
    EXPECT_EQ(q.getUuidPath(), "");
    p.setId2(30);
    p.setId2(10);
    EXPECT_EQ(p.getFinalId2(), 30u);
    EXPECT_EQ(p.getFinalId1(), 31u);
}

TEST(ProgressTest, QueryLogKeptOnlyWhileLogging)
{
    NullResultsProgress p;
    p.appendQueryLog("dropped");
    p.setQueryLogging(true);
    p.appendQueryLog("one");
    p.appendQueryLog("two");
    StringParams kept;
    p.getQueryLogs(kept, false);
    StringParams taken;
    p.getQueryLogs(taken, true);
    StringParams empty;
    p.getQueryLogs(empty, true);
    EXPECT_EQ(kept.count("queryLog"), 2u);
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(empty.size(), 0u);
}

// Keeps what reaches the form with ids.
class RecordingProgress : public ResultsProgress {
public:
    using ResultsProgress::ResultsProgress;
    using ResultsProgress::sendPartialResults;

    struct Batch {
        std::uint64_t id1;
        std::uint64_t id2;
        std::size_t rows;
        bool flag;
        std::string marker;
    };

    void sendPartialResults(std::uint64_t id1, std::uint64_t id2, QueryFieldVector const& fields, bool flag,
                            StringParams const& params) override
    {
        batches.push_back({id1, id2, fields.size(), flag, params["marker"]});
    }
    void reportWarning(std::string const&) override {}
    void reportOfflineDevice(std::string const&) override {}

    std::vector<Batch> batches;
};

struct IdRangeCase {
    char const* what;
    std::uint64_t lastBefore; // last id2 reported before the batch
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows; // (id1, id2) per field
    std::uint64_t id1;
    std::uint64_t id2;
    std::uint64_t lastAfter;
};

class ProgressIdRangeTest : public ::testing::TestWithParam<IdRangeCase> {};

TEST_P(ProgressIdRangeTest, BatchIsSentWithItsRange)
{
    IdRangeCase const& c = GetParam();
    RecordingProgress p;
    p.setId2(c.lastBefore);
    auto fields = p.newFieldVector();
    for (auto const& [id1, id2] : c.rows) {
        Field f;
        f.setId1(id1);
        f.setId2(id2);
        fields.push_back(f);
    }
    StringParams params;
    params.add("marker", c.what);
    p.sendPartialResults(fields, true, params);
    ASSERT_EQ(p.batches.size(), 1u);
    EXPECT_EQ(p.batches[0].id1, c.id1);
    EXPECT_EQ(p.batches[0].id2, c.id2);
    EXPECT_EQ(p.batches[0].rows, c.rows.size());
    EXPECT_TRUE(p.batches[0].flag);
    EXPECT_EQ(p.batches[0].marker, c.what);
    EXPECT_EQ(p.getFinalId2(), c.lastAfter);
    EXPECT_EQ(p.getFinalId1(), c.lastAfter + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ProgressIdRangeTest,
    ::testing::Values(
        // smallest id1 and largest id2, in any order
        IdRangeCase{"mixed", 0, {{7, 10}, {5, 30}, {9, 20}}, 5, 30, 30},
        // an earlier larger id2 stays the last one, the batch keeps its own range
        IdRangeCase{"behind", 50, {{7, 10}, {5, 30}}, 5, 30, 50},
        // an empty batch is the empty range just behind everything reported
        IdRangeCase{"empty", 30, {}, 31, 30, 30},
        IdRangeCase{"first empty", 0, {}, 1, 0, 0},
        // a row without id1 neither pins the start at 0 nor drops the smaller id1 before it
        IdRangeCase{"zero id1", 0, {{7, 8}, {0, 9}, {9, 12}}, 7, 12, 12},
        IdRangeCase{"leading zero", 0, {{0, 3}, {4, 6}, {2, 5}}, 2, 6, 6}));

TEST(ProgressTest, ResultsAfterBatchesUpToThirtyEndEmpty)
{
    RecordingProgress p("uuid-1");
    auto fields = p.newFieldVector();
    fields.emplace_back(1, "ip.src", Variant(), 7, 10, 1, 0);
    fields.emplace_back(1, "ip.src", Variant(), 5, 30, 1, 0);
    p.sendPartialResults(fields, false, StringParams());
    p.sendPartialResults(p.newFieldVector(), true, StringParams());
    ASSERT_EQ(p.batches.size(), 2u);
    EXPECT_EQ(p.batches[1].id1, 31u);
    EXPECT_EQ(p.batches[1].id2, 30u);
    EXPECT_FALSE(p.batches[0].flag);
    EXPECT_EQ(p.getUuid(), "uuid-1");

    NullResultsProgress null;
    EXPECT_NO_THROW(null.sendPartialResults(fields, false, StringParams()));
    null.reportWarning("w");
    null.reportOfflineDevice("d");
    EXPECT_EQ(null.getFinalId2(), 30u);
    null.setCancel(true, "");
    EXPECT_THROW(null.throwIfCanceled(false), ProgressCanceledError);
}

TEST(ProgressTest, ContainersAndQueryLogCountOnTheProgressAccount)
{
    auto stats = std::make_shared<AllocationStats>();
    std::string const line(200, 'q');
    {
        RecordingProgress p("u", stats);
        EXPECT_EQ(p.getAllocationStats(), stats);

        auto values = p.newVectorOf<std::uint64_t>();
        values.resize(10);
        EXPECT_EQ(stats->total.load(), 10 * sizeof(std::uint64_t));
        auto map = p.newMapOf<int, std::string>();
        map[1] = "one";
        EXPECT_EQ(stats->allocs.load(), 2u);
        auto fields = p.newFieldVector();
        fields.reserve(4);
        EXPECT_EQ(stats->allocs.load(), 3u);
        auto chars = p.getAllocatorFor<char>();
        EXPECT_EQ(chars.getStats(), stats);

        std::uint64_t const before = stats->total.load();
        p.setQueryLogging(true);
        p.appendQueryLog(line);
        // a list node and the line's characters
        EXPECT_EQ(stats->allocs.load(), 5u);
        EXPECT_GT(stats->total.load(), before + line.size());
        StringParams logs;
        p.getQueryLogs(logs, true);
        EXPECT_EQ(logs["queryLog"], line);
        EXPECT_EQ(stats->total.load(), before);
    }
    EXPECT_EQ(stats->total.load(), 0u);

    // a default progress has its own statistics without a limit; containers keep them alive
    std::weak_ptr<AllocationStats> own;
    auto kept = [&] {
        NullResultsProgress p;
        own = p.getAllocationStats();
        EXPECT_EQ(own.lock()->limit, 0u);
        auto v = p.newVectorOf<int>();
        v.push_back(1);
        return v;
    }();
    EXPECT_FALSE(own.expired());
    EXPECT_EQ(own.lock()->total.load(), sizeof(int));
}

TEST(ProgressTest, LimitReachedRaisesAllocationLimit)
{
    auto stats = std::make_shared<AllocationStats>(1024);
    RecordingProgress p("", stats);
    auto fields = p.newFieldVector();
    EXPECT_THROW(fields.resize(1024 / sizeof(Field) + 1), AllocationLimit);
    EXPECT_TRUE(fields.empty());
    EXPECT_EQ(stats->total.load(), 0u);

    p.setQueryLogging(true);
    EXPECT_THROW(p.appendQueryLog(std::string(2000, 'x')), AllocationLimit);
    StringParams logs;
    p.getQueryLogs(logs, false);
    EXPECT_TRUE(logs.empty()); // the refused line left nothing behind
    EXPECT_EQ(stats->total.load(), 0u);

    // other progresses on the same parent are not limited by this one
    auto parent = std::make_shared<AllocationStats>();
    RecordingProgress limited("", std::make_shared<AllocationStats>(64, parent));
    RecordingProgress free("", std::make_shared<AllocationStats>(0, parent));
    auto small = limited.newVectorOf<char>();
    EXPECT_THROW(small.reserve(65), AllocationLimit);
    auto big = free.newVectorOf<char>();
    big.reserve(4096);
    EXPECT_EQ(parent->total.load(), 4096u);
}

TEST(StopWatchTest, IntervalsDoNotAdd)
{
    StopWatch w;
    EXPECT_EQ(w.getTotalMs(), 0u);
    w.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w.start(); // running: the interval goes on
    w.stop();
    std::uint64_t const first = w.getTotalMs();
    EXPECT_GE(first, 20u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(w.getTotalMs(), first); // stopped: no longer grows
    w.start();
    w.reset();
    EXPECT_FALSE(w.isRunning());
    EXPECT_EQ(w.getTotalMs(), 0u);
}

} // namespace
} // namespace zt
