#include "ZtNetwork/ServerManager.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerNodeFactory.h"
#include "ZtNetwork/StatNode.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/StopWatch.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <mutex>
#include <vector>

namespace zt {

ServerManagerPtr ServerManager::create(std::string module)
{
    auto manager = std::make_shared<ServerManager>(std::move(module));
    manager->_root = manager;
    manager->onTreeAdd(manager);
    return manager;
}

ServerManager::ServerManager(std::string module) : FolderNode(""), _module(std::move(module))
{
    // The root has no name of its own; it is not a node "created without a name".
    setType(getType() & ~TYPE_NO_NAME);
    setHandleAndPath(1, "/");
    _treeMutex = std::make_shared<TreeMutex>();
    addFactory(std::make_unique<ConfigNodeFactory>());
    addFactory(std::make_unique<FolderNodeFactory>());
    _stopSignal.connect([this](bool) { kill(); });
}

ServerManager::~ServerManager()
{
    try {
        _stopSignal.disconnect_all_slots();
        _statDb.deinit();
        // Resets not yet run by the engine's shutdown run now; with none pending there is nothing
        // to report.
        if (!_dataResets.empty()) {
            // A dying root cannot unlink its tree (no owner is left to hand the removal hooks), and
            // every node it still holds would read as leaked: they are let go first, so that only
            // nodes held elsewhere are reported.
            releaseChildren();
            {
                std::lock_guard const lock(_handleMutex);
                std::erase_if(_handleMap, [](auto const& entry) { return entry.second.expired(); });
            }
            performDataReset();
        }
    } catch (...) {
    }
}

std::uint32_t ServerManager::getNextHandle()
{
    std::lock_guard const lock(_handleMutex);
    do
        ++_nextHandle;
    while (_nextHandle <= 1 || _handleMap.count(_nextHandle));
    return _nextHandle;
}

void ServerManager::insertHandle(std::uint32_t handle, ServerNodePtr const& node)
{
    ServerManagerPtr const root = self();
    TreeLock const tree(_treeMutex);
    {
        std::lock_guard const lock(_handleMutex);
        ZtAssert(_handleMap.count(handle) == 0);
        node->_root = root;
        _handleMap[handle] = node;
        _statDb.insertHandle(handle, node);
    }
    node->onTreeAdd(root);
}

void ServerManager::nodeDestroyed(std::uint32_t handle, std::string const& path)
{
    std::lock_guard const lock(_handleMutex);
    _handleMap.erase(handle);
    _statDb.removeHandle(handle);
    _recentlyDeleted.push_front({handle, path});
    while (_recentlyDeleted.size() > RECENTLY_DELETED)
        _recentlyDeleted.pop_back();
}

std::string ServerManager::findRecentlyDeletedPath(std::uint32_t handle) const
{
    for (auto const& entry : _recentlyDeleted)
        if (entry.handle == handle)
            return entry.path;
    return {};
}

ServerNodePtr ServerManager::getNode(std::uint32_t handle, bool throwIfMissing)
{
    if (handle == 1)
        return shared_from_this();
    std::string deleted;
    {
        std::lock_guard const lock(_handleMutex);
        if (auto const it = _handleMap.find(handle); it != _handleMap.end())
            if (ServerNodePtr node = it->second.lock())
                return node;
        if (!throwIfMissing)
            return nullptr;
        deleted = findRecentlyDeletedPath(handle);
    }
    std::string text = fi18n("Invalid handle (%1%) specified.", handle);
    if (!deleted.empty())
        text += fi18n("  Node was deleted from %1%,", deleted);
    ThrowException(LogicError(text, "Server", 104), __PRETTY_FUNCTION__, __LINE__);
}

ServerNodePtr ServerManager::getNode(std::string const& path, bool throwIfMissing, ServerNodePtr start)
{
    if (!start)
        start = shared_from_this();
    ZtAssert(start->getHandle() != 0);
    ServerNodePtr current = start;
    if (!path.empty() && path != ".") {
        if (path.front() == '/')
            current = shared_from_this();
        std::vector<std::string> parts;
        boost::algorithm::split(parts, path, [](char c) { return c == '/'; });
        for (std::size_t i = 0; i < parts.size() && current; ++i) {
            std::string const& part = parts[i];
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                current = current->getHandle() == 1 ? nullptr : ServerNodePtr(current->getParent(std::nothrow));
                continue;
            }
            auto const folder = std::dynamic_pointer_cast<FolderNode>(current);
            // A path that goes on below a node that holds no children leads nowhere: answering with
            // that node would let a request meant for "/a/stat/x" reach "/a/stat".
            current = folder ? folder->getChild(part, throwIfMissing) : nullptr;
        }
    }
    if (!current && throwIfMissing)
        ThrowException(LogicError(fi18n("Server path (%1%) does not exist", path), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    return current;
}

FolderNodePtr ServerManager::getFolderPath(std::string const& path, bool throwIfMissing, ServerNodePtr start)
{
    return getTypedPath<FolderNode>(path, throwIfMissing, std::move(start));
}

StatNodePtr ServerManager::getStatPath(std::string const& path, bool throwIfMissing, ServerNodePtr start)
{
    return getTypedPath<StatNode>(path, throwIfMissing, std::move(start));
}

ConfigNodePtr ServerManager::getConfigPath(std::string const& path, bool throwIfMissing, ServerNodePtr start)
{
    return getTypedPath<ConfigNode>(path, throwIfMissing, std::move(start));
}

std::string ServerManager::buildPath(ServerNodePtr const& node)
{
    std::vector<ServerNodePtr> chain;
    for (ServerNodePtr current = node; current; current = current->getParent(std::nothrow))
        chain.push_back(current);
    std::string path;
    // The topmost ancestor's name is never part of the path.
    for (std::size_t i = chain.size() - 1; i-- > 0;)
        path += "/" + chain[i]->getName();
    return path;
}

std::string ServerManager::getTreeStats()
{
    std::unique_lock tree(*_treeMutex, std::try_to_lock);
    if (!tree)
        return {};
    std::unique_lock handles(_handleMutex, std::try_to_lock);
    if (!handles)
        return {};
    std::size_t connections = 0;
    std::size_t sessions = 0;
    std::size_t channels = 0;
    std::map<std::string, std::size_t> targets;
    for (auto const& [handle, weak] : _handleMap) {
        ServerNodePtr const node = weak.lock();
        if (!node)
            continue;
        switch (node->getType() >> 48) {
        case 6: ++connections; break;
        case 7: ++sessions; break;
        case 8: {
            ++channels;
            net::NodeInfo record;
            node->info(nullptr, record, 0);
            ++targets[record.value];
            break;
        }
        default: break;
        }
    }
    std::string text = "TreeStats: " + std::to_string(connections) + " connections, " + std::to_string(sessions) +
                       " sessions, " + std::to_string(channels) + " channels.  Largest channel target is ";
    auto best = targets.end();
    for (auto it = targets.begin(); it != targets.end(); ++it)
        if (best == targets.end() || it->second > best->second)
            best = it;
    if (best != targets.end())
        text += best->first + " (" + std::to_string(best->second) + ").";
    return text;
}

void ServerManager::setTreeModified(bool modified)
{
    if (_configLoaded)
        _treeModified = modified;
}

void ServerManager::notifyStatUpdaters()
{
    ServerManagerPtr const root = self();
    // The monotonic tick: a wall-clock step never makes a tick look old or new.
    std::uint32_t const tick = getTickCount();
    boost::posix_time::ptime const now = boost::posix_time::second_clock::universal_time();
    _beforeStatUpdate(root, tick, now);
    _statUpdate(root, tick, now);
    _afterStatUpdate(root, tick, now);
    // The values are read under both locks; the slow store write runs after they are released.
    StatDatabase::PendingPtr pending;
    {
        TreeLock const tree(_treeMutex);
        std::lock_guard const lock(_handleMutex);
        pending = _statDb.collect(now);
    }
    try {
        _statDb.append(std::move(pending));
    } catch (std::exception const& error) {
        Log::log("StatsDb", error);
    }
}

void ServerManager::setStatDbExclude(std::vector<std::string> const& patterns)
{
    TreeLock const tree(_treeMutex);
    std::lock_guard const lock(_handleMutex);
    _statDb.setExclude(patterns);
}

void ServerManager::updateStatDbLocations(std::string const& locations)
{
    std::lock_guard const lock(_handleMutex);
    _statDb.setLocation(locations);
}

void ServerManager::updateStatDbCompression(std::string const& compression)
{
    std::lock_guard const lock(_handleMutex);
    _statDb.setCompression(compression);
}

void ServerManager::finalInit()
{
    try {
        auto const setting = [this](char const* path) {
            ConfigNodePtr const node = getConfigPath(path, false);
            return node ? node->getValue() : std::string();
        };
        if (Log* const log = Log::get())
            _statDb.setTraceLogging(log->isLogging("Stat-Database-Trace-Sys", LogLevel::Debug, true));
        {
            std::vector<std::string> exclude;
            std::string const text = setting("/sys/config/stat.exclude");
            boost::algorithm::split(exclude, text, [](char c) { return c == ','; });
            TreeLock const tree(_treeMutex);
            std::lock_guard const lock(_handleMutex);
            _statDb.setExclude(exclude);
        }
        _statDb.init(setting("/sys/config/stat.dir"), setting("/sys/config/stat.compression"), "sys", "stats",
                     "statsdb");
    } catch (std::exception const& error) {
        Log::log("StatsDb", error);
    }
    _finalInitialized = true;
    FolderNode::finalInit();
}

void ServerManager::onTreeDestroy()
{
    _beforeStatUpdate.disconnect_all_slots();
    _statUpdate.disconnect_all_slots();
    _afterStatUpdate.disconnect_all_slots();
    FolderNode::onTreeDestroy();
}

} // namespace zt
