#pragma once

// One Boost.Asio I/O context with the threads that run it. Sockets, timers and strands of the
// native protocol live on such a context; the process keeps a count of live contexts so that a leak
// shows on the debug output.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zt::net {

class IoContext;
using IoContextPtr = std::shared_ptr<IoContext>;

class IoContext : public std::enable_shared_from_this<IoContext> {
public:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    static IoContextPtr create();
    ~IoContext();
    IoContext(IoContext const&) = delete;
    IoContext& operator=(IoContext const&) = delete;

    boost::asio::io_context& getContext() { return _context; }
    static std::uint32_t getContextCount();

    // Starts `threads` threads running the context and keeps them running until reset. Throws
    // RuntimeError while an earlier start still holds work, LogicError while its threads are not joined.
    void start(std::size_t threads);
    // Runs the context on the calling thread (restarting it when stopped); returns the handlers run.
    std::size_t run();
    template <class Rep, class Period>
    std::size_t run_for(std::chrono::duration<Rep, Period> const& duration)
    {
        if (_context.stopped())
            _context.restart();
        return _context.run_for(duration);
    }
    void restart() { _context.restart(); }
    void stop() { _context.stop(); }
    bool stopped() const { return _context.stopped(); }
    // Lets the threads return once the queued work is done; does not stop the context.
    void reset();
    bool running() const;
    // Joins the started threads; a context thread that joins its own group detaches itself.
    void join();

    template <class Function>
    void post(Function&& function)
    {
        boost::asio::post(_context, std::forward<Function>(function));
    }
    template <class Function>
    void post(Strand& strand, Function&& function)
    {
        boost::asio::post(strand, std::forward<Function>(function));
    }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    IoContext();
    void doWork();
    // Steps the start/join flag; a second caller at once is a programming error.
    class StartOrJoin;

    boost::asio::io_context _context;
    std::optional<WorkGuard> _workGuard;
    std::vector<std::thread> _threadGroup;
    std::atomic<bool> _inStartOrJoin{false};
};

} // namespace zt::net
