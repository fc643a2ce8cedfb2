#include "ZtNetwork/IoContext.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogSink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace zt::net {
namespace {

template <class Error>
std::string messageOf(std::function<void()> const& action)
{
    try {
        action();
    } catch (Error const& error) {
        return error.message();
    }
    return "(nothing thrown)";
}

TEST(IoContextTest, StartWithoutThreadsHoldsWorkAndRefusesASecondStart)
{
    auto context = IoContext::create();
    EXPECT_FALSE(context->running());
    context->start(0);
    EXPECT_TRUE(context->running());
    EXPECT_EQ(messageOf<RuntimeError>([&] { context->start(1); }), "Cannot call run while work is still being performed");
    context->reset();
    EXPECT_FALSE(context->running());
}

TEST(IoContextTest, ResetLetsThreadsEndAndAllowsANewStart)
{
    auto context = IoContext::create();
    context->start(2);
    std::promise<void> ran;
    context->post([&] { ran.set_value(); });
    ran.get_future().wait();
    context->reset();
    context->join();
    EXPECT_FALSE(context->running());
    context->start(1);
    context->reset();
    context->join();
}

TEST(IoContextTest, StopWithoutResetKeepsTheWorkGuard)
{
    auto context = IoContext::create();
    context->start(1);
    context->stop();
    context->join();
    EXPECT_TRUE(context->stopped());
    EXPECT_EQ(messageOf<RuntimeError>([&] { context->start(1); }), "Cannot call run while work is still being performed");
    context->reset();
    context->start(1); // restarts the stopped context
    EXPECT_FALSE(context->stopped());
    context->reset();
    context->join();
}

TEST(IoContextTest, StartBeforeJoinIsRefused)
{
    auto context = IoContext::create();
    context->start(1);
    context->reset();
    // The thread may have ended, but it was not joined.
    EXPECT_EQ(messageOf<LogicError>([&] { context->start(1); }), "Cannot start more threads until previous threads are joined");
    context->join();
}

TEST(IoContextTest, JoinFromAContextThreadDetachesItselfAndJoinsTheOthers)
{
    auto context = IoContext::create();
    std::mutex mutex;
    std::condition_variable wake;
    bool release = false;
    context->start(2);
    // Holds the second thread so that the join below must wait for it.
    context->post([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return release; });
    });
    std::promise<void> joined;
    context->post([&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
        // A handler in progress counts as work: the others return from run only once stopped.
        context->stop();
        context->join();
        joined.set_value();
    });
    EXPECT_EQ(joined.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    context->join(); // nothing left
}

class CollectingSink : public LogSink {
public:
    char const* getClassName() const override { return "IoContextTestSink"; }
    void writeEntry(LogEntry const& entry) override
    {
        std::lock_guard lock(_mutex);
        _entries.push_back(entry);
    }
    std::vector<LogEntry> entries()
    {
        std::lock_guard lock(_mutex);
        return _entries;
    }

private:
    std::mutex _mutex;
    std::vector<LogEntry> _entries;
};

TEST(IoContextTest, AThrowingHandlerIsLoggedAndTheThreadGoesOn)
{
    auto sink = std::make_shared<CollectingSink>();
    Log::get()->addSink(sink);
    auto context = IoContext::create();
    context->start(1);
    std::promise<std::thread::id> first;
    std::promise<std::thread::id> second;
    context->post([&] {
        first.set_value(std::this_thread::get_id());
        throw std::runtime_error("handler failed");
    });
    context->post([&] { second.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(first.get_future().get(), second.get_future().get());
    context->reset();
    context->join();
    Log::get()->removeSink("IoContextTestSink");
    bool found = false;
    for (auto const& entry : sink->entries())
        found = found || (entry.getModule() == "IoContext" && entry.getMessage() == "handler failed");
    EXPECT_TRUE(found);
}

TEST(IoContextTest, ALeakWarningAtTheHundredthLiveContextThenQuietFor5Seconds)
{
    std::uint32_t const before = IoContext::getContextCount();
    std::vector<IoContextPtr> contexts;
    while (IoContext::getContextCount() < 99)
        contexts.push_back(IoContext::create());
    testing::internal::CaptureStdout();
    contexts.push_back(IoContext::create());
    std::string const hundredth = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    contexts.push_back(IoContext::create());
    std::string const next = testing::internal::GetCapturedStdout();
    EXPECT_NE(hundredth.find("Possible leak of ZtNetwork::IoContext - count is now 100"), std::string::npos) << hundredth;
    EXPECT_EQ(next, "");
    contexts.clear();
    EXPECT_EQ(IoContext::getContextCount(), before);
}

} // namespace
} // namespace zt::net
