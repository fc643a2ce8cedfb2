#include "ZtEngine/StatThread.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtEngine/ZtServer.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace zt::engine {

StatThread::StatThread() : Runnable("Engine Stats"), _timer(_context) {}

StatThread::~StatThread()
{
    cancelStatThread();
    stop(false);
}

void StatThread::run()
{
    ZtAssert(_parentInstance != nullptr);
    SetThreadName("stat updates");
    ServerManagerPtr const manager = _parentInstance->getServerManager();
    if (!manager)
        return;
    std::int64_t const interval = manager->getConfigPath("/sys/config/stat.interval", true)->getUInt32();
    _context.restart();
    arm(interval, interval);
    _context.run();
}

void StatThread::error(std::string const& message)
{
    Log::log(LogLevel::Failure, "Engine", fi18n("%1% failed with error: %2%", getName(), message));
}

void StatThread::cancelStatThread()
{
    boost::asio::post(_context, [this] { _context.stop(); });
}

void StatThread::arm(std::int64_t delayMs, std::int64_t intervalMs)
{
    _timer.expires_after(std::chrono::milliseconds(delayMs));
    _timer.async_wait([this, intervalMs](boost::system::error_code const& error) { onStatTimer(error, intervalMs); });
}

void StatThread::onStatTimer(boost::system::error_code const& error, std::int64_t intervalMs)
{
    if (error || shutdown())
        return;
    ServerManagerPtr const manager = _parentInstance->getServerManager();
    if (!manager)
        return;
    auto const started = std::chrono::steady_clock::now();
    try {
        auto const sys = manager->getTypedPath<SysFolder>("/sys", true, nullptr);
        ZtAssert(sys);
        try {
            manager->notifyStatUpdaters();
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, "Engine", e.what());
        } catch (...) {
            Log::log(LogLevel::Failure, "Engine", fi18n("There was an unknown error during stat updates"));
        }
        auto const pool = _parentInstance->getThreadPool();
        if (_parentInstance->isReady() && pool) {
            sys->checkSchedule(pool);
            intervalMs = sys->getChildFolder("config", true)->getChildConfig("stat.interval", true)->getUInt32();
        }
        if (!shutdown()) {
            auto const elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
            arm(elapsed > intervalMs ? 0 : intervalMs - elapsed, intervalMs);
        }
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, "Engine", fi18n("Scheduled task run failed with error: %1%", std::string(e.what())));
    } catch (...) {
        Log::log(LogLevel::Failure, "Engine", fi18n("There was an unknown error running a scheduled task"));
    }
}

} // namespace zt::engine
