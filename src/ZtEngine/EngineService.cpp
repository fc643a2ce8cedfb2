#include "ZtEngine/EngineService.h"

#include "ZtCore/Exception.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/StdoutLogger.h"
#include "ZtEngine/EngineSignals.h"
#include "ZtEngine/Module.h"
#include "ZtEngine/ZtServer.h"

#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

namespace zt::engine {

namespace {

std::unique_ptr<PosixService> g_posixService;

} // namespace

void ServiceBase::ConsoleRun()
{
    if (Log* const log = Log::get())
        log->addSink(std::make_shared<StdoutLogger>());
    Log::log(LogLevel::Info, "Engine", fi18n("Running %1% in console", std::string(GetName())));
    if (Initialize()) {
        SetExitCode(0);
        _provider->Run();
    }
    DebugMsg(std::string(GetName()) + " has stopped");
}

bool ServiceBase::Initialize()
{
    DebugMsg("Entering ServiceBase::Initialize()");
    SetStatus(StartPending);
    bool const ok = _provider->OnInit();
    SetExitCode(static_cast<unsigned>(ZtGetLastError()));
    if (!ok) {
        DebugMsg("Service Event: Type: Error ID: 104  S1: <undefined>  S2: <undefined>  S3: <undefined>");
        SetStatus(Stopped);
        return false;
    }
    DebugMsg("Service Event: Type: Information ID: 105  S1: <undefined>  S2: <undefined>  S3: <undefined>");
    SetStatus(Running);
    DebugMsg("Leaving NTService::Initialize()");
    return true;
}

void ServiceBase::SetStatus(ServiceState state)
{
    DebugMsg(std::string("ServiceBase::SetStatus(") + ServiceStateToStr(GetStatus()) + ", " + ServiceStateToStr(state) +
             ")");
}

void ServiceBase::DebugMsg(std::string const& message)
{
    Log* const log = Log::get();
    if (!log || !log->isLogging("Engine", LogLevel::Debug, false))
        return;
    std::ostringstream text;
    text << "[" << GetName() << "](" << std::hex << std::this_thread::get_id() << "): " << message;
    Log::log(LogLevel::Debug, "Engine", text.str());
}

char const* ServiceBase::ServiceStateToStr(ServiceState state)
{
    switch (state) {
    case StartPending:
        return "Start Pending";
    case Stopped:
        return "Stopped";
    case Running:
        return "Running";
    }
    return "Unknown";
}

ServiceBase* ServiceBase::GetInstance(ServiceProvider* provider)
{
    return PosixService::GetInstance(provider);
}

PosixService::PosixService(ServiceProvider* provider)
    : ServiceBase(provider), _serviceName(std::string("zt") + provider->GetShortName())
{
}

PosixService* PosixService::GetInstance(ServiceProvider* provider)
{
    if (!g_posixService && provider)
        g_posixService = std::make_unique<PosixService>(provider);
    return g_posixService.get();
}

void PosixService::sigsegv(int)
{
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
}

void PosixService::ConsoleRun()
{
    std::signal(SIGPIPE, SIG_IGN);
    ScopedSignalHandler const crash(SIGSEGV, &PosixService::sigsegv);
    ServiceBase::ConsoleRun();
}

void PosixService::SetStatus(ServiceState state)
{
    if (state == Running && _stopWhenReady)
        std::raise(SIGSTOP);
    ServiceBase::SetStatus(state);
    _status = state;
}

EngineService::EngineService(boost::program_options::variables_map& options, Module& module, bool flag,
                             char const* name)
    : _server(ZtServer::create(options, module, flag)), _name(name), _shortName(name)
{
}

bool EngineService::OnInit()
{
    _server->init();
    return true;
}

void EngineService::OnStop()
{
    if (_server)
        _server->stop(false);
}

void EngineService::Run()
{
    std::unique_ptr<ZtServer> const owner(_server);
    struct Clear {
        ZtServer*& server;
        ~Clear() { server = nullptr; }
    } const clear{_server};
    owner->listen();
}

std::string EngineService::GetWorkingDirectory() const
{
    return _server ? _server->getModule().workingDirectory() : std::string();
}

} // namespace zt::engine
