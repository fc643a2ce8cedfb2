#include "ZtStream/AsynchronousRemove.h"
#include "ZtStream/RemoveFileOnDestroy.h"

#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"
#include "ZtStream/File.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace zt;

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::random_device rd;
        _path = (root ? fs::path(root) : fs::temp_directory_path()) /
                ("zt-asyncremove-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(_path, ec);
    }
    std::string touch(std::string const& name) const
    {
        std::string p = (_path / name).string();
        std::ofstream(p) << "x";
        return p;
    }
    std::string path(std::string const& name) const { return (_path / name).string(); }

private:
    fs::path _path;
};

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
    std::string a = dir.touch("a");
    std::string b = dir.touch("b");
    fs::create_directories(dir.path("full"));
    dir.touch("full/inner");

    {
        File fa(a);
        fa.removeAsync();
        fa = File(b); // the queued task holds its own copy
    }
    AsynchronousRemove::remove(File(dir.path("missing"))); // no error, no log
    AsynchronousRemove::remove(File(dir.path("full")));    // not empty: one failure entry
    AsynchronousRemove::remove(File(b));                   // still runs after the failure
    AsynchronousRemove::wait();

    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(dir.path("full/inner")));
    auto texts = logs.sink->texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(dir.path("full")), std::string::npos) << texts[0];
}

TEST(AsynchronousRemove, RunsInSubmissionOrder)
{
    // Each removal targets a directory that only becomes empty once the previous one has run.
    TempDir dir;
    fs::create_directories(dir.path("c/b"));
    dir.touch("c/b/a");
    AsynchronousRemove::remove(File(dir.path("c/b/a")));
    AsynchronousRemove::remove(File(dir.path("c/b")));
    AsynchronousRemove::remove(File(dir.path("c")));
    AsynchronousRemove::wait();
    EXPECT_FALSE(fs::exists(dir.path("c")));
}

TEST(RemoveFileOnDestroy, ArmedGuardsRemoveTheirOwnPath)
{
    TempDir dir;
    { RemoveFileOnDestroy empty; } // removes nothing, raises nothing

    for (std::string name : {std::string("short"), std::string(200, 'l')}) {
        std::string path = dir.touch(name);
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
        RemoveFileOnDestroy gone(dir.path("never-existed")); // a missing file is ignored
    }
}

TEST(AsynchronousRemove, ForkedChildRemovesOnItsOwnThreadAndNeverWaitsForTheParentsQueue)
{
    // The child inherits the queue but not its worker thread: a queued removal would never run
    // and a wait would never end.
    TempDir dir;
    AsynchronousRemove::remove(File(dir.touch("parent")));
    AsynchronousRemove::wait();
    std::string const file = dir.touch("child");
    pid_t const child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        AsynchronousRemove::remove(File(file));
        AsynchronousRemove::wait();
        std::_Exit(fs::exists(file) ? 1 : 0);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 3000 && done == 0; ++i) { // at most 30 s, so a hang fails instead of stalling
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            ::usleep(10000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(file));
}
