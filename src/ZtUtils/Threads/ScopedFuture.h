#pragma once

// Tasks on a worker pool whose futures are always waited for: a ScopedFuture
// waits for its task when it is destroyed or reassigned, so no task outlives
// the scope that started it, and get() hands the task's result or exception to
// the caller.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace zt {

template <class R>
class ScopedFuture {
public:
    ScopedFuture() = default;
    ScopedFuture(std::future<R>&& future) : _future(std::move(future)) {}
    ScopedFuture(ScopedFuture&& other) noexcept { *this = std::move(other); }
    ~ScopedFuture() { waitOnFuture(); }

    ScopedFuture(ScopedFuture const&) = delete;
    ScopedFuture& operator=(ScopedFuture const&) = delete;

    ScopedFuture& operator=(ScopedFuture&& other) noexcept
    {
        if (this != &other) {
            waitOnFuture();
            _future = std::move(other._future);
        }
        return *this;
    }

    ScopedFuture& operator=(std::future<R>&& future) noexcept
    {
        if (&future != &_future) {
            waitOnFuture();
            _future = std::move(future);
        }
        return *this;
    }

    /// Waits for the task; returns its result or rethrows its exception.
    R get() { return _future.get(); }

    bool valid() const { return _future.valid(); }

    /// Blocks until the held task has ended; returns at once when empty.
    void waitOnFuture() const noexcept
    {
        if (_future.valid()) {
            _future.wait();
        }
    }

private:
    std::future<R> _future;
};

namespace detail {

/// The pool itself, or the pool a (shared) pointer refers to.
template <class Pool>
decltype(auto) poolOf(Pool& pool)
{
    if constexpr (requires { pool.schedule(std::function<void()>()); }) {
        return (pool);
    } else {
        return (*pool);
    }
}

} // namespace detail

/// Queues `f(args...)` on the pool and returns its future; the callable never
/// runs on the calling thread, and its exception is stored in the future.
template <class Pool, class F, class... Args>
auto async(Pool&& pool, F f, Args... args) -> ScopedFuture<std::invoke_result_t<F&, Args&...>>
{
    using R = std::invoke_result_t<F&, Args&...>;
    ScopedFuture<R> result;
    auto task = std::make_shared<std::packaged_task<R()>>(
        [f = std::move(f), ... args = std::move(args)]() mutable -> R { return std::invoke(f, args...); });
    result = task->get_future();
    detail::poolOf(pool).schedule([task] { (*task)(); });
    return result;
}

} // namespace zt
