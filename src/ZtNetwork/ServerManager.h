#pragma once

// The root of the management tree: the tree-wide mutex, the handle map that resolves route handles
// to nodes, lookup by path, the memory of recently destroyed nodes and the statistics tick.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/StatDatabase.h"

#include "ZtCore/KestrovaneVersion.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace zt {

class ConfigNode;
class ServerNodeFactory;
using ConfigNodePtr = std::shared_ptr<ConfigNode>;

class ServerManager : public FolderNode {
public:
    // Slots receive the root, the millisecond tick and the UTC time (whole seconds) of one tick.
    using StatSignal =
        boost::signals2::signal<void(ServerManagerPtr, std::uint32_t, boost::posix_time::ptime const&)>;
    static constexpr std::size_t RECENTLY_DELETED = 50;

    struct HandlePath {
        std::uint32_t handle;
        std::string path;
    };

    // One pending data reset: a path deleted, the entries of a directory ("*"), or a database
    // truncated (any other prefix).
    struct DataResetInfo {
        std::string path;
        std::string filePrefix;
        std::string fileExtension;
        boost::posix_time::ptime filesCreatedAfter;
    };

    struct ExternalConfigNodeValue {
        std::string path;
        std::string value;
    };
    using ExternalConfigSignal =
        boost::signals2::signal<void(std::list<ServerNodePtr> const&, std::string const&, std::string const&,
                                     std::string const&, std::list<ExternalConfigNodeValue>&)>;
    using SslContextPtr = std::shared_ptr<boost::asio::ssl::context>;

    // The software's own version, written into every configuration file it saves.
    static constexpr char const* SOFTWARE_VERSION = "12.4.2.1";
    static constexpr char const* SOFTWARE_RELEASE = "";
    static constexpr int MAX_BACKUPS = 25;
    static constexpr std::uint64_t MAX_UUID_FILE_SIZE = 2048;

    static ServerManagerPtr create(std::string module);
    explicit ServerManager(std::string module);
    ~ServerManager() override;

    TreeMutexPtr getTreeMutex() const { return _treeMutex; }
    std::string const& getModule() const { return _module; }

    std::uint32_t getNextHandle();
    void insertHandle(std::uint32_t handle, ServerNodePtr const& node);
    void nodeDestroyed(std::uint32_t handle, std::string const& path);
    // The caller holds the handle mutex.
    std::string findRecentlyDeletedPath(std::uint32_t handle) const;

    ServerNodePtr getNode(std::uint32_t handle, bool throwIfMissing);
    // A path from the root ("/...") or relative to `start` (the root when null), with "." and "..".
    ServerNodePtr getNode(std::string const& path, bool throwIfMissing, ServerNodePtr start);
    FolderNodePtr getFolderPath(std::string const& path, bool throwIfMissing, ServerNodePtr start = nullptr);
    ConfigNodePtr getConfigPath(std::string const& path, bool throwIfMissing, ServerNodePtr start = nullptr);
    StatNodePtr getStatPath(std::string const& path, bool throwIfMissing, ServerNodePtr start = nullptr);
    // The lookup by path, typed: null stays null; a node of another type is null, or with
    // throwIfMissing the cast error.
    template <class T>
    std::shared_ptr<T> getTypedPath(std::string const& path, bool throwIfMissing, ServerNodePtr start)
    {
        ServerNodePtr const node = getNode(path, throwIfMissing, std::move(start));
        if (!node)
            return nullptr;
        return throwIfMissing ? cast<T>(node) : std::dynamic_pointer_cast<T>(node);
    }
    static std::string buildPath(ServerNodePtr const& node);
    // One line on connections, sessions and channels; empty when the tree is busy.
    std::string getTreeStats();

    // One statistics tick on the statistics thread.
    void notifyStatUpdaters();
    StatDatabase const& getStatDatabase() const { return _statDb; }
    StatDatabase& getStatDatabase() { return _statDb; }
    // The statistics database's settings as "/sys/config" changes them.
    void setStatDbExclude(std::vector<std::string> const& patterns);
    void updateStatDbLocations(std::string const& locations);
    void updateStatDbCompression(std::string const& compression);

    bool isFinalInitialized() const { return _finalInitialized; }
    bool isConfigLoaded() const { return _configLoaded; }
    bool isTreeModified() const { return _treeModified; }
    bool isShuttingDown() const { return _shuttingDown; }
    bool isDefaultInitialized() const { return _defaultInitialized; }
    void setTreeModified(bool modified);
    void kill() { _shuttingDown = true; }

    // Identity.
    boost::uuids::uuid const& getUuid() const;
    std::string getUuidString() const;
    KestrovaneVersion const& getConfigVersion() const { return _configVersion; }
    SslContextPtr getSSLContext() const;
    void setSSLContext(SslContextPtr context);

    // The configuration file: loading with fall-back to numbered backups, saving with their
    // rotation once per run, and the factories that create the nodes a file names.
    bool load(std::string const& path);
    static std::string convertVersionCfg(std::string const& path);
    bool save(std::string const& path, bool force);
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;
    ServerNodePtr createNode(XmlElement const& element, KestrovaneVersion const& version);
    void addFactory(std::unique_ptr<ServerNodeFactory> factory);
    std::pair<boost::uuids::uuid, bool> readUuidInitFile() const;
    static boost::uuids::uuid getServiceUuid(std::pair<boost::uuids::uuid, bool> const& fromInitFile);
    void defaultConfigInit(StringParams const& params) override;

    // Data resets, run at shutdown once the tree is released.
    void addDataReset(std::string const& path);
    void addDataReset(std::string const& path, std::string const& filePrefix, std::string const& fileExtension,
                      boost::posix_time::ptime const& filesCreatedAfter);
    void setDataResetAudit(std::string const& text);
    void performDataReset();
    std::vector<DataResetInfo> const& getDataResets() const { return _dataResets; }

    // Offers the externally configurable nodes to the subscribed transport.
    void makeExternalConfigServerRequest();
    // Reports every node still alive after the tree was released.
    void debugNodeLeaks();

    void finalInit() override;
    void onTreeDestroy() override;

    ExternalConfigSignal _externalConfigRequest;

    StatSignal _beforeStatUpdate;
    StatSignal _statUpdate;
    StatSignal _afterStatUpdate;
    boost::signals2::signal<void(bool)> _stopSignal;

protected:
    FolderNodePtr roleFolder(bool) override { return std::static_pointer_cast<FolderNode>(shared_from_this()); }

private:
    ServerManagerPtr self() { return std::static_pointer_cast<ServerManager>(shared_from_this()); }
    // Reads one candidate file into the tree; throws when it cannot be used. False when it was
    // skipped as a later version.
    bool loadCandidate(std::string const& file, std::string const& path, bool firstPass, bool& laterNoticeLogged);
    void runDataResets();

    mutable std::recursive_mutex _handleMutex;
    std::map<std::uint32_t, std::weak_ptr<ServerNode>> _handleMap;
    std::deque<HandlePath> _recentlyDeleted;
    std::vector<std::unique_ptr<ServerNodeFactory>> _factories;
    mutable std::mutex _sslMutex;
    SslContextPtr _sslContext;
    bool _finalInitialized = false;
    bool _configLoaded = false;
    bool _treeModified = false;
    bool _shuttingDown = false;
    bool _rotateBackups = false;
    bool _defaultInitialized = true;
    std::vector<DataResetInfo> _dataResets;
    std::string _dataResetAudit;
    // Empty: no audit file.
    std::string _dataResetAuditFile;
    boost::uuids::uuid _uuid{};
    std::string _module;
    std::uint32_t _nextHandle = 1;
    StatDatabase _statDb;
    KestrovaneVersion _configVersion{""};
};

} // namespace zt
