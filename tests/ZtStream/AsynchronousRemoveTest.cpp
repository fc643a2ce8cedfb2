#include "ZtStream/AsynchronousRemove.h"
#include "ZtStream/RemoveFileOnDestroy.h"

#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"
#include "ZtStream/File.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zt;

namespace {

namespace fs = std::filesystem;

using test::TempDir;

std::string touch(TempDir const& dir, std::string const& name)
{
    std::string const path = dir.file(name);
    test::writeFile(path, "x");
    return path;
}

// Failure entries of one module, collected while alive.
class FailureLog : public LogSink {
public:
    char const* getClassName() const override { return "AsyncRemoveTestSink"; }
    void writeEntry(LogEntry const& e) override
    {
        std::lock_guard lock(_mutex);
        if (e.getModule() == "AsynchronousRemove")
            _texts.push_back(e.getMessage());
    }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(_mutex);
        return _texts;
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _texts;
};

struct LogScope {
    std::shared_ptr<FailureLog> sink = std::make_shared<FailureLog>();
    LogScope() { Log::get()->addSink(sink); }
    ~LogScope() { Log::get()->removeSink("AsyncRemoveTestSink"); }
};

} // namespace

TEST(AsynchronousRemove, RemovesInTheBackgroundAndKeepsGoingAfterFailures)
{
    TempDir dir;
    LogScope logs;
    std::string a = touch(dir, "a");
    std::string b = touch(dir, "b");
    fs::create_directories(dir.file("full"));
    touch(dir, "full/inner");

    {
        File fa(a);
        fa.removeAsync();
        fa = File(b); // the queued task holds its own copy
    }
    AsynchronousRemove::remove(File(dir.file("missing"))); // no error, no log
    AsynchronousRemove::remove(File(dir.file("full")));    // not empty: one failure entry
    AsynchronousRemove::remove(File(b));                   // still runs after the failure
    AsynchronousRemove::wait();

    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(dir.file("full/inner")));
    auto texts = logs.sink->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(dir.file("full")), std::string::npos) << texts[0];
}

TEST(AsynchronousRemove, RunsInSubmissionOrder)
{
    // Each removal targets a directory that only becomes empty once the previous one has run.
    TempDir dir;
    fs::create_directories(dir.file("c/b"));
    touch(dir, "c/b/a");
    AsynchronousRemove::remove(File(dir.file("c/b/a")));
    AsynchronousRemove::remove(File(dir.file("c/b")));
    AsynchronousRemove::remove(File(dir.file("c")));
    AsynchronousRemove::wait();
    EXPECT_FALSE(fs::exists(dir.file("c")));
}

TEST(RemoveFileOnDestroy, ArmedGuardsRemoveTheirOwnPath)
{
    TempDir dir;
    { RemoveFileOnDestroy empty; } // removes nothing, raises nothing

    for (std::string name : {std::string("short"), std::string(200, 'l')}) {
        std::string path = touch(dir, name);
        RemoveFileOnDestroy holder;
        {
            RemoveFileOnDestroy armed(path);
            holder.swap(armed);
            EXPECT_FALSE(armed.isArmed());
        }
        EXPECT_TRUE(fs::exists(path)) << "removed by the guard that gave it away";
        {
            RemoveFileOnDestroy last;
            last.swap(holder);
        }
        EXPECT_FALSE(fs::exists(path));
    }
    {
        RemoveFileOnDestroy gone(dir.file("never-existed")); // a missing file is ignored
    }
}

TEST(AsynchronousRemove, ForkedChildRemovesOnItsOwnThreadAndNeverWaitsForTheParentsQueue)
{
    // The child inherits the queue but not its worker thread: a queued removal would never run
    // and a wait would never end.
    TempDir dir;
    AsynchronousRemove::remove(File(touch(dir, "parent")));
    AsynchronousRemove::wait();
    std::string const file = touch(dir, "child");
    pid_t const child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        AsynchronousRemove::remove(File(file));
        AsynchronousRemove::wait();
        std::_Exit(fs::exists(file) ? 1 : 0);
    }
    int const status = test::ChildProcess(child).waitFor(30); // a hang fails instead of stalling
    ASSERT_NE(status, -1) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(file));
}
