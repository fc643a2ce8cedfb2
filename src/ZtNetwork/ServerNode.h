#pragma once

// The base of every management-tree node: identity, tree links, a message catalogue and the table of
// message handlers, the dispatch that runs a request's handler and turns any failure into an error
// response, and the standard messages "help", "info", "mon" and "stopMon" with their monitors.

#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/MsgName.h"
#include "ZtNetwork/NodeInfo.h"
#include "ZtNetwork/TreeLock.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <string>
#include <vector>

namespace zt {

namespace net {
class Message;
}

class ChannelNode;
class KestrovaneVersion;
class MsgPack;
class TelemetryFilter;
class XmlDocument;
class XmlElement;
class FolderNode;
class PatternMatch;
class ServerManager;
class ServerNode;
class ServiceConnectionNode;
using ChannelNodePtr = std::shared_ptr<ChannelNode>;
using FolderNodePtr = std::shared_ptr<FolderNode>;
using ServerManagerPtr = std::shared_ptr<ServerManager>;
using ServerNodePtr = std::shared_ptr<ServerNode>;
using PatternList = std::vector<PatternMatch>;
// A node's telemetry entries, and whether its children are reported as well.
using TelemetryMap = std::map<MsgPack, MsgPack>;
using TelemetryResult = std::pair<TelemetryMap, bool>;

class ServerNode : public std::enable_shared_from_this<ServerNode> {
public:
    using MessageHandler = std::function<void(net::Message const&, net::Message&, ChannelNodePtr)>;
    using PreMessageHandler = std::function<void(net::MsgName const&, bool, net::Message const&)>;
    using ChangeSignal = boost::signals2::signal<void(ServerNodePtr, std::uint32_t)>;

    struct MonitorInfo {
        std::weak_ptr<ChannelNode> channel;
        std::vector<std::uint32_t> route;
        std::uint32_t networkVersion = 98;
        std::uint16_t depth = 0;
        std::uint64_t options = 0;
    };

    // Characters a registered message name may hold.
    static constexpr char const* VALID_MESSAGE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ?";
    static constexpr char const* ROLE_NONE = "";
    static constexpr char const* ROLE_EVERYONE = "everyone";
    static constexpr char const* ROLE_OWNER = "owner";
    static constexpr char const* ROLE_INHERIT = "#INHERIT";
    static constexpr char const* ROLE_OPERATOR_OR = ",";
    static constexpr char const* ROLE_OPERATOR_AND = " & ";
    static constexpr char const* NAME_ATTR = "name";
    static constexpr char const* PRETTY_NAME_ATTR = "prettyName";
    static constexpr char const* INSTANCE_ATTR = "instance";
    static constexpr char const* HELP = "help";
    static constexpr char const* INFO = "info";
    static constexpr char const* MONITOR = "mon";
    static constexpr char const* STOP_MONITOR = "stopMon";
    static constexpr std::uint64_t MB = 1048576;
    static constexpr std::uint64_t GB = 1073741824;

    // Type word bits.
    static constexpr std::uint64_t TYPE_KIND_MASK = 0xFFFF000000000000ull;
    static constexpr std::uint64_t TYPE_CATEGORY_MASK = 0xFFFF00000000ull;
    static constexpr std::uint64_t TYPE_FLAG_MASK = 0xFF0ull;
    static constexpr std::uint64_t TYPE_FOLDER = 0x100000000000ull;
    static constexpr std::uint64_t TYPE_MONITOR_NODE = 0x20000000000ull;
    static constexpr std::uint64_t TYPE_HIDDEN = 0x800000000ull;
    static constexpr std::uint64_t TYPE_NO_NAME = 0x100;
    static constexpr std::uint64_t TYPE_EXTERNAL = 0x40;
    // Monitor option: additions and removals only.
    static constexpr std::uint64_t MONITOR_TREE_CHANGES_ONLY = 1;
    // Change kinds of notifications.
    static constexpr std::uint32_t CHANGE_ADDED = 0x10;
    static constexpr std::uint32_t CHANGE_REMOVED = 0x20;

    static std::string roleEveryoneDescription();
    static std::string roleOwnerDescription();

    // Precondition: the name holds neither ',' nor ' '; the type word is above 1.
    ServerNode(std::string name, std::string display, std::uint64_t typeAndInstance);
    virtual ~ServerNode();
    ServerNode(ServerNode const&) = delete;
    ServerNode& operator=(ServerNode const&) = delete;

    virtual bool mustBeSaved() const { return false; }
    virtual std::string getTypeString() const = 0;
    virtual std::string getInstance() const { return "node"; }
    // Configuration file hooks: nothing by default.
    virtual void preloadXml(XmlDocument const&, KestrovaneVersion const&) {}
    virtual void loadXml(XmlElement const&, KestrovaneVersion const&) {}
    virtual void saveXml(XmlDocument*, bool) const {}
    // The node's own telemetry entries; an empty map with descend set by default.
    virtual TelemetryResult doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const;
    // Calls `inspect` with this node and each of its message names, in name order, from a copy of
    // the catalogue (so `inspect` may change the registrations); folders go `depth` levels down.
    using MessageInspector = std::function<void(ServerNodePtr const&, net::MsgName const&)>;
    virtual void inspectMessages(MessageInspector const& inspect, std::uint16_t depth);
    // A response that came back over a link this node sent a request on. Nodes that send requests
    // override it; others log it and drop it.
    virtual void onResponse(net::Message const& response, std::shared_ptr<ServiceConnectionNode> const& connection);
    // Appends to `out` every node the predicate accepts: this one, and for a folder its subtree
    // `depth` levels down (children in name order).
    template <class OutputIterator, class Predicate>
    void findIf(OutputIterator out, Predicate predicate, std::uint16_t depth)
    {
        findNodes([&](ServerNodePtr const& node) { return static_cast<bool>(predicate(node)); },
                  [&](ServerNodePtr const& node) { *out++ = node; }, depth);
    }

    std::string const& getName() const { return _info.name; }
    std::string const& getPrettyName() const { return _info.display.empty() ? _info.name : _info.display; }
    void setPrettyName(std::string display) { _info.display = std::move(display); }
    std::string const& getPath() const { return _info.path; }
    std::uint32_t getHandle() const { return _info.handle; }
    std::uint64_t getType() const { return _info.nodeType; }
    void setType(std::uint64_t type) { _info.nodeType = type; }
    void addType(std::uint64_t type) { _info.nodeType |= type; }
    void setExternallyConfigurable(bool on);
    // Set by the folder that adopts the node (and by tests of detached nodes).
    void setHandleAndPath(std::uint32_t handle, std::string path);

    MessageUsage& getUsage() { return _usage; }
    MessageUsage const& getUsage() const { return _usage; }
    ChangeSignal& changeSignal() { return _changed; }

    void registerMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                         MessageHandler handler, int flags);
    void registerMessageAlias(net::MsgName const& existing, net::MsgName const& alias, int flags);
    void unregisterMessage(net::MsgName const& name);
    bool supportsMessage(net::MsgName const& name) const { return _handlers.count(name) != 0; }
    std::string getRoles(net::MsgName const& name) const { return _usage.getRoles(name); }
    std::string getRoles() const { return _usage.getRoles(); }
    void setRoles(net::MsgName const& name, std::string const& roles) { _usage.setRoles(name, roles); }
    void copyParameters(net::MsgName const& name, StringParams const& in, StringParams& out) const
    {
        _usage.copyParameters(name, in, out);
    }
    void validateMessage(net::MsgName const& name, StringParams const& params) const;
    void setPreMessageHandler(PreMessageHandler handler) { _preMessageHandler = std::move(handler); }
    template <std::size_t N>
    void loadManPage(char const (&text)[N])
    {
        _usage.parseManPage(text, N);
    }

    // Runs the request's handler; every failure becomes an error response sent back on the channel.
    // Requests from clients reach it only through their channel, which checks the roles first.
    virtual void onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    // Hands a response back to the channel it came through.
    virtual bool sendResponse(ChannelNodePtr channel, net::Message& response);
    // A monitor notification along the same road; the channel may drop it rather than wait.
    bool sendNotification(ChannelNodePtr const& channel, net::Message& notification);
    void channelClosed(std::uint32_t channelHandle) { onChannelClosed(channelHandle); }

    // Tree links.
    FolderNodePtr getParent(std::nothrow_t const&) const;
    FolderNodePtr getParent() const;
    template <class T>
    std::shared_ptr<T> getParent(std::nothrow_t const&) const
    {
        return std::dynamic_pointer_cast<T>(getParent(std::nothrow));
    }
    ServerManagerPtr getRoot(bool throwIfNone) const;
    bool isOrphaned() const;
    void remove();
    void remove(std::nothrow_t const&);
    void orphan();
    TreeMutexPtr getTreeMutex() const { return _treeMutex; }

    template <class T>
    static std::shared_ptr<T> cast(ServerNodePtr const& node)
    {
        if (!node)
            throwCastError(false);
        auto typed = std::dynamic_pointer_cast<T>(node);
        if (!typed)
            throwCastError(true);
        return typed;
    }
    template <class T>
    std::shared_ptr<T> upCast()
    {
        return cast<T>(shared_from_this());
    }

    // Node information and monitors.
    virtual void info(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options);
    virtual void info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
                      std::uint64_t options, PatternList const& excludes);
    virtual void fireMonitors(ServerNodePtr const& changed, std::uint16_t level, std::uint32_t change);
    static bool isMatch(std::uint64_t options, std::uint64_t type);
    static bool isMatch(std::uint64_t options, std::uint64_t type, std::uint32_t change);
    std::size_t monitorCount() const;

    // Life in the tree.
    virtual void finalInit();
    virtual void postFinalInit() {}
    virtual void defaultConfigInit(StringParams const&) {}
    virtual void onTreeDestroy();
    virtual void onTreeAdd(ServerManagerPtr const& manager);
    virtual void onBeforeTreeRemove(ServerManagerPtr const& manager);

protected:
    virtual void onHelp(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onMonitor(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onStopMonitor(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onInfoMsg(ChannelNodePtr const&, net::NodeInfo&, std::uint64_t) {}
    virtual void onChannelClosed(std::uint32_t channelHandle);

    // The monitor entries, for nodes that notify their monitors themselves; the caller holds the
    // tree mutex.
    std::map<std::uint32_t, MonitorInfo> const& monitorsNl() const { return _monitors; }
    // Sends a notification once this thread holds no tree lock; a full channel drops it.
    void deferNotification(ChannelNodePtr const& channel, net::Message notification);

    // Reads a decimal parameter of at most `max`; other text fails with code 111. False when absent.
    static bool readUnsigned(StringParams const& params, char const* name, std::uint64_t& value, std::uint64_t max);
    // True when the channel carries no security context or its caller holds this node's "info" roles.
    bool visibleTo(ChannelNodePtr const& channel) const;
    // The folder whose inherited roles this node takes: itself when a folder, else its parent.
    virtual FolderNodePtr roleFolder(bool mustExist);
    using NodePredicate = std::function<bool(ServerNodePtr const&)>;
    using NodeSink = std::function<void(ServerNodePtr const&)>;
    virtual void findNodes(NodePredicate const& predicate, NodeSink const& sink, std::uint16_t depth);
    std::string resolveRoles(std::string const& roles, net::MsgName const& name, FolderNodePtr const& folder) const;

    net::NodeInfo _info;
    TreeMutexPtr _treeMutex;

private:
    friend class FolderNode;
    friend class ServerManager;

    static void checkMessageName(net::MsgName const& name);
    // Moves the response's route offset to this node when it is one hop behind; logs a bad route.
    bool routeToHere(net::Message& response) const;
    [[noreturn]] static void throwCastError(bool wrongType);
    void setParent(FolderNodePtr const& parent);

    ChangeSignal _changed;
    std::weak_ptr<ServerManager> _root;
    std::map<std::uint32_t, MonitorInfo> _monitors;
    MessageUsage _usage;
    PreMessageHandler _preMessageHandler;
    std::map<net::MsgName, MessageHandler> _handlers;
    std::weak_ptr<FolderNode> _parent;
};

// Holds the tree mutex of an attached node for the guard's lifetime.
class LockTreeOperations {
public:
    explicit LockTreeOperations(ServerNode const& node);
    LockTreeOperations(LockTreeOperations const&) = delete;
    LockTreeOperations& operator=(LockTreeOperations const&) = delete;

private:
    TreeLock _lock;
};

} // namespace zt
