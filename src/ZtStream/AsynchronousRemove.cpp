#include "ZtStream/AsynchronousRemove.h"

#include "ZtCore/Log.h"
#include "ZtStream/File.h"

#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <exception>

namespace zt {

namespace {

// One worker, first in first out, created on first use; at process exit it runs what is queued, then joins.
WorkerThreadPool& removalQueue()
{
    static WorkerThreadPool pool(1);
    return pool;
}

} // namespace

void AsynchronousRemove::remove(File const& file)
{
    File copy(file);
    removalQueue().schedule([copy] {
        File target(copy);
        try {
            target.remove(true);
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, "AsynchronousRemove", e.what());
        }
    });
}

void AsynchronousRemove::wait()
{
    removalQueue().wait();
}

void File::removeAsync() const
{
    AsynchronousRemove::remove(*this);
}

} // namespace zt
