#include "ZtStream/AsynchronousRemove.h"

#include "ZtCore/Log.h"
#include "ZtStream/File.h"

#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <cstdlib>
#include <exception>

#include <unistd.h>

namespace zt {

namespace {

// One worker, first in first out, created on first use. A forked child inherits the queue but not
// its thread, so there the work runs on the calling thread instead; the queue is never destroyed
// (a child's exit would join a thread it does not have) and the creating process drains it at exit.
struct RemovalQueue {
    pid_t owner = ::getpid();
    WorkerThreadPool pool{1};
};

RemovalQueue& removalQueue()
{
    static RemovalQueue* queue = [] {
        auto* q = new RemovalQueue;
        std::atexit([] {
            if (::getpid() == removalQueue().owner)
                removalQueue().pool.wait();
        });
        return q;
    }();
    return *queue;
}

bool inCreatingProcess() { return ::getpid() == removalQueue().owner; }

void removeNow(File target)
{
    try {
        target.remove(true);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, "AsynchronousRemove", e.what());
    }
}

} // namespace

void AsynchronousRemove::remove(File const& file)
{
    if (!inCreatingProcess()) {
        removeNow(file);
        return;
    }
    File copy(file);
    removalQueue().pool.schedule([copy] { removeNow(copy); });
}

void AsynchronousRemove::wait()
{
    if (inCreatingProcess())
        removalQueue().pool.wait();
}

void File::removeAsync() const
{
    AsynchronousRemove::remove(*this);
}

} // namespace zt
