#pragma once

// The root of the management tree: the tree-wide mutex, the handle map that resolves route handles
// to nodes, lookup by path, the memory of recently destroyed nodes and the statistics tick.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/StatDatabase.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zt {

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

    bool isFinalInitialized() const { return _finalInitialized; }
    bool isConfigLoaded() const { return _configLoaded; }
    bool isTreeModified() const { return _treeModified; }
    bool isShuttingDown() const { return _shuttingDown; }
    bool isDefaultInitialized() const { return _defaultInitialized; }
    void setTreeModified(bool modified);
    void kill() { _shuttingDown = true; }

    void finalInit() override;
    void onTreeDestroy() override;

    StatSignal _beforeStatUpdate;
    StatSignal _statUpdate;
    StatSignal _afterStatUpdate;
    boost::signals2::signal<void(bool)> _stopSignal;

protected:
    FolderNodePtr roleFolder(bool) override { return std::static_pointer_cast<FolderNode>(shared_from_this()); }

private:
    ServerManagerPtr self() { return std::static_pointer_cast<ServerManager>(shared_from_this()); }

    mutable std::recursive_mutex _handleMutex;
    std::map<std::uint32_t, std::weak_ptr<ServerNode>> _handleMap;
    std::deque<HandlePath> _recentlyDeleted;
    bool _finalInitialized = false;
    bool _configLoaded = false;
    bool _treeModified = false;
    bool _shuttingDown = false;
    bool _defaultInitialized = true;
    std::string _module;
    std::uint32_t _nextHandle = 1;
    StatDatabase _statDb;
};

} // namespace zt
