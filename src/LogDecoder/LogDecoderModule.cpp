#include "LogDecoder/LogDecoderModule.h"

#include "ZtDecoderShared/DecoderServer.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"
#include "ZtStream/File.h"

namespace zt {

namespace {

constexpr char const* MODULE_NAME = "LogDecoder";

// A reset's system steps: the start-up command line and the restart go to "/sys"; the statistics
// database, the log file and the configuration file are queued for deletion at shutdown.
class TreeResetServices : public ResetServices {
public:
    explicit TreeResetServices(std::weak_ptr<ServerManager> manager) : _manager(std::move(manager)) {}

    void setRestartCommandLine(std::string const& commandLine) override
    {
        sys()->setRestartCommandLine(commandLine);
    }
    void resetStatsDb() override
    {
        ServerManagerPtr const root = manager();
        if (ConfigNodePtr const node = root->getConfigPath("/sys/config/stat.dir", false))
            queueDirectoryResets(*root, node->getValue());
    }
    void resetLogs() override
    {
        ServerManagerPtr const root = manager();
        if (ConfigNodePtr const node = root->getConfigPath("/logs/config/log.dir", false))
            root->addDataReset((File(node->getValue()) / File(root->getModule() + ".log")).getPathnameString());
    }
    void resetConfig() override
    {
        ServerManagerPtr const root = manager();
        if (StatNodePtr const node = root->getStatPath("/sys/stats/config.filename", false))
            if (!node->getValue().empty())
                root->addDataReset(node->getValue());
    }
    void restart(std::string const& reason) override { sys()->restart(reason); }

private:
    ServerManagerPtr manager() const
    {
        ServerManagerPtr const root = _manager.lock();
        if (!root)
            ThrowException(LogicError("The node tree is gone", MODULE_NAME, 1), __PRETTY_FUNCTION__, __LINE__);
        return root;
    }
    std::shared_ptr<SysFolder> sys() const
    {
        return manager()->getTypedPath<SysFolder>(SysFolder::PATH, true, nullptr);
    }

    std::weak_ptr<ServerManager> _manager;
};

} // namespace

LogDecoderModule::LogDecoderModule() = default;
LogDecoderModule::~LogDecoderModule() = default;

void LogDecoderModule::create(std::shared_ptr<ServerManager> serverManager)
{
    if (_server)
        ThrowException(Exception(fi18n("The log decoder instance has already been allocated"), MODULE_NAME, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    auto services = std::make_unique<TreeResetServices>(serverManager);
    DecoderServer::Environment environment;
    environment.reset = services.get();
    // The service's roles go where the users folder keeps its own, so that groups can name them.
    std::weak_ptr<ServerManager> const tree = serverManager;
    environment.addRole = [tree](std::string const& role, std::string const& description) {
        if (ServerManagerPtr const root = tree.lock())
            if (UsersFolderPtr const users = root->getChild<UsersFolder>(UsersFolder::NAME, false))
                users->getRolesFolder()->addRole(role, description);
    };
    _server = std::make_unique<DecoderServer>(name(), std::move(serverManager), CaptureMode::LOGS, environment);
    _resetServices = std::move(services);
}

void LogDecoderModule::init(std::shared_ptr<ServerManager>)
{
    Log::log(LogLevel::Debug, MODULE_NAME, "Initializing log decoder module");
    if (_server)
        _server->init();
}

boost::locale::message LogDecoderModule::prettyName() const
{
    return i18n("Log Decoder");
}

void LogDecoderModule::exit(std::shared_ptr<ServerManager>)
{
    Log::log(LogLevel::Debug, MODULE_NAME, "Destroying log decoder module");
    if (_server) {
        _server->deinit();
        _server.reset();
    }
    Log::log(LogLevel::Debug, MODULE_NAME, "Destroyed log decoder module");
}

} // namespace zt
