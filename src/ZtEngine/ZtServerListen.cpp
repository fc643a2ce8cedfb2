// The server's main loop: the native listening sockets on IPv4 and IPv6 and the network threads.

#include "ZtEngine/ZtServer.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringUtils.h"
#include "ZtEngine/Module.h"
#include "ZtEngine/StatThread.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <boost/system/system_error.hpp>

#include <chrono>
#include <thread>

namespace zt {

namespace {

constexpr char const* LISTEN_LOG = "Engine";

} // namespace

void ZtServer::listen()
{
    ServerManagerPtr const manager = getServerManager();
    auto const port = static_cast<std::uint16_t>(getPort());
    // No TLS listener before the server's TLS set-up exists (never plain on the TLS port), so the
    // status names the native port alone.
    std::uint16_t const sslPort = 0;
    // A bad thread count fails the start here, before anything says "listening".
    std::uint32_t const threads = networkThreadCount();
    auto const sys = manager->getTypedPath<SysFolder>("/sys", true, nullptr);
    auto const connections = manager->getFolderPath("/connections", true);

    auto acceptors = std::make_shared<AcceptorList>();
    if (port != 0) {
        for (char const* address : {"0.0.0.0", "::"}) {
            try {
                acceptors->push_back(
                    std::make_shared<NativeListener>(connections, _ioContext, _threadPool, address, port));
            } catch (boost::system::system_error const& e) {
                // No IPv6 on this host, say: the other socket serves. A port in use fails the start.
                if (e.code() == boost::system::errc::address_in_use)
                    throw;
                Log::log(LogLevel::Failure, LISTEN_LOG,
                         fi18n("Failed to open socket for endpoint %1% due to error %2%",
                               std::string(address) + ":" + std::to_string(port), e.code().message()));
            }
        }
        if (acceptors->empty())
            ThrowException(RuntimeError(fi18n("No socket could be opened for the native port %1%", port), LISTEN_LOG, 1),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    {
        std::lock_guard const lock(_stopConnectionMutex);
        _stopConnection.disconnect();
        if (!_stopping)
            _stopConnection = sys->stopSignal().connect([this, acceptors](bool fast) { onStopRequest(acceptors, fast); });
    }

    std::vector<std::thread> group;
    try {
        for (auto const& acceptor : *acceptors) {
            acceptor->setAcceptGate([this] { return _statThread->running() && !_stopping; });
            acceptor->setConnectionSetup([this](ClientConnectionNode& node) {
                std::uint32_t const compression = getCompression();
                if (compression != 0) {
                    node.getConnection()->setCompression(compression);
                    node.getConnection()->setCompressionLevel(getCompressionLevel());
                }
            });
            acceptor->start();
        }
        std::string const serviceName = manager->getStatPath("/sys/stats/service.name", true)->getValue();
        std::string const status =
            port != 0 ? (sslPort != 0 ? fi18n("listening on port %1% and SSL port %2%", port, sslPort)
                                      : fi18n("listening on port %1%", port))
                      : (sslPort != 0 ? fi18n("listening on SSL port %1%", sslPort)
                                      : fi18n("is not listening on any native port"));
        Log::log(LogLevel::Info, LISTEN_LOG,
                 fi18n("Kestrovane Virello %1% Server '%2%' is running and %3%", capitalize(_module.name()),
                       serviceName, status));
        Log::log(LogLevel::Debug, LISTEN_LOG,
                 fi18n("Creating %1% 'service listen' network threads", std::max<std::uint32_t>(threads, 1)));
        // From here on the context counts as run by its own threads, also once stopped: a closing
        // connection's drain or a connect helper then never runs or restarts it, and no thread
        // restarts it on entry, which would undo a stop that ran before that thread started.
        _ioContext->start(0);
        for (std::uint32_t i = 1; i < threads; ++i)
            group.emplace_back([this] {
                SetThreadName("service listen");
                ioServiceRun();
            });
        ioServiceRun();
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, LISTEN_LOG, fi18n("Socket Thread error: %1%", std::string(e.what())));
        _ioContext->stop();
    } catch (...) {
        Log::log(LogLevel::Failure, LISTEN_LOG, fi18n("Socket Thread error: Unknown exception"));
        _ioContext->stop();
    }
    for (auto& thread : group)
        thread.join();
    for (auto const& acceptor : *acceptors)
        acceptor->stop();
    {
        std::lock_guard const lock(_stopConnectionMutex);
        _stopConnection = sys->stopSignal().connect([this](bool fast) { onStopRequest(nullptr, fast); });
    }

    if (auto const pool = _threadPool) {
        Log::log(LogLevel::Debug, LISTEN_LOG, "Waiting on all threads in threadpool to exit");
        try {
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (pool->pending() + pool->active() > 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (...) {
        }
    }
}

} // namespace zt
