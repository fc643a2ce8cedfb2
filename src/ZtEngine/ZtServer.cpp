#include "ZtEngine/ZtServer.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/MemoryLogger.h"
#include "ZtCore/StringUtils.h"
#include "ZtEngine/EngineSignals.h"
#include "ZtEngine/Module.h"
#include "ZtEngine/StatThread.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/MonitorNode.h"
#include "ZtNetwork/NativeListener.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/SysHostInfo.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/program_options/variables_map.hpp>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <iostream>

namespace zt {

ZtServer* ZtServer::_instance = nullptr;

namespace {

constexpr char const* ENGINE_LOG = "Engine";

void setStatusStat(ServerManagerPtr const& manager, std::string const& value)
{
    manager->getStatPath("/sys/stats/service.status", true)->setValue(value, StringParams(), nullptr);
}

// Runs one step of a stop or a teardown; a failure is logged and the next step still runs.
template <class Step>
void guardedServerStep(char const* module, char const* what, Step&& step)
{
    try {
        step();
    } catch (Exception const& e) {
        Log::log(e);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, module, fi18n("%1% failed: %2%", std::string(what), std::string(e.what())));
    } catch (...) {
        Log::log(LogLevel::Failure, module, fi18n("%1% failed with an unknown error", std::string(what)));
    }
}

AuditParams systemAudit(std::string const& operation)
{
    return AuditParams(AuditParams(), AuditLogType::System, operation, AuditOutcome::None);
}

void onChildSignal(engine::SignalInfo const& info)
{
    if (info.code == 1)
        Log::log(LogLevel::Info, ENGINE_LOG,
                 fi18n("Child process %1% sent signal code: %2%, child exit code: %3%", info.pid,
                       engine::signalOriginText(info.code), info.status));
    else if (info.code == 2)
        Log::log(LogLevel::Info, ENGINE_LOG,
                 fi18n("Child process %1% sent signal code: %2%, child signal: %3%", info.pid,
                       engine::signalOriginText(info.code), info.status));
}

} // namespace

ZtServer* ZtServer::create(boost::program_options::variables_map const& options, Module& module, bool flag)
{
    if (!_instance)
        _instance = new ZtServer(options, module, flag);
    return _instance;
}

ZtServer* ZtServer::instance()
{
    return _instance;
}

net::IoContextPtr ZtServer::getDemuxer()
{
    return _instance ? _instance->_ioContext : nullptr;
}

ZtServer::ZtServer(boost::program_options::variables_map const& options, Module& module, bool flag)
    : _module(module), _ioContext(net::IoContext::create()), _flag(flag), _options(options),
      _statThread(std::make_unique<engine::StatThread>())
{
    std::setlocale(LC_ALL, "");
    auto& context = _ioContext->getContext();
    auto shutdown = std::make_shared<engine::SignalCatcher>(
        context, std::initializer_list<int>{SIGINT, SIGQUIT, SIGTERM},
        [this](engine::SignalInfo const& info) { onShutdownSignal(info); });
    auto child = std::make_shared<engine::SignalCatcher>(context, std::initializer_list<int>{SIGCHLD}, onChildSignal);
    shutdown->start();
    child->start();
    _signalCatchers = {shutdown, child};
}

ZtServer::~ZtServer()
{
    deinit();
    _saveConnection.disconnect();
    {
        std::lock_guard const lock(_stopThreadMutex);
        if (_stopThread.joinable())
            _stopThread.join();
    }
    for (auto const& catcher : _signalCatchers)
        catcher->stop();
    // The cancelled operations still queued hold their owners (listeners, connections), which hold
    // the context: run them once so that the context and they are released.
    try {
        _ioContext->restart();
        _ioContext->getContext().poll();
    } catch (...) {
    }
    if (_rootLockFd >= 0)
        ::close(_rootLockFd);
    if (_instance == this)
        _instance = nullptr;
}

ServerManagerPtr ZtServer::getServerManager() const
{
    std::lock_guard const lock(_serverManagerMutex);
    return _serverManager;
}

std::uint32_t ZtServer::getPort() const
{
    return getServerManager()->getConfigPath("/sys/config/port", true)->getUInt32();
}

std::uint32_t ZtServer::getSslPort() const
{
    return getServerManager()->getConfigPath("/sys/config/ssl.port", true)->getUInt32();
}

std::uint32_t ZtServer::getCompression() const
{
    return getServerManager()->getConfigPath("/sys/config/compression", true)->getUInt32();
}

std::int32_t ZtServer::getCompressionLevel() const
{
    return getServerManager()->getConfigPath("/sys/config/compression.level", true)->getInt32();
}

void ZtServer::ioServiceRun()
{
    _ioContext->getContext().run();
}

void ZtServer::init()
{
    if (_options.count("runas"))
        ThrowException(RuntimeError(fi18n("The option runas is not available yet: switching only the effective "
                                          "user would leave the real and saved ids and the groups in place"),
                                    ENGINE_LOG, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    collectStartupParameters();

    Log::log(ENGINE_LOG,
             "Ybn Kestrovane Service, " + _module.prettyName().str() + " " + _module.getVersion(false, true) + " (" +
                 _module.getBuildDate() + ") 64 bit Starting",
             systemAudit("service.start"));

    _threadPool = std::make_shared<WorkerThreadPool>(1, [] { SetThreadName("Request Handler"); });
    createTree(true, _location, _basePort);

    connectSystemFolder();
    ServerManagerPtr const manager = getServerManager();
    manager->getStatPath("/sys/stats/config.filename", true)->setValue(_configFilename, StringParams(), nullptr);
    applyConfigOverrides(getServerManager(), _setParams);

    auto const threads = manager->getConfigPath("/sys/config/threads", true);
    _threadsConnection = threads->changeSignal().connect(
        [this](ServerNodePtr const& node, std::uint32_t kind) { onThreadCountChange(node, kind); });

    initLogs();
    replayStartupLog();

    _statThread->setServerInstance(*this);
    _statThread->start();
    _initThread = std::make_unique<std::thread>([this] { loadModule(); });
}

void ZtServer::connectSystemFolder()
{
    ServerManagerPtr const manager = getServerManager();
    auto const sys = manager->getTypedPath<SysFolder>("/sys", true, nullptr);
    manager->getFolderPath("/sys/stats", true);
    manager->getFolderPath("/sys/config", true);
    {
        std::lock_guard const lock(_stopConnectionMutex);
        _stopConnection = sys->stopSignal().connect([this](bool fast) { onStopRequest(nullptr, fast); });
    }
    _saveConnection = sys->saveSignal().connect([this](bool force) { return saveConfiguration(force); });
    // A stop asked before the tree existed is carried out now (the init thread finishes it).
    if (_stopping)
        onStopRequest(nullptr, false);
}

void ZtServer::replayStartupLog()
{
    Log* const log = Log::get();
    if (!log)
        return;
    try {
        auto const memory = std::dynamic_pointer_cast<MemoryLogger>(log->getSink(MemoryLogger::CLASS_NAME));
        if (!memory)
            return;
        log->removeSink(MemoryLogger::CLASS_NAME);
        std::list<LogEntry> entries;
        memory->swap(entries);
        auto const stdoutSink = log->getSink("stdout");
        if (stdoutSink)
            log->removeSink("stdout");
        for (LogEntry const& entry : entries) {
            try {
                if (log->isLogging(entry.getModule(), entry.getLevel(), false))
                    log->write(entry);
            } catch (std::exception const& e) {
                if (stdoutSink) {
                    stdoutSink->writeEntry(LogEntry(LogLevel::Failure, ENGINE_LOG, e.what()));
                }
                break;
            }
        }
        if (stdoutSink)
            log->addSink(stdoutSink);
    } catch (...) {
        std::cout << "Logging initialization error!!!" << std::endl;
    }
}

void ZtServer::onThreadCountChange(std::shared_ptr<ServerNode> const& node, std::uint32_t kind)
{
    if (kind != 0)
        return;
    try {
        auto const config = std::dynamic_pointer_cast<ConfigNode>(node);
        if (!config)
            return;
        _serverThreads = config->getUInt32();
        // The pool keeps its single thread until the final initialisation has run; the init thread
        // then sizes it from the current value.
        if (!_poolResizable)
            return;
        if (auto const pool = _threadPool) {
            pool->resize(std::max<std::uint32_t>(_serverThreads, 1));
            Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Changing thread pool size to %1%", _serverThreads.load()));
        }
    } catch (...) {
    }
}

void ZtServer::finalInit()
{
    // No REST server is set up yet.
    try {
        ServerManagerPtr const manager = getServerManager();
        manager->finalInit();
        auto const sys = manager->getTypedPath<SysFolder>("/sys", true, nullptr);
        manager->getStatPath("/sys/stats/module", true)->setValue(std::string(_module.name()), StringParams(), nullptr);
        _ready = true;
        if (_savePending.exchange(false))
            saveConfiguration(false);
        manager->postFinalInit();
        Log::log(LogLevel::Info, ENGINE_LOG,
                 fi18n("Aggregating devices will use the name '%1%' for this device, this can be changed via "
                       "/sys/config/service.name.override",
                       manager->getStatPath("/sys/stats/service.name", true)->getValue()));
    } catch (Exception const& e) {
        Log::log(e);
    } catch (std::exception const& e) {
        Log::log(ENGINE_LOG, e);
    } catch (...) {
        Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Unknown exception caught in finalInit"));
    }
}

void ZtServer::loadModule()
{
    SetThreadName("Module Init");
    std::string const moduleName = _module.name() ? _module.name() : "";
    bool success = false;
    std::string errorText;
    ServerManagerPtr const manager = getServerManager();
    Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Loading module '%1%'", moduleName));
    try {
        if (moduleName.empty())
            ThrowException(Exception(fi18n("Module reports an invalid name"), "", 1), __PRETTY_FUNCTION__, __LINE__);
        try {
            _module.setOptions(_setParams);
            _module.init(manager);
            success = true;
        } catch (Exception const& e) {
            errorText = e.message();
            Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Module %1% failed to load: %2%", moduleName, errorText));
            Log::log(LogLevel::Failure, ENGINE_LOG,
                     fi18n("Module %1% failed to load: Diagnostic information: %2%", moduleName,
                           boost::diagnostic_information(e, true)));
        } catch (boost::exception const& e) {
            errorText = boost::diagnostic_information(e, true);
            Log::log(LogLevel::Failure, ENGINE_LOG,
                     fi18n("Module %1% failed to load. Diagnostic information: %2%", moduleName, errorText));
        } catch (std::exception const& e) {
            errorText = e.what();
            Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Module %1% failed to load. %2%", moduleName, errorText));
        } catch (...) {
            errorText = i18n("unknown exception").str();
            Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Module %1% failed to load", moduleName));
        }

        std::uint32_t const configured = manager->getConfigPath("/sys/config/threads", true)->getUInt32();
        _threadPool->schedule([this] { finalInit(); });
        std::unique_lock lock(_finalInitMutex, std::try_to_lock);
        if (!lock.owns_lock())
            throw std::runtime_error("LoadModule exiting due to shutdown request");
        _threadPool->wait(0);
        bool const stopping = _stopping;
        lock.unlock();

        // A change of "/sys/config/threads" during the module's init was held back: size from the
        // value now in force.
        _poolResizable = true;
        std::uint32_t const current = std::max<std::uint32_t>(_serverThreads, 1);
        std::uint32_t const size = std::max<std::uint32_t>(configured == current ? configured : current, 1);
        _threadPool->resize(size);
        if (stopping)
            _threadPool->schedule([this] { internalStop(false); });
        Log::log(LogLevel::Info, ENGINE_LOG,
                 size == 1 ? fi18n("Creating a pool with %1% server thread", size)
                           : fi18n("Creating a pool of %1% server threads", size));

        auto const tasks = manager->getFolderPath("/sys/tasks", false);
        std::string const host = GetHostName();
        std::string const text =
            success ? fi18n("The service %1% (%2%) has finished initializing and is ready.", host,
                            capitalize(moduleName))
                    : fi18n("The service %1% (%2%) had an error during initialization: %3%", host,
                            capitalize(moduleName), errorText);
        if (success)
            Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Module %1% successfully loaded", moduleName));
        if (tasks)
            if (auto const monitor = tasks->getChild<MessageMonitor>("message", false))
                monitor->sendIm("SYSTEM", text, std::string(), 1);
    } catch (Exception const& e) {
        Log::log(LogLevel::Warning, ENGINE_LOG, fi18n("Module %1% failed to load. %2%", moduleName, e.message()));
        success = false;
    } catch (std::exception const& e) {
        Log::log(LogLevel::Warning, ENGINE_LOG,
                 fi18n("Module %1% failed to load. %2%", moduleName, std::string(e.what())));
        success = false;
    } catch (...) {
        Log::log(LogLevel::Warning, ENGINE_LOG, fi18n("Module %1% failed to load", moduleName));
        success = false;
    }
    try {
        setStatusStat(manager, success ? "Ready" : "Initialization Error");
    } catch (...) {
    }
}

void ZtServer::onShutdownSignal(engine::SignalInfo const& info)
{
    Log::log(ENGINE_LOG, engine::shutdownReasonText(info),
             systemAudit("service.shutdown"));
    // The first signal asks a draining stop on a thread of its own; a later one asks fast.
    if (_signalsReceived.fetch_add(1) > 0) {
        stop(true);
        return;
    }
    std::lock_guard const lock(_stopThreadMutex);
    _stopThread = std::thread([this] {
        SetThreadName("service stop");
        stop(false);
    });
}

void ZtServer::stop(bool fast)
{
    try {
        ServerManagerPtr const manager = getServerManager();
        if (!manager) {
            // Carried out once the system folder's stop slot is connected.
            _stopping = true;
            return;
        }
        bool const alreadyStopping = _stopping;
        if (auto const sys = manager->getChild<SysFolder>(SysFolder::FOLDER_SYS, true))
            sys->stop(std::string(), fast);
        // The stop slot is gone once a stop runs: a fast request reaches the tree directly.
        if (alreadyStopping && fast)
            manager->_stopSignal(true);
    } catch (...) {
    }
}

void ZtServer::onStopRequest(AcceptorListPtr acceptors, bool fast)
{
    if (ServerManagerPtr const manager = getServerManager()) {
        try {
            setStatusStat(manager, "Shutting Down");
        } catch (...) {
        }
    }
    {
        std::lock_guard const lock(_stopConnectionMutex);
        _stopConnection.disconnect();
    }
    _stopping = true;
    _ioContext->post([acceptors] {
        if (acceptors)
            for (auto const& acceptor : *acceptors)
                acceptor->stop();
    });
    internalStop(fast);
}

void ZtServer::internalStop(bool fast)
{
    _stopping = true;
    ServerManagerPtr const manager = getServerManager();
    if (!manager)
        return;
    if (!_initThread) {
        Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Cannot perform shutdown until service has finished initalizing"));
        return;
    }
    Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Starting server shutdown"));
    {
        std::unique_lock lock(_finalInitMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            Log::log(LogLevel::Info, ENGINE_LOG, fi18n("Deferring stop during final initialization"));
            return;
        }
        if (_initThread->joinable() && _initThread->get_id() != std::this_thread::get_id())
            _initThread->join();
    }
    // Each step is guarded: whatever fails, the I/O context is stopped in the end, so that the
    // service never hangs half stopped.
    guardedServerStep(ENGINE_LOG, "Tree shutdown", [&] { manager->_stopSignal(fast); });
    guardedServerStep(ENGINE_LOG, "Cpu monitor", [&] {
        if (auto const cpu = manager->getNode("/sys/stats/cpu", false, nullptr))
            cpu->remove();
        Log::log(LogLevel::Debug, ENGINE_LOG, "Cpu monitor finished");
    });
    try {
        if (auto const connections = manager->getTypedPath<ConnectionsFolder>("/connections", true, nullptr))
            connections->closeAll(std::string(), 0, boost::posix_time::not_a_date_time, std::string());
    } catch (std::exception const& e) {
        Log::log("Connections", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Connections", fi18n("Unknown error calling closeAll on /connections"));
    }
    guardedServerStep(ENGINE_LOG, "Statistics thread stop", [&] {
        _statThread->cancelStatThread();
        _statThread->stop(false);
    });
    if (_ioContext && !_ioContext->stopped()) {
        auto const context = _ioContext;
        context->post([context] { context->stop(); });
    }
}

void ZtServer::deinit()
{
    Log::log(ENGINE_LOG, i18n("Server is shutting down").str(),
             systemAudit("service.shutdown"));
    ServerManagerPtr manager = getServerManager();
    try {
        try {
            if (_initThread && _initThread->joinable())
                _initThread->join();
        } catch (std::exception const& e) {
            Log::log("ZtServer::deinit", e);
        } catch (...) {
            Log::log(LogLevel::Warning, "ZtServer::deinit", "Unable to join init thread");
        }
        if (_threadPool) {
            _threadPool->wait(0);
            _threadPool.reset();
        }
        _statThread->cancelStatThread();
        _statThread->stop(false);
        std::string const moduleName = _module.name() ? _module.name() : "";
        try {
            Log::log(LogLevel::Debug, ENGINE_LOG, "Calling exit on " + moduleName);
            _module.exit(manager);
            Log::log(LogLevel::Debug, ENGINE_LOG, "Unloading exit on " + moduleName);
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, ENGINE_LOG,
                     fi18n("Unloading %1% failed [%2%]", moduleName, std::string(e.what())));
        } catch (...) {
            Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Unloading %1% failed [general exception]", moduleName));
        }
        if (manager) {
            // A tree that never held a loaded or default configuration (a damaged file was
            // refused) is not saved: the file on disk stays as it was.
            if (_configUsable) {
                try {
                    saveConfiguration(true);
                } catch (std::exception const& e) {
                    Log::log(LogLevel::Failure, ENGINE_LOG,
                             fi18n("Failed to save configuration: %1%", std::string(e.what())));
                }
            }
            manager->onTreeDestroy();
        }
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Error destroying ZtServer %1%", std::string(e.what())));
    } catch (...) {
        Log::log(LogLevel::Failure, ENGINE_LOG, fi18n("Unknown error destroying ZtServer"));
    }
    try {
        if (manager) {
            try {
                Log::log(LogLevel::Info, ENGINE_LOG,
                         fi18n("Server '%1%' has been shutdown",
                               manager->getStatPath("/sys/stats/service.name", true)->getValue()));
            } catch (...) {
            }
        }
        Log::log(LogLevel::Info, "ConnectionCount",
                 "Connection count is " + std::to_string(net::Connection::getConnectionCount()));
        _threadsConnection.disconnect();
        _logsFolder.reset();
        std::weak_ptr<ServerManager> weak = manager;
        manager.reset();
        {
            std::lock_guard const lock(_serverManagerMutex);
            _serverManager.reset();
        }
        if (auto const alive = weak.lock()) {
            Log::log(LogLevel::Warning, "Network", fi18n("Circular reference preventing destruction of node tree"));
            alive->performDataReset();
            std::lock_guard const lock(_serverManagerMutex);
            _serverManager = alive;
        }
    } catch (...) {
    }
}

} // namespace zt
