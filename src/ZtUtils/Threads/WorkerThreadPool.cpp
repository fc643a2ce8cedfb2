#include "ZtUtils/Threads/WorkerThreadPool.h"

#include "ZtCore/Log.h"

namespace zt {

WorkerThreadPool::WorkerThreadPool(size_t threads, std::function<void()> onThreadStart)
    : _onThreadStart(std::move(onThreadStart))
{
    std::lock_guard<std::mutex> lock(_mutex);
    _target = threads;
    addThreadsNl(threads);
}

WorkerThreadPool::~WorkerThreadPool()
{
    wait(0);
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        workers.swap(_workers);
    }
    _taskReady.notify_all();
    for (Worker& worker : workers) {
        if (worker.thread.joinable()) {
            worker.thread.join();
        }
    }
}

void WorkerThreadPool::addThreadsNl(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        _workers.emplace_back();
        Worker* worker = &_workers.back();
        ++_alive;
        try {
            worker->thread = std::thread([this, worker] { loop(worker); });
        } catch (...) {
            --_alive;
            _workers.pop_back();
            throw;
        }
    }
}

void WorkerThreadPool::reapNl(std::list<std::thread>& finished)
{
    for (auto it = _workers.begin(); it != _workers.end();) {
        if (it->finished) {
            finished.push_back(std::move(it->thread));
            it = _workers.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreadPool::schedule(Task task)
{
    std::list<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tasks.push_back(std::move(task));
        reapNl(finished);
    }
    _taskReady.notify_one();
    for (std::thread& thread : finished) {
        thread.join();
    }
}

size_t WorkerThreadPool::pending() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _tasks.size();
}

size_t WorkerThreadPool::active() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _active;
}

size_t WorkerThreadPool::size() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _alive;
}

size_t WorkerThreadPool::capacity() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _target;
}

void WorkerThreadPool::resize(size_t threads)
{
    std::list<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _target = threads;
        if (_alive < threads) {
            addThreadsNl(threads - _alive);
        }
        reapNl(finished);
    }
    // Surplus threads leave when they next look for work.
    _taskReady.notify_all();
    for (std::thread& thread : finished) {
        thread.join();
    }
}

void WorkerThreadPool::wait(size_t threshold) const
{
    std::unique_lock<std::mutex> lock(_mutex);
    _idle.wait(lock, [&] { return _tasks.size() + _active <= threshold; });
}

void WorkerThreadPool::setThreadStartHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _onThreadStart = std::move(handler);
}

void WorkerThreadPool::loop(Worker* self)
{
    std::function<void()> onStart;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        onStart = _onThreadStart;
    }
    if (onStart) {
        try {
            onStart();
        } catch (std::exception const& e) {
            Log::log("Utils", e);
        } catch (...) {
        }
    }

    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _taskReady.wait(lock, [&] { return _stopping || !_tasks.empty() || _alive > _target; });
        // A surplus thread leaves; on destruction the queue is already drained.
        if (_alive > _target || (_stopping && _tasks.empty())) {
            break;
        }
        Task task = std::move(_tasks.front());
        _tasks.pop_front();
        ++_active;
        lock.unlock();
        try {
            task();
        } catch (std::exception const& e) {
            Log::log("Utils", e);
        } catch (...) {
            Log::log(LogLevel::Failure, "Utils", "Unknown exception raised here");
        }
        task = nullptr;
        lock.lock();
        --_active;
        _idle.notify_all();
    }
    --_alive;
    self->finished = true;
    _idle.notify_all();
}

} // namespace zt
