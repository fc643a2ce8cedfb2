#include "ZtNetwork/TreeLock.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"

#include <vector>

namespace zt {

namespace {

thread_local int guardDepth = 0;
thread_local std::vector<std::function<void()>> deferred;

void runDeferred()
{
    // Tasks may defer more (a send that fails closes a channel, say); they join this round.
    while (!deferred.empty()) {
        std::vector<std::function<void()>> tasks;
        tasks.swap(deferred);
        for (auto& task : tasks) {
            try {
                task();
            } catch (Exception const& error) {
                Log::log(error);
            } catch (std::exception const& error) {
                Log::log("ServerNode", error);
            } catch (...) {
                Log::log(LogLevel::Warning, "ServerNode", "Unknown exception caught in fireMonitors");
            }
        }
    }
}

} // namespace

TreeLock::TreeLock(TreeMutexPtr const& mutex) : _mutex(mutex)
{
    if (_mutex)
        _mutex->lock();
    ++guardDepth;
}

TreeLock::~TreeLock()
{
    if (_mutex)
        _mutex->unlock();
    if (--guardDepth == 0)
        runDeferred();
}

void TreeLock::defer(std::function<void()> task)
{
    deferred.push_back(std::move(task));
    if (guardDepth == 0)
        runDeferred();
}

bool TreeLock::held()
{
    return guardDepth != 0;
}

} // namespace zt
