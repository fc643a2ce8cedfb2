// The server's start-up parameters, the lock of the data root, the node tree and its stored
// configuration.

#include "ZtEngine/ZtServer.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtEngine/EngineFolders.h"
#include "ZtEngine/Module.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/DefaultConfig.h"
#include "ZtNetwork/SchedulerFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtStream/File.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/program_options/variables_map.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <thread>
#include <sstream>

namespace zt {

namespace {

constexpr char const* CONFIG_LOG = "Engine";
constexpr std::uint64_t MAX_COMMAND_LINE_FILE = 1048576;

// Read by the start-up steps, never applied as configuration overrides.
constexpr std::array<char const*, 13> STARTUP_PARAMETER_NAMES{
    "/sys/cfgfile",      "/sys/location",        "/sys/config-filename", "/sys/fail-on-numa-errors",
    "/sys/disable-huge-pages", "/sys/irq-proc-count", "defaultUsername",  "defaultPassword",
    "default-username",  "default-password",     "harden",               "/sys/network-threads",
    "/sys/base-port"};

bool isStartupParameter(std::string const& name)
{
    for (char const* startup : STARTUP_PARAMETER_NAMES)
        if (name == startup)
            return true;
    return false;
}

std::string defaultConfigFileName(std::string const& module)
{
    std::string name = module;
    if (!name.empty())
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return "Zt" + name + ".cfg";
}

std::string configPathFor(std::string const& filename)
{
    return FileLocations::findConfigurationPathname(filename, FileLocations::Shared).getPathnameString();
}

// A whole decimal number of the type's range; false for anything else.
template <class Unsigned>
bool parseWholeUnsigned(std::string const& text, Unsigned& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return false;
    unsigned long long const parsed = std::stoull(text);
    if (parsed > std::numeric_limits<Unsigned>::max())
        return false;
    value = static_cast<Unsigned>(parsed);
    return true;
}

std::string rootDisplayName()
{
    char const* root = std::getenv("ZT_ROOT");
    return root && *root ? std::string(root) : std::string("/");
}

} // namespace

bool ZtServer::loadCommandLineFile(std::string const& path, StringParams& params)
{
    File const file(path);
    if (!file.exists())
        return false;
    std::uint64_t const size = file.getSize();
    if (size > MAX_COMMAND_LINE_FILE) {
        Log::log(LogLevel::Warning, CONFIG_LOG,
                 fi18n("Persisted command line file %1% is too large (%2%) and will be ignored", path,
                       ByteSize(size).toString(2, true)));
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        ThrowException(IoError(fi18n("Unable to read the command line file %1%", path), CONFIG_LOG, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    params.parse(text);
    Log::log(LogLevel::Info, CONFIG_LOG, fi18n("Read in command line options from %1%", path));
    return true;
}

void ZtServer::collectStartupParameters()
{
    if (_options.count("set"))
        for (std::string const& item : _options["set"].as<std::vector<std::string>>()) {
            auto const equals = item.find('=');
            if (equals == std::string::npos)
                _setParams.add(item, std::string());
            else
                _setParams.add(item.substr(0, equals), item.substr(equals + 1));
        }

    std::string const defaultName = defaultConfigFileName(_module.name());
    std::string configName = defaultName;

    // One service per data root: a second one would share (and overwrite) its files.
    lockDataRoot();

    for (auto const& [suffix, removeAfter] : {std::pair{".command-line", true}, std::pair{".command-line-keep", false}}) {
        std::string const path = configPathFor(defaultName + suffix);
        StringParams persisted;
        bool const present = loadCommandLineFile(path, persisted);
        if (present && removeAfter) {
            File(path).remove();
            Log::log(LogLevel::Debug, CONFIG_LOG, fi18n("Deleted command line file: %1%", path));
        }
        if (!persisted.empty())
            _setParams.setOrAdd(persisted);
    }

    for (auto const& [name, value] : _setParams) {
        if (name == "/sys/config-filename" || name == "/sys/cfgfile")
            configName = value;
        else if (name == "/sys/location")
            _location = value;
        else if (name == "/sys/base-port") {
            std::uint16_t port = 0;
            _basePort = parseWholeUnsigned(value, port) ? port : 0;
        } else if (name == "/sys/irq-proc-count") {
            std::uint32_t count = 0;
            if (!parseWholeUnsigned(value, count))
                Log::log(LogLevel::Warning, CONFIG_LOG, fi18n("Invalid /sys/irq-proc-count value, ignoring setting."));
        }
    }

    // Only the soft open-files limit is raised: the kernel settings stay the host's business.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    _configFilename = configName;
}

std::uint32_t ZtServer::networkThreadCount() const
{
    std::uint32_t count = _serverThreads / 5;
    std::string text;
    if (_setParams.get("/sys/network-threads", text) && !parseWholeUnsigned(text, count))
        ThrowException(ArgumentError(fi18n("Unable to convert the parameter '%1%' with value '%2%' to %3%",
                                           std::string("/sys/network-threads"), text,
                                           std::string("an unsigned number")),
                                     CONFIG_LOG, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return std::min<std::uint32_t>(count, std::max(1u, std::thread::hardware_concurrency()));
}

void ZtServer::lockDataRoot()
{
    File const directory = FileLocations::getSharedConfigurationPath(true);
    std::string const path = (directory / File("." + std::string(_module.name()) + ".lock")).getPathnameString();
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        int const error = errno;
        ThrowException(OsError(fi18n("Unable to open the lock file %1% of the data root %2%", path, rootDisplayName()),
                               CONFIG_LOG, error),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        ::fcntl(fd, F_GETLK, &holder);
        ::close(fd);
        ThrowException(RuntimeError(fi18n("Another instance of the service (process %1%) is running on the data "
                                          "root %2%",
                                          holder.l_pid, rootDisplayName()),
                                    CONFIG_LOG, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    std::string const pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) < 0) {
        // The pid in the file is a courtesy; the lock is what counts.
    }
    _rootLockFd = fd;
}

void ZtServer::createTree(bool loadConfig, std::string const& location, std::uint16_t basePort)
{
    std::string const moduleName = _module.name();
    ServerManagerPtr const manager = ServerManager::create(moduleName);
    {
        std::lock_guard const lock(_serverManagerMutex);
        _serverManager = manager;
    }
    std::uint16_t const port = basePort != 0 ? basePort : _module.defaultPort();
    ZtAssert(_threadPool != nullptr);

    UsersFolder::create(manager);
    manager->addChild(std::make_shared<ConnectionsFolder>());
    auto const logs = std::make_shared<LogsFolder>(moduleName);
    _logsFolder = logs;
    manager->addChild(logs);
    manager->addChild(std::make_shared<SysFolder>(_module.name(), port, _module.getVersion(false, true),
                                                  _module.getRelease(), _module.getBuildDate()));
    manager->addChild(std::make_shared<RestFolder>(moduleName, static_cast<std::uint16_t>(port + 100)));
    manager->addChild(std::make_shared<ServicesFolder>());
    manager->addChild(std::make_shared<LuaSPFolder>(moduleName));

    try {
        _module.create(manager);
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, CONFIG_LOG,
                 fi18n("Module %1% failed to create. Diagnostic information: %2%", moduleName,
                       boost::diagnostic_information(e, true)));
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, CONFIG_LOG,
                 fi18n("The module %1% failed to create because: %2%", moduleName, std::string(e.what())));
    } catch (...) {
        Log::log(LogLevel::Failure, CONFIG_LOG, fi18n("The module %1% failed to create.", moduleName));
    }

    if (!location.empty()) {
        std::string const root = location.find_first_of("/\\") == std::string::npos
                                     ? FileLocations::getDataPath(location).getPathnameString()
                                     : location;
        auto const move = [&](std::string const& path, std::string const& sub) {
            ConfigNodePtr const node = manager->getConfigPath(path, false);
            if (!node || node->getValue().empty())
                return;
            std::string value = node->getValue();
            std::string suffix;
            if (auto const equals = value.find('='); equals != std::string::npos) {
                suffix = value.substr(equals);
                value = value.substr(0, equals);
            }
            node->setValue((File(root) / File(sub)).getPathnameString() + suffix, StringParams(), nullptr);
        };
        move("/logs/config/log.dir", "logs");
        move("/sys/config/stat.dir", "statdb");
        move("/sdk/config/cache.dir", "cache");
        if (moduleName == "decoder" || moduleName == "logdecoder") {
            move("/decoder/config/export.packet.local.path", "export/packet");
            move("/decoder/config/export.session.local.path", "export/session");
        }
    }

    bool loaded = false;
    if (loadConfig) {
        std::string const asGiven = _configFilename;
        _configFilename = ServerManager::convertVersionCfg(asGiven);
        std::string const path = configPathFor(asGiven);
        _configPath = configPathFor(_configFilename);
        loaded = manager->load(path);
        // A file that is there but could not be read, nor any of its backups, is not replaced by
        // defaults: the next save would overwrite what may still be repaired by hand.
        if (!loaded && File(path).exists())
            ThrowException(RuntimeError(fi18n("The configuration file %1% is damaged (%2%) and no backup of it could "
                                              "be loaded; the service will not start over it",
                                              path,
                                              File(path).getSize() == 0 ? std::string("empty")
                                                                        : std::string("not a readable configuration")),
                                        CONFIG_LOG, 1),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    if (!loaded) {
        manager->defaultConfigInit(_setParams);
        loadDefaults(manager, DefaultConfig::parse(DefaultConfig::getDefaultsPath(_configFilename)));
    }
    _configUsable = true;

    for (char const* name : {"users", "logs", "services", "storedproc"})
        if (auto const folder = manager->getChildFolder(name, false))
            folder->finalInit();

}

void ZtServer::loadDefaults(ServerManagerPtr const& root, DefaultConfig const& defaults)
{
    auto const sys = std::dynamic_pointer_cast<SysFolder>(root->getChild("sys", true));
    if (!sys)
        ThrowException(LogicError(fi18n("The node /sys is not the system folder"), CONFIG_LOG, 103),
                       __PRETTY_FUNCTION__, __LINE__);
    SchedulerFolderPtr const scheduler = sys->getSchedulerFolder();
    for (DefaultConfig::SchedulerTask const& task : defaults.getSchedulerTasks()) {
        try {
            if (!scheduler)
                ThrowException(LogicError(fi18n("The scheduler folder does not exist"), CONFIG_LOG, 103),
                               __PRETTY_FUNCTION__, __LINE__);
            if (task.type == DefaultConfig::Interval) {
                scheduler->addIntervalTask(task.params, true, nullptr);
                Log::log(LogLevel::Info, CONFIG_LOG, fi18n("Added scheduled interval task: %1%", task.params.encode()));
            } else {
                scheduler->addMilitaryTask(task.params, true, nullptr);
                Log::log(LogLevel::Info, CONFIG_LOG, fi18n("Added scheduled time task: %1%", task.params.encode()));
            }
        } catch (std::exception const& e) {
            Log::log(CONFIG_LOG, e);
        }
    }

    std::ostringstream quoted;
    quoted << defaults.getFile().getPathname();
    std::string const file = quoted.str();
    for (auto const& [path, value] : defaults.getOverrides()) {
        try {
            ConfigNodePtr const node = root->getConfigPath(path, false);
            if (!node) {
                Log::log(LogLevel::Warning, CONFIG_LOG, "From " + file + ": no such config node found at " + path);
                continue;
            }
            // Checked before it is set: a refused value never reaches the node or its observers.
            try {
                node->checkValue(value);
            } catch (std::exception const& e) {
                Log::log(LogLevel::Failure, CONFIG_LOG, path + ": " + e.what());
                continue;
            }
            node->setValue(value, StringParams(), nullptr);
            Log::log(LogLevel::Info, CONFIG_LOG,
                     "From " + file + ": set " + path + " to " + loggableConfigValue(path, value));
        } catch (std::exception const& e) {
            Log::log(CONFIG_LOG, e);
        }
    }
}

void ZtServer::initLogs()
{
    ServerManagerPtr const manager = getServerManager();
    std::string const logDir = manager->getConfigPath("/logs/config/log.dir", true)->getValue();
    try {
        if (auto const logs = std::dynamic_pointer_cast<LogsFolder>(_logsFolder))
            logs->init(logDir, manager->getConfigPath("/logs/config/log.levels", true)->getValue());
    } catch (std::exception const& e) {
        std::cout << "Logging initialization error - " << logDir << "\n" << e.what() << "\n";
        std::cout << "Logging initialization error!!!" << std::endl;
    }
}

void ZtServer::applyConfigOverrides(ServerManagerPtr const& manager, StringParams const& params)
{
    for (auto const& [name, value] : params) {
        if (isStartupParameter(name))
            continue;
        try {
            ConfigNodePtr const node = manager->getConfigPath(name, false);
            if (!node) {
                Log::log(LogLevel::Debug, CONFIG_LOG, fi18n("Ignoring config override node %1%", name));
                continue;
            }
            // Checked before it is set: a refused value never reaches the node or its observers.
            node->checkValue(value);
            node->setValue(value, StringParams(), nullptr);
            Log::log(LogLevel::Debug, CONFIG_LOG,
                     fi18n("Overriding config value %1% = %2%", name, loggableConfigValue(name, value)));
        } catch (Exception const& e) {
            Log::log(LogLevel::Failure, CONFIG_LOG,
                     fi18n("Error loading nodes - %1% because %2%", name, e.message()));
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, CONFIG_LOG,
                     fi18n("Error loading nodes - %1% because %2%", name, std::string(e.what())));
        }
    }
}

bool ZtServer::saveConfiguration(bool force)
{
    if (!_ready) {
        _savePending = true;
        return false;
    }
    ServerManagerPtr const manager = getServerManager();
    if (!manager)
        return false;
    std::string path = configPathFor(_configFilename);
    bool saved = false;
    try {
        saved = manager->save(path, force);
    } catch (AccessDeniedError const&) {
        path = (FileLocations::getUserConfigurationPath(true) / File(_configFilename)).getPathnameString();
        saved = manager->save(path, force);
    }
    _configPath = path;
    Log::log(LogLevel::Debug, CONFIG_LOG,
             saved ? "Saved configuration to " + path : std::string("No changes detected, configuration not saved"));
    return saved;
}

} // namespace zt
