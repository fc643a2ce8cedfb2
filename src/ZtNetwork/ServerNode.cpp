#include "ZtNetwork/ServerNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/Xml/Markdown.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/trim.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace zt {

namespace {

// The class-wide lock of every node's parent link, held only for the copy or assignment.
class ParentLock {
public:
    ParentLock()
    {
        while (flag().test_and_set(std::memory_order_acquire))
            ;
    }
    ~ParentLock() { flag().clear(std::memory_order_release); }

private:
    static std::atomic_flag& flag()
    {
        static std::atomic_flag instance = ATOMIC_FLAG_INIT;
        return instance;
    }
};

// Sends a monitor notification outside the tree lock. A channel that cannot take it at once loses
// it (counted by the channel) rather than hold the thread.
void deliverNotification(ChannelNodePtr const& channel, ServerNodePtr const& sender, net::Message notification)
{
    TreeLock::defer([channel, sender, notification = std::move(notification)]() mutable {
        sender->sendNotification(channel, notification);
    });
}

} // namespace

std::string ServerNode::roleEveryoneDescription()
{
    return fi18n("Special system role that includes all users");
}

std::string ServerNode::roleOwnerDescription()
{
    return fi18n("Special system role that includes only the owner");
}

ServerNode::ServerNode(std::string name, std::string display, std::uint64_t typeAndInstance)
{
    ZtAssert(name.find_first_of(", ") == std::string::npos);
    ZtAssert(typeAndInstance > 1);
    _info.name = std::move(name);
    _info.display = std::move(display);
    _info.nodeType = typeAndInstance;
    if (_info.name.empty())
        _info.nodeType |= TYPE_NO_NAME;

    auto bind = [this](auto method) {
        return [this, method](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            (this->*method)(request, response, std::move(channel));
        };
    };
    registerMessage(HELP, ROLE_EVERYONE,
                    fi18n("Describes this node and its supported messages. NOTE: Command parameters are passed as "
                          "<parameter1>=\"<value>\" <parameter2>=\"<value>\" etc., where <value> must be in double "
                          "quotes if there is whitespace. To pass a quote in the value, you must escape it by "
                          "preceding it with a backslash \\."),
                    bind(&ServerNode::onHelp), MessageUsage::StrictParameterValidation);
    std::string const msgText = fi18n("The name of the message to retrieve detailed help about (aliases are 'm' or "
                                      "'message')");
    auto const chars = std::make_shared<ValidCharsValidation>(VALID_MESSAGE);
    for (auto const& [param, flags] : {std::pair<char const*, std::uint32_t>{"msg", MessageUsage::Optional},
                                       {"m", MessageUsage::Optional | MessageUsage::Hidden},
                                       {"message", MessageUsage::Optional | MessageUsage::Hidden}}) {
        _usage.addParameter(HELP, param, msgText, MessageUsage::TypeString, flags);
        _usage.addValidation(HELP, param, chars);
    }
    _usage.addParameter(HELP, "op",
                        fi18n("The specific help operation to perform (e.g., op=manual would return a man page on "
                              "this node or the specified message)"),
                        MessageUsage::TypeString, MessageUsage::Optional);
    _usage.addValidation(HELP, "op",
                         std::make_shared<StringEnumValidation>("messages,parameters,description,values,roles,extra,"
                                                                "manual",
                                                                ','));
    _usage.addParameter(HELP, "format",
                        fi18n("The format of the response, default returns in a human friendly format"),
                        MessageUsage::TypeString, MessageUsage::Optional);
    _usage.addValidation(HELP, "format", std::make_shared<StringEnumValidation>("default,xml,html", ','));

    registerMessage(MONITOR, ROLE_EVERYONE, fi18n("Fires notifications when the node changes"),
                    bind(&ServerNode::onMonitor), MessageUsage::StrictParameterValidation);
    _usage.addParameter(MONITOR, "depth", fi18n("How many levels deep to monitor"), MessageUsage::TypeUInt32,
                        MessageUsage::Optional);
    _usage.addParameter(MONITOR, "options",
                        fi18n("What types of nodes to return information about, default is zero (all nodes)"),
                        MessageUsage::TypeUInt32, MessageUsage::Optional);
    registerMessage(STOP_MONITOR, ROLE_EVERYONE, fi18n("Removes the channel from the node as a monitor"),
                    bind(&ServerNode::onStopMonitor), 0);
    registerMessage(INFO, ROLE_EVERYONE, fi18n("Returns detailed information about the node"),
                    bind(&ServerNode::onInfo), 0);
}

ServerNode::~ServerNode()
{
    if (_info.handle > 1) {
        try {
            if (auto root = _root.lock())
                root->nodeDestroyed(_info.handle, _info.path);
        } catch (...) {
            OUTPUT_STRING("Exception thrown in ~ServerNode!");
        }
    }
}

void ServerNode::setExternallyConfigurable(bool on)
{
    if (on)
        _info.nodeType |= TYPE_EXTERNAL;
    else
        _info.nodeType &= ~TYPE_EXTERNAL;
}

void ServerNode::setHandleAndPath(std::uint32_t handle, std::string path)
{
    _info.handle = handle;
    _info.path = std::move(path);
}

void ServerNode::checkMessageName(net::MsgName const& name)
{
    ValidCharsValidation(VALID_MESSAGE).validate(name.name());
}

void ServerNode::throwCastError(bool wrongType)
{
    ThrowException(Exception(wrongType ? fi18n("Cannot cast node, object is not the correct type")
                                       : fi18n("Cannot cast node, object is not present"),
                             "", 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

// ---- messages

std::string ServerNode::resolveRoles(std::string const& roles, net::MsgName const& name,
                                     FolderNodePtr const& folder) const
{
    return MessageUsage::resolveInherited(roles, [&] { return folder->getInheritedRoles(getTypeString(), name.name()); });
}

FolderNodePtr ServerNode::roleFolder(bool mustExist)
{
    return mustExist ? getParent() : getParent(std::nothrow);
}

void ServerNode::registerMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                                 MessageHandler handler, int flags)
{
    checkMessageName(name);
    if (supportsMessage(name))
        ThrowException(Exception(fi18n("The node message '%1%' already exists", name.name()), "Network", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string resolved = roles;
    if (!_root.expired()) {
        FolderNodePtr folder;
        try {
            folder = roleFolder(false);
        } catch (std::exception const&) {
            Log::log(LogLevel::Failure, _info.path,
                     fi18n("Failure to get parent of %1% for message %2%", _info.path, name.name()));
        }
        if (folder)
            resolved = resolveRoles(roles, name, folder);
    }
    _usage.addMessage(name, resolved, description, flags);
    _handlers.emplace(name, std::move(handler));
}

void ServerNode::registerMessageAlias(net::MsgName const& existing, net::MsgName const& alias, int flags)
{
    checkMessageName(alias);
    auto const it = _handlers.find(existing);
    if (it == _handlers.end())
        ThrowException(Exception(fi18n("The node message '%1%' does not exist in registerMessageAlias", existing.name()),
                                 "Network", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    if (supportsMessage(alias))
        ThrowException(Exception(fi18n("The node message '%1%' already exists in registerMessageAlias", alias.name()),
                                 "Network", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    _usage.copyMessage(existing, alias, flags);
    _handlers.emplace(alias, it->second);
}

void ServerNode::unregisterMessage(net::MsgName const& name)
{
    checkMessageName(name);
    if (!supportsMessage(name))
        ThrowException(Exception(fi18n("The node message '") + name.name() + fi18n("' does not exist"), "Network", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    _usage.removeMessage(name);
    _handlers.erase(name);
}

void ServerNode::validateMessage(net::MsgName const& name, StringParams const& params) const
{
    net::Message request;
    request.setMsg(name, params);
    StringParams read;
    _usage.validate(request, read, MessageUsage::Converter());
}

void ServerNode::onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    try {
        std::uint32_t const target = request.getRouteHandle();
        if (target != _info.handle)
            ThrowException(LogicError(fi18n("Message handle (%1%) does not match node handle of (%2%)", target,
                                            _info.handle),
                                      "ServerNode", 102),
                           __PRETTY_FUNCTION__, __LINE__);
        net::MsgName const name = request.getMsg();
        auto const it = _handlers.find(name);
        if (_preMessageHandler)
            _preMessageHandler(name, it != _handlers.end(), request);
        if (it != _handlers.end()) {
            MessageHandler const handler = it->second;
            handler(request, response, channel);
            return;
        }
        request.reply(response);
        response.setError(108, fi18n("Message %1% was not recognized by %2%", name.name(), _info.path));
        sendResponse(channel, response);
    } catch (Exception const& e) {
        Log::log(e);
        request.reply(response);
        response.setError(e);
        sendResponse(channel, response);
    } catch (std::exception const& e) {
        Log::log("MessageError", e);
        request.reply(response);
        response.setError(0, e.what());
        sendResponse(channel, response);
    } catch (...) {
        request.reply(response);
        response.setError(113, fi18n("Unknown error caught for message ") + request.toString(true, 256));
        sendResponse(channel, response);
    }
}

bool ServerNode::sendResponse(ChannelNodePtr channel, net::Message& response)
{
    // Responses without a channel have nowhere to go.
    if (!channel)
        return false;
    if (!routeToHere(response))
        return false;
    bool const sent = channel->sendResponse(response);
    if (!response.getRoute().empty())
        response.setRouteOffsetAtEnd();
    return sent;
}

bool ServerNode::sendNotification(ChannelNodePtr const& channel, net::Message& notification)
{
    if (!channel || !routeToHere(notification))
        return false;
    return channel->sendNotification(notification);
}

bool ServerNode::routeToHere(net::Message& response) const
{
    std::uint32_t const here = _info.handle;
    auto const current = [&] {
        auto const& route = response.getRoute();
        return response.getRouteOffset() < route.size() ? route[response.getRouteOffset()] : 0u;
    };
    if (current() != here)
        response.incRouteOffset();
    if (current() != here) {
        Log::log(LogLevel::Failure, "BadRouting", response.toString(true, 256));
        Log::log(LogLevel::Failure, "BadRouting",
                 _info.path + " (" + std::to_string(_info.handle) + ") " + std::to_string(_info.nodeType));
    }
    return true;
}

void ServerNode::inspectMessages(MessageInspector const& inspect, std::uint16_t)
{
    std::vector<net::MsgName> names;
    names.reserve(_handlers.size());
    for (auto const& [name, handler] : _handlers)
        names.push_back(name);
    ServerNodePtr const self = shared_from_this();
    for (auto const& name : names)
        inspect(self, name);
}

void ServerNode::onResponse(net::Message const& response, std::shared_ptr<ServiceConnectionNode> const&)
{
    // Only a peer can bring a response here; it must not end the process.
    Log::log(LogLevel::Failure, "BadRouting",
             fi18n("A response reached %1% (%2%), which sends no requests: %3%", _info.path, _info.handle,
                   response.toString(true, 256)));
}

void ServerNode::findNodes(NodePredicate const& predicate, NodeSink const& sink, std::uint16_t)
{
    ServerNodePtr const self = shared_from_this();
    if (predicate(self))
        sink(self);
}

namespace {

TreeMutexPtr attachedMutex(ServerNode const& node)
{
    TreeMutexPtr mutex = node.getTreeMutex();
    ZtAssert(mutex);
    return mutex;
}

} // namespace

LockTreeOperations::LockTreeOperations(ServerNode const& node) : _lock(attachedMutex(node)) {}

// ---- tree links

FolderNodePtr ServerNode::getParent(std::nothrow_t const&) const
{
    ParentLock const lock;
    return _parent.lock();
}

FolderNodePtr ServerNode::getParent() const
{
    FolderNodePtr parent = getParent(std::nothrow);
    if (!parent)
        ThrowException(LogicError(fi18n("The node \"%1%\" (%2%) has been removed from the tree and has no parent",
                                        _info.name, _info.handle),
                                  "Engine", 106),
                       __PRETTY_FUNCTION__, __LINE__);
    return parent;
}

void ServerNode::setParent(FolderNodePtr const& parent)
{
    ParentLock const lock;
    _parent = parent;
}

void ServerNode::orphan()
{
    ParentLock const lock;
    _parent.reset();
}

ServerManagerPtr ServerNode::getRoot(bool throwIfNone) const
{
    ServerManagerPtr root = _root.lock();
    if (!root && throwIfNone)
        ThrowException(LogicError(fi18n("Unable to create ServerManagerPtr"), "", 0), __PRETTY_FUNCTION__, __LINE__);
    return root;
}

bool ServerNode::isOrphaned() const
{
    if (_info.handle == 1)
        return false;
    if (_info.handle == 0)
        return true;
    return !getParent(std::nothrow);
}

void ServerNode::remove()
{
    FolderNodePtr const parent = getParent();
    try {
        parent->removeChild(shared_from_this());
    } catch (...) {
    }
}

void ServerNode::remove(std::nothrow_t const&)
{
    if (FolderNodePtr const parent = getParent(std::nothrow))
        parent->removeChild(shared_from_this(), std::nothrow);
}

TelemetryResult ServerNode::doTelemetry(std::uint32_t, TelemetryFilter const&) const
{
    return {TelemetryMap(), true};
}

// ---- life in the tree

void ServerNode::finalInit()
{
    _usage.validateNoInheritedRoles();
}

void ServerNode::onTreeDestroy()
{
    _changed.disconnect_all_slots();
}

void ServerNode::onTreeAdd(ServerManagerPtr const& manager)
{
    _treeMutex = manager->getTreeMutex();
    _usage.setOwner(weak_from_this());
    try {
        if (FolderNodePtr const folder = roleFolder(true))
            _usage.updateInheritedRoles(folder, getTypeString());
    } catch (...) {
        // A placeholder left behind is caught by finalInit.
    }
    ServerNodePtr const self = shared_from_this();
    _changed(self, CHANGE_ADDED);
    fireMonitors(self, 0, CHANGE_ADDED);
}

void ServerNode::onBeforeTreeRemove(ServerManagerPtr const&)
{
    ServerNodePtr const self = shared_from_this();
    _changed(self, CHANGE_REMOVED);
    fireMonitors(self, 0, CHANGE_REMOVED);
}

// ---- node information and monitors

bool ServerNode::isMatch(std::uint64_t options, std::uint64_t type)
{
    if (options <= 2)
        return true;
    if (type & options & TYPE_CATEGORY_MASK)
        return true;
    if ((options & TYPE_KIND_MASK) == (type & TYPE_KIND_MASK))
        return true;
    return (type & options & TYPE_FLAG_MASK) != 0;
}

bool ServerNode::isMatch(std::uint64_t options, std::uint64_t type, std::uint32_t change)
{
    if (options == 0 || options == 2)
        return true;
    bool const categories = (options & TYPE_CATEGORY_MASK) != 0;
    bool const kind = (options & TYPE_KIND_MASK) != 0;
    if ((options & MONITOR_TREE_CHANGES_ONLY) && (change & (CHANGE_ADDED | CHANGE_REMOVED))) {
        if (categories && (type & options))
            return true;
        if (kind)
            return (options & TYPE_KIND_MASK) == (type & TYPE_KIND_MASK);
        return !categories;
    }
    if (categories && (type & options))
        return true;
    return kind && (options & TYPE_KIND_MASK) == (type & TYPE_KIND_MASK);
}

bool ServerNode::visibleTo(ChannelNodePtr const& channel) const
{
    if (!channel)
        return true;
    auto const security = channel->getSecurity();
    return !security || security->hasRoles(getRoles(INFO));
}

void ServerNode::info(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options)
{
    record = _info;
    onInfoMsg(channel, record, options);
}

void ServerNode::info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
                      std::uint64_t options, PatternList const& excludes)
{
    if (depth < level || !isMatch(options, _info.nodeType))
        return;
    for (auto const& pattern : excludes)
        if (pattern.isMatch(_info.path))
            return;
    if (!visibleTo(channel))
        return;
    out.push_back(_info);
    onInfoMsg(channel, out.back(), options);
}

void ServerNode::fireMonitors(ServerNodePtr const& changed, std::uint16_t level, std::uint32_t change)
{
    TreeLock const lock(_treeMutex);
    for (auto const& [handle, entry] : _monitors) {
        if (entry.depth < level)
            continue;
        ChannelNodePtr const channel = entry.channel.lock();
        if (!channel || !changed->visibleTo(channel))
            continue;
        try {
            net::NodeInfo record;
            changed->info(channel, record, entry.options);
            if (!isMatch(entry.options, record.nodeType, change))
                continue;
            net::Message notification;
            notification.setNetworkVersion(entry.networkVersion);
            notification.setMonitor(entry.route, record);
            notification.modifyFlags(change, 0);
            deferNotification(channel, std::move(notification));
        } catch (Exception const& error) {
            Log::log(error);
        } catch (std::exception const& error) {
            Log::log("ServerNode", error);
        } catch (...) {
            Log::log(LogLevel::Warning, "ServerNode", "Unknown exception caught in fireMonitors");
        }
    }
    if (_info.handle == 1)
        return;
    if (FolderNodePtr const parent = getParent(std::nothrow))
        parent->fireMonitors(changed, static_cast<std::uint16_t>(level + 1), change);
}

void ServerNode::deferNotification(ChannelNodePtr const& channel, net::Message notification)
{
    deliverNotification(channel, shared_from_this(), std::move(notification));
}

std::size_t ServerNode::monitorCount() const
{
    TreeLock const lock(_treeMutex);
    return _monitors.size();
}

void ServerNode::onChannelClosed(std::uint32_t channelHandle)
{
    TreeLock const lock(_treeMutex);
    _monitors.erase(channelHandle);
}

// ---- standard messages

void ServerNode::onInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    net::NodeInfo record;
    info(channel, record, 0);
    response.setResponse(record);
    sendResponse(channel, response);
}

namespace {

[[noreturn]] void requireChannel()
{
    ThrowException(LogicError(fi18n("Monitoring requires a channel"), "Engine", 103), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

bool ServerNode::readUnsigned(StringParams const& params, char const* name, std::uint64_t& value, std::uint64_t max)
{
    std::string text;
    if (!params.get(name, text))
        return false;
    bool valid = !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
    if (valid) {
        errno = 0;
        unsigned long long const parsed = std::strtoull(text.c_str(), nullptr, 10);
        valid = errno != ERANGE && parsed <= max;
        value = parsed;
    }
    if (!valid)
        ThrowException(LogicError(fi18n("The parameter '%1%' with value '%2%' could not be converted", name, text),
                                  "Network", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    return true;
}

void ServerNode::onMonitor(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    if (!channel)
        requireChannel();
    MonitorInfo entry;
    entry.channel = channel;
    entry.route = request.getRoute();
    entry.networkVersion = request.getNetworkVersion();
    if (request.getDataType() == net::Flags::FLAG_PARAMS) {
        StringParams params;
        request.getMsgData(params);
        std::uint64_t depth = 0;
        if (readUnsigned(params, "depth", depth, std::numeric_limits<std::uint32_t>::max()))
            entry.depth = static_cast<std::uint16_t>(std::min<std::uint64_t>(depth, 65535));
        readUnsigned(params, "options", entry.options, std::numeric_limits<std::uint64_t>::max());
        if ((entry.options & TYPE_FOLDER) && !(_info.nodeType & TYPE_FOLDER))
            ThrowException(LogicError(fi18n("The monitor option FLAG_FOLDER_NODE is invalid on a non-folder node"),
                                      "Engine", 111),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    net::NodeInfoList list;
    {
        TreeLock const lock(_treeMutex);
        _monitors[channel->getHandle()] = entry;
        channel->noteMonitoring(_info.handle, true);
        if (!(_info.nodeType & TYPE_MONITOR_NODE))
            info(channel, list, 0, entry.depth, entry.options, {});
    }
    if (_info.nodeType & TYPE_MONITOR_NODE)
        return;
    request.reply(response);
    response.modifyFlags(net::Flags::FLAG_MONITOR | net::Flags::FLAG_COMPLETE, 0);
    response.setResponse(list);
    sendResponse(channel, response);
}

void ServerNode::onStopMonitor(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    if (!channel)
        requireChannel();
    {
        TreeLock const lock(_treeMutex);
        _monitors.erase(channel->getHandle());
    }
    channel->noteMonitoring(_info.handle, false);
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void ServerNode::onHelp(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    _usage.validate(request, params, MessageUsage::Converter());
    std::string name;
    for (char const* key : {"msg", "message", "m"})
        if (params.get(key, name))
            break;
    boost::algorithm::trim(name);
    std::string op;
    std::string format;
    params.get("op", op);
    params.get("format", format);
    bool const xml = format == "xml";
    request.reply(response);

    if (op == "manual" && !xml) {
        std::string page = _usage.getManPage(name);
        if (!page.empty())
            page = "# " + _info.path + (name.empty() ? "" : " " + name) + "\n\n" + page;
        if (format == "html")
            page = markdownToHtml(page);
        response.setResponse(page, net::Flags::FLAG_STRING);
        sendResponse(channel, response);
        return;
    }

    StringParams out;
    auto doc = XmlDocument::create();
    if (xml) {
        auto* pi = doc->pushProcessingInstruction("xml");
        pi->createAttribute("version").setValue("1.0");
        pi->createAttribute("encoding").setValue("UTF-8");
        doc->pop();
        doc->pushElement("help")->createAttribute("path").setValue(_info.path);
    }
    if (!name.empty()) {
        net::MsgName const msg(name);
        if (op == "roles") {
            if (xml)
                _usage.getRoles(msg, doc.get());
            else {
                out.add("message.name", name);
                out.add("security.roles", getRoles(msg));
            }
        } else if (op == "parameters") {
            if (xml)
                _usage.describeMessageParameters(msg, doc.get());
            else
                _usage.describeMessageParameters(msg, out);
        } else if (op == "manual") {
            _usage.getManPage(doc.get(), name);
        } else if (xml) {
            _usage.describeMessage(msg, doc.get(), true);
        } else {
            _usage.describeMessage(msg, out, true);
        }
    } else if (op == "manual") {
        _usage.getManPage(doc.get(), "");
    } else if (op == "roles") {
        if (xml)
            _usage.getRoles(doc.get());
        else
            out.add("security.roles", getRoles());
    } else if (op == "messages") {
        if (xml)
            _usage.describeMessages(doc.get());
        else
            _usage.describeMessages(out);
    } else if (op == "description") {
        if (!xml)
            out.add("description", _usage.getDescription());
        else if (!_usage.getDescription().empty())
            doc->papElement("description")->setValue(_usage.getDescription());
    } else if (op == "values") {
        try {
            MessageUsage::Validators validators;
            if (supportsMessage("set"))
                validators = _usage.getValidators("set", "value");
            else if (supportsMessage("get"))
                validators = _usage.getValidators("get", "");
            for (auto const& validator : validators) {
                if (xml)
                    validator->describe(doc.get());
                else
                    out.add(std::string(validator->name()), validator->description());
            }
        } catch (...) {
            // What was collected goes out.
        }
    } else if (op == "extra") {
        auto const& extra = _usage.getExtraHelp();
        if (!xml)
            out = extra;
        else if (!extra.empty()) {
            doc->pushElement("extra");
            for (auto const& [key, value] : extra)
                doc->papElement(key)->setValue(value);
            doc->pop();
        }
    } else if (xml) {
        _usage.getRoles(doc.get());
        if (!_usage.getDescription().empty())
            doc->papElement("description")->setValue(_usage.getDescription());
        auto const& extra = _usage.getExtraHelp();
        if (!extra.empty()) {
            doc->pushElement("extra");
            for (auto const& pair : extra)
                doc->papComment(pair.second);
            doc->pop();
        }
        _usage.describeMessages(doc.get());
    } else {
        out.add("description", _usage.getDescription());
        out.add("security.roles", getRoles());
        out.add(_usage.getExtraHelp());
        out.add("message.list", fi18n("The list of supported messages for this node"));
        _usage.describeMessages(out);
    }

    if (xml) {
        doc->popAll();
        std::string text;
        doc->xml(text, 0, true);
        response.setResponse(text, net::Flags::FLAG_STRING);
    } else {
        response.setResponse(out);
    }
    sendResponse(channel, response);
}

} // namespace zt
