#pragma once

// Signals that reach the server: SIGINT, SIGQUIT and SIGTERM ask a stop, SIGCHLD reports a child.
// Every one of them is read through a signalfd on an I/O context, so it is handled as an ordinary
// completion on an I/O thread, never inside a signal handler. The signals are blocked in every
// thread (blockStopSignals runs first thing in main, before any thread exists), so none of them
// can end the process the default way while the server runs.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace zt::engine {

struct SignalInfo {
    int signal = 0;
    int pid = 0;
    std::uint32_t uid = 0;
    // siginfo's origin code: 0 kill, 128 kernel, 1-6 child state changes, -1..-4 queue/timer/...
    int code = 0;
    int error = 0;
    // A child's exit code or signal number.
    int status = 0;
};

// The text of a signal's origin code ("sent by user process", "sent by kernel", ...); empty for
// codes without one.
std::string signalOriginText(int code);
// "Received signal SIGTERM from process 1 user root code: sent by user process".
std::string shutdownReasonText(SignalInfo const& info);

// Blocks SIGINT, SIGQUIT, SIGTERM and SIGCHLD in the calling thread and so in every thread it
// starts afterwards.
void blockStopSignals();

// Reads the given (blocked) signals from a close-on-exec signalfd and hands each one to the
// handler on the context; stays armed until the context is destroyed or stop() is called.
class SignalCatcher : public std::enable_shared_from_this<SignalCatcher> {
public:
    using Handler = std::function<void(SignalInfo const&)>;

    SignalCatcher(boost::asio::io_context& context, std::initializer_list<int> signals, Handler handler);
    ~SignalCatcher();

    void start();
    void stop();

private:
    void read();

    boost::asio::posix::stream_descriptor _descriptor;
    Handler _handler;
    std::uint8_t _buffer[128];
};

// Installs a classic handler for one signal and restores the previous action when it ends.
class ScopedSignalHandler {
public:
    ScopedSignalHandler(int signal, void (*handler)(int));
    ~ScopedSignalHandler();
    ScopedSignalHandler(ScopedSignalHandler const&) = delete;
    ScopedSignalHandler& operator=(ScopedSignalHandler const&) = delete;

    void setHandler(struct sigaction& action);

private:
    struct sigaction _previous {};
    int _signal;
};

} // namespace zt::engine
