#pragma once

// The one server object of the process. It owns the shared I/O context that the network threads
// run, the server thread pool on which native requests and the final initialisation run, the node
// tree, the listening ports and the statistics thread; it brings the module up on an init thread
// and stops everything in order on a signal or a "/sys" shutdown request.
//
// Life: create -> init (main thread; tree, stored configuration, statistics thread, init thread)
// -> listen (main thread, returns once stopped) -> destruction (deinit: module exit, last save,
// release of the tree).

#include "ZtCore/StringParams.h"
#include "ZtNetwork/IoContext.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boost::program_options {
class variables_map;
}

namespace zt {

class Module;
class ServerManager;
class ServerNode;
class FolderNode;
class NativeListener;
class WorkerThreadPool;
class DefaultConfig;
using ServerManagerPtr = std::shared_ptr<ServerManager>;

namespace engine {
class StatThread;
class SignalCatcher;
struct SignalInfo;
} // namespace engine

class ZtServer {
public:
    // The listening sockets; the list is shared by listen and its stop-request slot.
    using AcceptorList = std::vector<std::shared_ptr<NativeListener>>;
    using AcceptorListPtr = std::shared_ptr<AcceptorList>;

    // The process-wide server: the first call constructs it, later calls return it unchanged.
    static ZtServer* create(boost::program_options::variables_map const& options, Module& module, bool flag);
    // Null before create.
    static ZtServer* instance();
    // The shared I/O context of the process-wide instance; valid only after create.
    static net::IoContextPtr getDemuxer();

    ~ZtServer();
    ZtServer(ZtServer const&) = delete;
    ZtServer& operator=(ZtServer const&) = delete;

    // Brings the service up on the calling (main) thread; throws when a step that cannot be
    // skipped fails (the caller ends the process with exit code 1).
    void init();
    // Opens the native port on IPv4 and IPv6 and runs the shared I/O context on this thread and
    // the network threads until the service stops. Throws when no native socket could be opened.
    void listen();
    // Runs on the server pool's single thread at the request of the init thread; never throws.
    void finalInit();

    // Asks the system folder to stop the service. `fast` drops work held in the pipelines; a
    // draining stop lets them finish. A stop asked before the tree exists is kept and carried out
    // once it does. Never throws.
    void stop(bool fast);
    // The slot of the system folder's stop request.
    void onStopRequest(AcceptorListPtr acceptors, bool fast);
    void internalStop(bool fast);

    // Saves the configuration file; before the service is ready the save is deferred and false is
    // returned.
    bool saveConfiguration(bool force);
    // Reads a persisted command-line file into `params`; false when it does not exist.
    static bool loadCommandLineFile(std::string const& path, StringParams& params);
    // Sets each start-up value that names a configuration node, checked first; a refused one is
    // logged ("Error loading nodes - ...") and the node keeps its value.
    static void applyConfigOverrides(ServerManagerPtr const& root, StringParams const& params);

    // Applies a defaults file to the tree: adds its scheduled tasks and sets its values. A bad entry
    // is logged and skipped; only a tree without "sys" throws.
    static void loadDefaults(ServerManagerPtr const& root, DefaultConfig const& defaults);

    Module& getModule() const { return _module; }
    ServerManagerPtr getServerManager() const;
    std::shared_ptr<WorkerThreadPool> getThreadPool() const { return _threadPool; }
    StringParams const& getSetParams() const { return _setParams; }
    std::string const& getConfigFilename() const { return _configFilename; }
    // Full path of the configuration file in use.
    std::string const& getConfigPath() const { return _configPath; }

    // "/sys/config/port", "ssl.port", "compression" and "compression.level", read each time.
    std::uint32_t getPort() const;
    std::uint32_t getSslPort() const;
    std::uint32_t getCompression() const;
    std::int32_t getCompressionLevel() const;

    bool isReady() const { return _ready; }
    bool isStopping() const { return _stopping; }

    // Runs the shared I/O context on the calling thread until it is stopped.
    void ioServiceRun();

private:
    ZtServer(boost::program_options::variables_map const& options, Module& module, bool flag);

    void collectStartupParameters();
    void lockDataRoot();
    void createTree(bool loadConfig, std::string const& location, std::uint16_t basePort);
    void initLogs();
    void connectSystemFolder();
    void replayStartupLog();
    void loadModule();
    void onThreadCountChange(std::shared_ptr<ServerNode> const& node, std::uint32_t kind);
    void onShutdownSignal(engine::SignalInfo const& info);
    void deinit();
    std::uint32_t networkThreadCount() const;

    static ZtServer* _instance;

    Module& _module;
    net::IoContextPtr _ioContext;
    bool _flag = false;
    std::atomic<std::uint32_t> _serverThreads{10};
    std::shared_ptr<WorkerThreadPool> _threadPool;
    std::shared_ptr<FolderNode> _logsFolder;
    std::unique_ptr<std::thread> _initThread;
    std::atomic<bool> _ready{false};
    std::atomic<bool> _stopping{false};
    // A stop asked before the tree or the stop slot existed; carried out once they do.
    ServerManagerPtr _serverManager;
    mutable std::mutex _serverManagerMutex;
    std::string _appDir;
    std::string _appName;
    std::string _exeName;
    std::string _configFilename;
    std::string _configPath;
    boost::program_options::variables_map const& _options;
    StringParams _setParams;
    std::unique_ptr<engine::StatThread> _statThread;
    boost::signals2::connection _stopConnection;
    boost::signals2::connection _saveConnection;
    boost::signals2::connection _threadsConnection;
    std::mutex _stopConnectionMutex;
    std::timed_mutex _finalInitMutex;
    std::atomic<bool> _savePending{false};
    // Resizes of the pool asked while the module initialises wait for the final initialisation.
    std::atomic<bool> _poolResizable{false};
    std::vector<std::shared_ptr<engine::SignalCatcher>> _signalCatchers;
    // The first stop signal runs the draining stop here, so that the I/O threads stay free to
    // carry a second signal (which asks a fast stop).
    std::thread _stopThread;
    std::mutex _stopThreadMutex;
    std::atomic<int> _signalsReceived{0};
    // Set once the tree holds a loaded or default configuration: only then may it be saved.
    std::atomic<bool> _configUsable{false};
    int _rootLockFd = -1;
    std::string _location;
    std::uint16_t _basePort = 0;
};

} // namespace zt
