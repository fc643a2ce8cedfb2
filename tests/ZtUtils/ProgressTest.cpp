#include "ZtUtils/Progress.h"

#include "ZtCore/StringParams.h"
#include "ZtUtils/StopWatch.h"

#include <gtest/gtest.h>

#include <thread>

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
