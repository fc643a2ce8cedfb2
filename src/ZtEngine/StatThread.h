#pragma once

// The service's heartbeat: once per "/sys/config/stat.interval" milliseconds it has the statistic
// nodes refreshed and, once the server is ready, runs the due scheduled tasks and follows a changed
// interval. It runs its own I/O context and timer and shares nothing with the network threads.

#include "ZtUtils/Threads/Runnable.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>

namespace zt {

class ZtServer;

namespace engine {

class StatThread : public Runnable {
public:
    StatThread();
    ~StatThread() override;

    void setServerInstance(ZtServer& server) { _parentInstance = &server; }
    void run() override;
    void error(std::string const& message) override;
    // Stops the private context from any thread; returns at once.
    void cancelStatThread();

private:
    void arm(std::int64_t delayMs, std::int64_t intervalMs);
    void onStatTimer(boost::system::error_code const& error, std::int64_t intervalMs);

    boost::asio::io_context _context;
    boost::asio::steady_timer _timer;
    ZtServer* _parentInstance = nullptr;
};

} // namespace engine
} // namespace zt
