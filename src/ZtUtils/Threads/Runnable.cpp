#include "ZtUtils/Threads/Runnable.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/thread/thread.hpp>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace zt {

Runnable::Runnable() = default;

Runnable::Runnable(std::string const& name) : _name(name) {}

Runnable::~Runnable()
{
    stop(false);
    join(false);
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (_thread && _thread->joinable()) {
        // Only reached when the object is destroyed on its own thread.
        _thread->detach();
    }
}

void Runnable::start()
{
    if (_running) {
        return;
    }
    // A thread that ended by itself (after a failure) was not joined yet.
    join(false);
    _shutdown = false;
    _running = true;
    std::lock_guard<std::mutex> lock(_threadMutex);
    try {
        _thread = std::make_unique<boost::thread>([this] { body(); });
    } catch (...) {
        _running = false;
        throw;
    }
}

void Runnable::stop(bool noJoin)
{
    if (!_running || _shutdown) {
        return;
    }
    _shutdown = true;
    onStopRequested();
    join(noJoin);
}

void Runnable::join(bool noJoin)
{
    if (noJoin || onOwnThread()) {
        return;
    }
    std::lock_guard<std::mutex> lock(_threadMutex);
    if (!_thread) {
        return;
    }
    if (_thread->joinable()) {
        _thread->join();
    }
    _thread.reset();
}

bool Runnable::onOwnThread() const
{
    return _ownThread.load() == static_cast<unsigned long>(pthread_self());
}

void Runnable::yield(uint32_t ms)
{
    sleep(ms);
}

void Runnable::error(std::string const&) {}

void Runnable::body()
{
    _ownThread = static_cast<unsigned long>(pthread_self());
    _running = true;
    std::string const id = std::to_string(CurrentThreadId());
    if (!_name.empty()) {
        Log::log(LogLevel::Info, "Thread", "Starting thread: " + _name + "  id: " + id);
        std::srand(static_cast<unsigned>(std::time(nullptr) * CurrentThreadId()));
        SetThreadName(_name.c_str());
    }
    try {
        run();
    } catch (Exception const& e) {
        _running = false;
        Log::log(e);
        reportError(e.message());
    } catch (std::exception const& e) {
        _running = false;
        Log::log("Utils", e);
        reportError(e.what());
    } catch (...) {
        _running = false;
        OsError e("", "", ZtGetLastError());
        Log::log(e);
        reportError(e.message());
    }
    _running = false;
    _shutdown = false;
    if (!_name.empty()) {
        Log::log(LogLevel::Info, "Thread", "Stopped thread: " + _name + "  id: " + id);
    }
    _ownThread = 0;
}

void Runnable::reportError(std::string const& message)
{
    // Nothing may escape the thread's body: that would end the process.
    try {
        error(message);
    } catch (std::exception const& e) {
        Log::log("Utils", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Utils", "Unknown exception raised here");
    }
}

} // namespace zt
