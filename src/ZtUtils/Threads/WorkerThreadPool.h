#pragma once

// The one first-in first-out worker pool of the service: tasks start in the
// order they were scheduled on a resizable set of threads. Destroying the pool
// waits for every queued and running task.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zt {

class WorkerThreadPool {
public:
    using Task = std::function<void()>;

    /// `onThreadStart` runs first on every thread the pool starts (to name it, say).
    explicit WorkerThreadPool(size_t threads, std::function<void()> onThreadStart = {});
    ~WorkerThreadPool();

    WorkerThreadPool(WorkerThreadPool const&) = delete;
    WorkerThreadPool& operator=(WorkerThreadPool const&) = delete;

    /// Queues a task. An exception that escapes a task is logged and dropped;
    /// use zt::async to hand a task's result or error to its caller.
    void schedule(Task task);

    /// Tasks queued and not yet started.
    size_t pending() const;
    /// Tasks running now.
    size_t active() const;
    /// Threads alive in the pool (a shrinking pool lets running tasks end first).
    size_t size() const;
    /// The thread count the pool is set to.
    size_t capacity() const;
    /// Grows at once; shrinks as threads become idle.
    void resize(size_t threads);
    /// Blocks until at most `threshold` tasks are queued or running. A task
    /// must not wait for its own pool.
    void wait(size_t threshold = 0) const;

    /// Replaces the handler run first on threads started from now on.
    void setThreadStartHandler(std::function<void()> handler);

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void addThreadsNl(size_t count);
    void reapNl(std::list<std::thread>& finished);
    void loop(Worker* self);

    mutable std::mutex _mutex;
    std::condition_variable _taskReady;
    mutable std::condition_variable _idle;
    std::deque<Task> _tasks;
    std::list<Worker> _workers;
    std::function<void()> _onThreadStart;
    size_t _target = 0;
    size_t _alive = 0;
    size_t _active = 0;
    bool _stopping = false;
};

using WorkerThreadPoolPtr = std::shared_ptr<WorkerThreadPool>;

} // namespace zt
