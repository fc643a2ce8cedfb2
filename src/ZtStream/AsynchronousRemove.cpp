#include "ZtStream/AsynchronousRemove.h"

#include "ZtCore/Log.h"
#include "ZtStream/File.h"

#include <boost/thread/once.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zt {

namespace {

// One worker, first in first out; destruction runs what is queued, then joins.
class SingleThreadPool {
public:
    SingleThreadPool() : _worker([this] { run(); }) {}
    ~SingleThreadPool()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _worker.join();
    }

    void schedule(std::function<void()> task)
    {
        {
            std::lock_guard lock(_mutex);
            _tasks.push_back(std::move(task));
        }
        _wake.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(_mutex);
        _idle.wait(lock, [this] { return _tasks.empty() && !_running; });
    }

private:
    void run()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_tasks.empty(); });
            if (_tasks.empty())
                return; // stopping with nothing left
            std::function<void()> task = std::move(_tasks.front());
            _tasks.pop_front();
            _running = true;
            lock.unlock();
            task();
            lock.lock();
            _running = false;
            if (_tasks.empty())
                _idle.notify_all();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::deque<std::function<void()>> _tasks;
    bool _running = false;
    bool _stopping = false;
    std::thread _worker;
};

SingleThreadPool* gThreadPool = nullptr;
boost::once_flag gOnceFlag = BOOST_ONCE_INIT;

SingleThreadPool* getThreadPoolOnce()
{
    static std::unique_ptr<SingleThreadPool> pool(new SingleThreadPool);
    gThreadPool = pool.get();
    return gThreadPool;
}

struct AsynchronousOperationQueue {
    static void submit(std::function<void()> const& task)
    {
        boost::call_once(gOnceFlag, [] { getThreadPoolOnce(); });
        gThreadPool->schedule(task);
    }
};

} // namespace

void AsynchronousRemove::remove(File const& file)
{
    File copy(file);
    AsynchronousOperationQueue::submit([copy] {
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
    boost::call_once(gOnceFlag, [] { getThreadPoolOnce(); });
    gThreadPool->wait();
}

void File::removeAsync() const
{
    AsynchronousRemove::remove(*this);
}

} // namespace zt
