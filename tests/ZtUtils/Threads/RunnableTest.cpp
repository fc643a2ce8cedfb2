#include "ZtUtils/Threads/Runnable.h"

#include "../../support/LogCapture.h"
#include "PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zt {
namespace {

class LoopRunnable : public Runnable {
public:
    using Runnable::Runnable;
    ~LoopRunnable() override
    {
        stop(false);
        join(false);
    }
    void run() override
    {
        ++runs;
        if (throwText) {
            throw std::runtime_error(throwText);
        }
        if (stopItself) {
            stop(false); // must not join itself
            return;
        }
        while (!shutdown()) {
            yield(1);
        }
    }
    void error(std::string const& message) override { errors.push_back(message); }

    std::atomic<int> runs{0};
    char const* throwText = nullptr;
    bool stopItself = false;
    std::vector<std::string> errors;
};

TEST(RunnableTest, StopWithoutJoinOnlyRequests)
{
    LoopRunnable thread("rt-nojoin");
    thread.start();
    ASSERT_TRUE(thread.running());
    thread.stop(true);
    EXPECT_TRUE(thread.shutdown());
    thread.stop(false); // the request stands: nothing more happens here
    thread.join(false);
    EXPECT_FALSE(thread.running());
    EXPECT_FALSE(thread.shutdown()); // cleared when the body ended
}

TEST(RunnableTest, AThreadThatStopsItselfDoesNotDeadlock)
{
    LoopRunnable thread("rt-self");
    thread.stopItself = true;
    thread.start();
    ASSERT_TRUE(test::waitFor([&] { return !thread.running(); }));
    thread.join(false);
    EXPECT_EQ(thread.runs, 1);
}

TEST(RunnableTest, NamedThreadsLogStartAndStopWithTheirKernelId)
{
    test::LogCapture log;
    {
        LoopRunnable thread("rt-named");
        thread.start();
        thread.stop(false);
    }
    auto started = log.find("Starting thread: rt-named  id: ");
    auto stopped = log.find("Stopped thread: rt-named  id: ");
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(started[0].module, "Thread");
    EXPECT_EQ(started[0].level, LogLevel::Info);
    EXPECT_EQ(started[0].text.substr(started[0].text.find("id: ")),
              stopped[0].text.substr(stopped[0].text.find("id: ")));

    LoopRunnable unnamed;
    unnamed.start();
    unnamed.stop(false);
    EXPECT_TRUE(log.find("Starting thread:  ").empty());
}

TEST(RunnableTest, AFailureInRunReachesErrorAndEndsTheThread)
{
    test::LogCapture log;
    LoopRunnable thread("rt-fail");
    thread.throwText = "broken on purpose";
    thread.start();
    ASSERT_TRUE(test::waitFor([&] { return !thread.running(); }));
    thread.join(false);
    ASSERT_EQ(thread.errors.size(), 1u);
    EXPECT_EQ(thread.errors[0], "broken on purpose");
    EXPECT_FALSE(log.find("broken on purpose").empty());

    // A stopped thread object can be started again.
    thread.throwText = nullptr;
    thread.start();
    EXPECT_TRUE(test::waitFor([&] { return thread.runs == 2; }));
    thread.stop(false);
}

} // namespace
} // namespace zt
