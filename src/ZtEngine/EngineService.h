#pragma once

// The service wrapper: the service side (ServiceProvider, implemented by EngineService over the
// server object) and the host side (ServiceBase, implemented by PosixService: the console run,
// status and exit code). Running in the console is the only run mode.

#include <boost/program_options/variables_map.hpp>

#include <string>

namespace zt {

class Module;
class ZtServer;

namespace engine {

class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;
    virtual void Run() = 0;
    virtual bool OnInit() = 0;
    virtual void OnStop() = 0;
    virtual char const* GetShortName() const = 0;
    virtual char const* GetName() const = 0;
    virtual char const* GetDescription() const = 0;
    virtual std::string GetWorkingDirectory() const = 0;
};

class ServiceBase {
public:
    enum ServiceState : std::uint32_t { StartPending = 0, Stopped = 1, Running = 2 };

    explicit ServiceBase(ServiceProvider* provider) : _provider(provider) {}
    virtual ~ServiceBase() = default;

    virtual void ConsoleRun();
    virtual unsigned GetExitCode() = 0;
    virtual void SetStopWhenReady(bool) {}
    virtual void SetStatus(ServiceState state);
    virtual ServiceState GetStatus() = 0;
    virtual void SetExitCode(unsigned code) = 0;

    char const* GetName() const { return _provider->GetName(); }
    ServiceProvider* GetService() { return _provider; }
    bool Initialize();
    void DebugMsg(std::string const& message);
    static char const* ServiceStateToStr(ServiceState state);
    // The platform's wrapper, created for the first provider given.
    static ServiceBase* GetInstance(ServiceProvider* provider);

protected:
    ServiceProvider* _provider;
};

class PosixService : public ServiceBase {
public:
    explicit PosixService(ServiceProvider* provider);

    void ConsoleRun() override;
    unsigned GetExitCode() override { return _exitCode; }
    void SetStopWhenReady(bool stop) override { _stopWhenReady = stop; }
    void SetStatus(ServiceState state) override;
    ServiceState GetStatus() override { return _status; }
    void SetExitCode(unsigned code) override { _exitCode = code; }

    static PosixService* GetInstance(ServiceProvider* provider);

private:
    static void sigsegv(int);

    ServiceState _status = Stopped;
    unsigned _exitCode = 0;
    bool _stopWhenReady = false;
    std::string _serviceName;
};

class EngineService : public ServiceProvider {
public:
    EngineService(boost::program_options::variables_map& options, Module& module, bool flag, char const* name);

    void Run() override;
    bool OnInit() override;
    void OnStop() override;
    char const* GetShortName() const override { return _shortName.c_str(); }
    char const* GetName() const override { return _name.c_str(); }
    char const* GetDescription() const override { return _name.c_str(); }
    std::string GetWorkingDirectory() const override;

private:
    ZtServer* _server;
    std::string _name;
    std::string _shortName;
};

} // namespace engine
} // namespace zt
