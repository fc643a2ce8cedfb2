#pragma once

// The system's named thread object: run() executes on a thread of its own,
// started and stopped by its owner, with uniform start and stop log entries and
// uniform handling of a failure that escapes run().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace boost {
class thread;
}

namespace zt {

class Runnable {
public:
    Runnable();
    explicit Runnable(std::string const& name);
    /// Requests the stop and joins; a derived class whose run() uses its own
    /// members must stop in its own destructor first.
    virtual ~Runnable();

    Runnable(Runnable const&) = delete;
    Runnable& operator=(Runnable const&) = delete;

    /// Starts the thread unless it runs already.
    virtual void start();
    /// Requests the stop and, unless `noJoin`, waits for the thread to end.
    /// Does nothing when not running or when a stop is already requested.
    virtual void stop(bool noJoin);
    /// Sleeps `ms` milliseconds.
    virtual void yield(uint32_t ms);
    virtual void run() = 0;
    /// Called on the thread when run() ended with an exception.
    virtual void error(std::string const& message);

    /// Waits for the thread to end and releases it; a thread never joins itself.
    void join(bool noJoin);

    bool running() const { return _running; }
    bool shutdown() const { return _shutdown; }
    std::string const& getName() const { return _name; }
    void setName(std::string const& name) { _name = name; }
    void setStartHandler(std::function<void()> handler) { _startHandler = std::move(handler); }

protected:
    std::function<void()> const& startHandler() const { return _startHandler; }
    /// True when called on this object's own thread.
    bool onOwnThread() const;
    /// Called by stop() once the stop is requested, before the join: a thread that blocks
    /// while idle wakes itself here.
    virtual void onStopRequested() {}

private:
    void body();
    void reportError(std::string const& message);

    std::unique_ptr<boost::thread> _thread;
    std::mutex _threadMutex;              // guards _thread between owner threads
    std::atomic<unsigned long> _ownThread{0}; // pthread id while the body runs
    std::atomic<bool> _running{false};
    std::atomic<bool> _shutdown{false};
    std::string _name;
    std::function<void()> _startHandler;
};

} // namespace zt
