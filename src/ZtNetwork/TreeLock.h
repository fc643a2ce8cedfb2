#pragma once

// The tree-wide recursive mutex and the guard every tree operation takes it through. Work deferred
// under the lock (monitor notifications) runs when the calling thread releases its outermost guard,
// so that a slow channel never holds the tree.

#include <functional>
#include <memory>
#include <mutex>

namespace zt {

using TreeMutex = std::recursive_mutex;
using TreeMutexPtr = std::shared_ptr<TreeMutex>;

class TreeLock {
public:
    // A null mutex (a detached node) locks nothing.
    explicit TreeLock(TreeMutexPtr const& mutex);
    ~TreeLock();
    TreeLock(TreeLock const&) = delete;
    TreeLock& operator=(TreeLock const&) = delete;

    // Runs the task once this thread holds no tree guard any more (at once when it holds none).
    // Tasks run in the order they were deferred; an exception from one is logged.
    static void defer(std::function<void()> task);
    // Whether the calling thread holds a tree guard.
    static bool held();

private:
    TreeMutexPtr _mutex;
};

} // namespace zt
