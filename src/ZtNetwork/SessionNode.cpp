#include "ZtNetwork/SessionNode.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/LoginChallenge.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtCore/TimeUtils.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/UserFolder.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <list>
#include <set>

namespace zt {

namespace {

constexpr char const* SESSION_NODE_MODULE = "Network";

// Messages the session's own client may send straight to it; everything else on the session node is
// reached only through a channel, with its roles checked.
std::set<std::string> const OWN_MESSAGES{"addChan", "addPipe",  "addChans", "addPipes", "addRChan",
                                         "addRPipe", "delChan", "delPipe",  "close",    "ping",
                                         "chanInfo"};

// Whether `node` lies below the node with `handle` (walking up to the root).
bool liesBelow(ServerNodePtr const& node, std::uint32_t handle)
{
    for (FolderNodePtr folder = node ? node->getParent(std::nothrow) : nullptr; folder;
         folder = folder->getParent(std::nothrow)) {
        if (folder->getHandle() == handle)
            return true;
    }
    return false;
}

[[noreturn]] void fail(std::string const& text, char const* module, int code)
{
    ThrowException(LogicError(text, module, code), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

SessionNode::SessionNode(std::string username, std::string authType, StringParams params,
                         std::vector<std::uint32_t> route, std::shared_ptr<SecurityContext const> security,
                         std::weak_ptr<ClientConnectionNode> connection)
    : FolderNode("", "", TYPE), _connection(std::move(connection)), _username(std::move(username)),
      _authType(std::move(authType)), _params(std::move(params)), _route(std::move(route)),
      _security(std::move(security))
{
    _params.get("client-ip", _clientIp);
    if (_username.empty()) {
        _authType = SecurityContext::AUTH_INTERNAL;
        if (_route.empty())
            _route.push_back(0);
    }
    using namespace std::placeholders;
    std::string const owner = getOwnerRole();
    std::string const manager = owner + ROLE_OPERATOR_OR + ConnectionsFolder::ROLE_CONNECTIONS;
    registerMessage("addChan", owner, fi18n("Creates a new channel for this session"),
                    std::bind(&SessionNode::onCreateChannel, this, _1, _2, _3), 0);
    getUsage().addParameter("addChan", "path", fi18n("The node path to the target node"), MessageUsage::TypeString,
                            MessageUsage::Optional);
    getUsage().addParameter("addChan", "relativeTo", fi18n("The handle to use as path's parent"),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addParameter("addChan", "handle", fi18n("The handle to target node"), MessageUsage::TypeUInt32,
                            MessageUsage::Optional);
    getUsage().addParameter("addChan", "tid",
                            fi18n("A transaction ID (unique per request) sent by the client that is returned in the "
                                  "response. It can be anything meaningful to the client that will be used to "
                                  "distinguish concurrent create channel requests."),
                            MessageUsage::TypeString, MessageUsage::Optional);
    registerMessageAlias("addChan", "addPipe", 1);
    registerMessage("addChans", owner, fi18n("Creates one or more channels for this session"),
                    std::bind(&SessionNode::onCreateChannels, this, _1, _2, _3), 0);
    registerMessage("addRChan", owner, fi18n("Creates a new channel for this session to a remote service"),
                    std::bind(&SessionNode::onCreateRemoteServerChannel, this, _1, _2, _3), 0);
    for (char const* message : {"addChans", "addRChan"}) {
        getUsage().addParameter(message, "path", fi18n("The node path to the target node"), MessageUsage::TypeString,
                                MessageUsage::Optional);
        getUsage().addParameter(message, "handle", fi18n("The handle to target node"), MessageUsage::TypeUInt32,
                                MessageUsage::Optional);
        getUsage().addParameter(message, "tid", fi18n("A transaction ID (unique per request) sent by the client that "
                                                      "is returned in the response."),
                                MessageUsage::TypeString, MessageUsage::Optional);
    }
    registerMessageAlias("addChans", "addPipes", 1);
    registerMessageAlias("addRChan", "addRPipe", 1);
    registerMessage("delChan", manager, fi18n("Destroys the established channel"),
                    std::bind(&SessionNode::onDestroyChannel, this, _1, _2, _3), 0);
    getUsage().addParameter("delChan", "path", fi18n("The node path to the channel node"), MessageUsage::TypeString,
                            MessageUsage::Optional);
    getUsage().addParameter("delChan", "handle", fi18n("The handle to channel node"), MessageUsage::TypeUInt32,
                            MessageUsage::Optional);
    getUsage().addParameter("delChan", "reason", fi18n("The reason this channel is being deleted (will notify owner)"),
                            MessageUsage::TypeString, MessageUsage::Optional);
    registerMessageAlias("delChan", "delPipe", 1);
    registerMessage("close", manager, fi18n("Closes the session"), std::bind(&SessionNode::onClose, this, _1, _2, _3),
                    0);
    getUsage().addParameter("close", "reason", fi18n("The reason this session is being closed (will notify owner)"),
                            MessageUsage::TypeString, MessageUsage::Optional);
    registerMessage("ping", owner, fi18n("Responds with the same data sent, useful for testing latency"),
                    std::bind(&SessionNode::onPing, this, _1, _2, _3), 0);
    registerMessage("chanInfo", manager,
                    fi18n("Returns information about every channel currently open for this session"),
                    std::bind(&SessionNode::onChannelInfo, this, _1, _2, _3), 0);
}

SessionNode::~SessionNode()
{
    try {
        AuditParams record(_auditUserParams, AuditLogType::Authentication, fi18n("logoff"), AuditOutcome::Success);
        Log::log("Engine", fi18n("%1% has logged out", _auditUserLog), record);
    } catch (...) {
    }
}

bool SessionNode::isInternal() const
{
    return _authType == SecurityContext::AUTH_INTERNAL;
}

std::shared_ptr<SecurityContext const> SessionNode::getSecurity() const
{
    return _security;
}

std::string SessionNode::getOwnerRole() const
{
    return _username.empty() ? std::string() : _username + ".owner";
}

std::size_t SessionNode::getChannelCount() const
{
    FolderNodePtr const channels = getChildFolder(CHANNELS, false);
    return channels ? channels->totalChildren() : 0;
}

void SessionNode::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    TreeLock const lock(_treeMutex);
    _route.push_back(getHandle());
    auto const connection = getConnection();
    if (_clientIp.empty() && connection)
        _clientIp = connection->getName();
    addChildFolder(CHANNELS);
    if (isInternal())
        return;
    std::string const user = net::clientTextForLog(_username);
    _auditUserLog = fi18n("User %1% (session %2%, %3%)", user, getHandle(), _clientIp);
    _auditUserParams.setLogUserHeader(user, _clientIp, getHandle());
    AuditParams record(_auditUserParams, AuditLogType::Authentication, fi18n("login"), AuditOutcome::Success);
    std::string roles;
    std::string groups;
    if (_security) {
        for (auto const& role : _security->getRoles())
            roles += (roles.empty() ? "" : ",") + role;
        for (auto const& group : _security->getGroups())
            groups += (groups.empty() ? "" : ",") + group;
        record.add(AuditField::UserRole, roles);
        record.add(AuditField::UserGroup, groups);
    }
    Log::log("Engine", fi18n("%1% has logged in", _auditUserLog), record);
    getUsage().setDescription(_auditUserLog);
    addLoginStats(groups, roles);
    if (_authType != SecurityContext::AUTH_TRUSTED) {
        if (auto const account = std::dynamic_pointer_cast<UserFolder>(
                manager->getFolderPath("/users/accounts/" + _username, false)))
            account->resetLoginFailures();
    }
}

void SessionNode::addLoginStats(std::string const& groups, std::string const& roles)
{
    struct Row {
        char const* name;
        char const* display;
        std::string value;
        char const* description;
        StatNode::StatFormat format;
    };
    Row const rows[] = {
        {"user", "User", _username, "The authenticated user for this session", StatNode::FORMAT_STRING},
        {"groups", "Groups", groups, "The list of groups this user belongs to at the time of authentication",
         StatNode::FORMAT_STRING},
        {"roles", "Roles", roles, "The list of roles this user has at the time of authentication",
         StatNode::FORMAT_STRING},
        {"login.time", "Login Time", ptimeToSimpleString(boost::posix_time::second_clock::universal_time()),
         "The login time (UTC) for this user's session", StatNode::FORMAT_DATETIME},
        {"client.ip", "Client IP Address", _clientIp, "The client's IP address", StatNode::FORMAT_STRING},
        {"auth.type", "Authentication Type", _authType, "The authentication used to login", StatNode::FORMAT_STRING},
    };
    std::string const readers = std::string(ConnectionsFolder::ROLE_CONNECTIONS) + ROLE_OPERATOR_OR + getOwnerRole();
    FolderNodePtr const stats = addChildFolder(STATS);
    for (Row const& row : rows) {
        StatNodePtr const stat = stats->addChildStat(row.name, fi18n(row.display), row.value, readers, "");
        stat->getUsage().setDescription(fi18n(row.description));
        stat->setStatFormat(row.format);
    }
}

void SessionNode::writeAuditLog(std::string const& module, std::string const& text, AuditLogType category,
                                std::string const& operation, std::string const& parameters,
                                std::string const& auditText, AuditOutcome outcome) const
{
    if (isInternal())
        return;
    AuditParams const record(_auditUserParams, category, operation, parameters, auditText, outcome);
    Log::log(module, _auditUserLog + " " + text, record);
}

void SessionNode::answer(net::Message const& request, net::Message& response, ChannelNodePtr const& channel)
{
    try {
        throw;
    } catch (Exception const& e) {
        request.reply(response);
        response.setError(e);
    } catch (std::exception const& e) {
        request.reply(response);
        response.setError(0, e.what());
    } catch (...) {
        request.reply(response);
        response.setError(0, "Unknown error thrown while handling message " + request.toString(true, 256));
    }
    sendResponse(channel, response);
}

void SessionNode::onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    bool const here = request.isFinalRoute() && request.getRouteHandle() == getHandle();
    if (channel || here) {
        net::MsgName name;
        // The session's own client reaches only the session's own messages without a channel.
        if (!channel && (!request.getMsg(name) || !OWN_MESSAGES.count(name.name()))) {
            request.reply(response);
            response.setError(110, fi18n("Message %1% is only available through a channel", name.name()));
            sendResponse(channel, response);
            return;
        }
        FolderNode::onMessage(request, response, std::move(channel));
        return;
    }
    try {
        ServerManagerPtr const root = getRoot(false);
        if (!root)
            fail(fi18n("Server manager does not exist!"), "SessionNode", 103);
        std::uint32_t const handle = request.getNextRouteHandle();
        auto const target = std::dynamic_pointer_cast<ChannelNode>(root->getNode(handle, true));
        if (!target)
            fail(fi18n("Cannot deliver message to channel, handle (%1%) is not a valid channel", handle), "SessionNode",
                 102);
        if (!liesBelow(target, getHandle()))
            fail(fi18n("Cannot forward message to a channel that does not belong to this session"), "SessionNode", 102);
        request.incRouteOffset();
        target->onMessage(request, response, nullptr);
    } catch (...) {
        answer(request, response, channel);
    }
}

bool SessionNode::sendResponse(ChannelNodePtr channel, net::Message& response)
{
    if (!response.isResponse() && !response.isError())
        return false;
    if (channel)
        return FolderNode::sendResponse(channel, response);
    auto const& route = response.getRoute();
    while (response.getRouteOffset() != 0 && response.getRouteOffset() < route.size() &&
           route[response.getRouteOffset()] != getHandle())
        response.incRouteOffset();
    return sendResponse(response);
}

bool SessionNode::sendResponse(net::Message& response)
{
    auto const connection = getConnection();
    if (!connection)
        return false;
    auto const& route = response.getRoute();
    if (response.getRouteOffset() >= route.size())
        return false;
    if (route[response.getRouteOffset()] != connection->getHandle())
        response.incRouteOffset();
    // Responses are made by the service; one whose route does not lead back to the connection is
    // dropped rather than sent astray.
    if (route[response.getRouteOffset()] != connection->getHandle())
        return false;
    return connection->sendResponse(nullptr, response);
}

void SessionNode::sendClosedNotice(std::vector<std::uint32_t> route, std::string const& text,
                                   ChannelNodePtr const& channel)
{
    net::Message notice;
    notice.setRoute(std::move(route));
    notice.setError(116, text);
    notice.modifyFlags(net::Flags::FLAG_RESPONSE, 0);
    notice.setRouteOffsetAtEnd();
    if (channel)
        channel->sendResponse(notice);
    else
        sendResponse(notice);
}

// ---- channels

ChannelNodePtr SessionNode::createChannel(std::uint32_t target, std::string const& realUser)
{
    if (target == 0)
        fail(fi18n("Unable to create a channel without a target node"), SESSION_NODE_MODULE, 111);
    if (!_security)
        fail(fi18n("Session security context is missing"), SESSION_NODE_MODULE, 103);
    ServerManagerPtr const root = getRoot(true);
    ServerNodePtr const node = root->getNode(target, true);
    if (!_security->canDeliver(node)) {
        std::string const roles = node->getRoles();
        std::string const denial = fi18n("Unable to open channel to %1% because of permission failure.  Required "
                                         "permission(s): %2%",
                                         node->getPath(), roles);
        AuditParams const record(_auditUserParams, AuditLogType::Security, fi18n("check.authorization"), "", denial,
                                 AuditOutcome::Failure);
        Log::log(SESSION_NODE_MODULE, net::clientTextForLog(_username) + " " + denial, record);
        fail(fi18n("User \"%1%\" does not have any matching security roles to open a channel to %2%.  This node "
                   "requires one of the following role(s): %3%",
                   _username, node->getPath(), roles),
             SESSION_NODE_MODULE, 110);
    }
    return std::make_shared<ChannelNode>(target, std::static_pointer_cast<SessionNode>(shared_from_this()), realUser);
}

ChannelNodePtr SessionNode::addChannel(std::uint32_t target, std::string const& realUser)
{
    ChannelNodePtr const channel = createChannel(target, realUser);
    getAndValidateChannelsFolder()->addChild(channel);
    return channel;
}

FolderNodePtr SessionNode::getAndValidateChannelsFolder()
{
    FolderNodePtr const folder = getChildFolder(CHANNELS, false);
    if (!folder)
        fail(fi18n("Session is missing channels folder"), SESSION_NODE_MODULE, 103);
    if (folder->totalChildren() <= MAX_CHANNELS)
        return folder;
    Children children = folder->getChildren();
    auto pass = [&](bool strict, char const* text) {
        std::size_t removed = 0;
        for (auto it = children.begin(); it != children.end();) {
            auto const channel = std::dynamic_pointer_cast<ChannelNode>(it->second);
            if (channel && channel->isOrphanedByClient(strict)) {
                deleteChannel(channel, nullptr, SYSTEM_CHANNEL_CLOSE);
                it = children.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        if (removed != 0)
            Log::log(LogLevel::Warning, "Channels", fi18n(text, getName(), removed));
    };
    pass(false, "Session %1% has removed %2% orphaned channels to allow new channel creation");
    if (children.size() > MAX_CHANNELS)
        pass(true, "Session %1% has removed %2% idle channels to allow new channel creation");
    if (children.size() > MAX_CHANNELS)
        fail(fi18n("Session %1% has exceeded the maximum allowed channels (%2%)", getHandle(), MAX_CHANNELS), SESSION_NODE_MODULE,
             128);
    return folder;
}

void SessionNode::deleteChannel(ServerNodePtr const& node, ChannelNodePtr const& requester, std::string const& reason)
{
    if (!node)
        return;
    auto const channel = std::dynamic_pointer_cast<ChannelNode>(node);
    if (!channel) {
        Log::log(LogLevel::Debug, SESSION_NODE_MODULE,
                 "Cannot destroy channel, handle (" + std::to_string(node->getHandle()) + ") is not a valid channel");
        return;
    }
    if (!liesBelow(channel, getHandle()))
        fail(fi18n("Cannot destroy a channel that does not belong to this session"), SESSION_NODE_MODULE, 111);
    std::string notice;
    if (auto const other = requester ? requester->getSession() : nullptr) {
        auto const security = other->getSecurity();
        std::string const user = net::clientTextForLog(security ? security->getUsername() : std::string("unknown"));
        notice = reason.empty()
                     ? fi18n("Channel %1% was forcibly closed by user '%2%' from session %3%", channel->getHandle(),
                             user, other->getHandle())
                     : fi18n("Channel %1% was forcibly closed by user '%2%' from session %3% because \"%4%\"",
                             channel->getHandle(), user, other->getHandle(), net::clientTextForLog(reason));
        Log::log(LogLevel::Info, SESSION_NODE_MODULE, notice);
    } else if (!requester && reason == SYSTEM_CHANNEL_CLOSE) {
        notice = reason;
    }
    if (!notice.empty()) {
        auto route = _route;
        route.push_back(channel->getHandle());
        route.push_back(channel->getTarget());
        net::Message message;
        message.setRoute(std::move(route));
        message.setError(116, notice);
        message.modifyFlags(net::Flags::FLAG_RESPONSE, 0);
        message.setRouteOffsetAtEnd();
        channel->sendResponse(message);
    }
    channel->remove(std::nothrow);
}

void SessionNode::answerChannelRequest(char const* message, net::Message const& request, net::Message& response,
                                       ChannelNodePtr const& channel, ChannelMaker const& make)
{
    if (channel) {
        request.reply(response);
        response.setError(110, fi18n("%1% message is only available to session owners", message));
        sendResponse(channel, response);
        return;
    }
    StringParams params;
    std::string tid;
    try {
        request.getMsgData(params);
        params.get("tid", tid);
        validateMessage(message, params);
        StringParams reply;
        if (!tid.empty())
            reply.add("tid", tid);
        make(params, reply);
        request.reply(response);
        response.setResponse(reply);
    } catch (Exception const& e) {
        request.reply(response);
        if (tid.empty()) {
            response.setError(e);
        } else {
            StringParams details;
            details.add("error", e.message());
            details.add("module", e.module());
            details.add("tid", tid);
            response.setError(static_cast<std::uint16_t>(e.code()), details);
        }
    } catch (std::exception const& e) {
        request.reply(response);
        response.setError(0, e.what());
    }
    sendResponse(nullptr, response);
}

void SessionNode::onCreateChannel(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    answerChannelRequest("addChan", request, response, channel, [this](StringParams const& params, StringParams& reply) {
        std::string realUser;
        params.get("realUser", realUser);
        FolderNodePtr const folder = getAndValidateChannelsFolder();
        std::uint32_t target = 0;
        std::string path;
        if (params.get("path", path)) {
            ServerManagerPtr const root = getRoot(true);
            ServerNodePtr start;
            std::uint64_t relativeTo = 0;
            if (readUnsigned(params, "relativeTo", relativeTo, 0xFFFFFFFFu))
                start = root->getNode(static_cast<std::uint32_t>(relativeTo), false);
            ServerNodePtr const node = root->getNode(path, false, start);
            if (!node)
                fail(fi18n("The channel target node '%1%' does not exist", path), "CreateChannel", 111);
            target = node->getHandle();
        } else {
            std::uint64_t handle = 0;
            if (!readUnsigned(params, "handle", handle, 0xFFFFFFFFu))
                fail(fi18n("The 'addChan' message must pass either the parameter 'path' or 'handle'"), "", 0);
            target = static_cast<std::uint32_t>(handle);
        }
        ChannelNodePtr const made = createChannel(target, realUser);
        folder->addChild(made);
        reply.add("pid", made->getHandle());
        reply.add("target", target);
    });
}

void SessionNode::onCreateChannels(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    answerChannelRequest("addChans", request, response, channel, [this](StringParams const& params, StringParams& reply) {
        std::string realUser;
        params.get("realUser", realUser);
        FolderNodePtr const folder = getAndValidateChannelsFolder();
        ServerManagerPtr const root = getRoot(true);
        // Every channel is made before any joins the tree: a refusal leaves none of the batch behind.
        std::vector<ChannelNodePtr> made;
        for (auto const& [name, value] : params) {
            std::uint32_t target = 0;
            if (name == "path") {
                ServerNodePtr const node = root->getNode(value, false, nullptr);
                if (!node)
                    fail(fi18n("The channel target node '%1%' does not exist", value), SESSION_NODE_MODULE, 111);
                target = node->getHandle();
            } else if (name == "handle") {
                std::uint64_t handle = 0;
                if (!value.empty() && value.size() <= 10 && value.find_first_not_of("0123456789") == std::string::npos)
                    handle = std::stoull(value);
                target = handle <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(handle) : 0;
            } else if (name == "tid" || name == "realUser") {
                continue;
            } else {
                fail(fi18n("The 'addChans' message must pass either the parameter 'path' or 'handle'"), SESSION_NODE_MODULE, 111);
            }
            made.push_back(createChannel(target, realUser));
        }
        for (auto const& each : made) {
            folder->addChild(each);
            reply.add("pid", each->getHandle());
            reply.add("target", each->getTarget());
        }
    });
}

void SessionNode::onCreateRemoteServerChannel(net::Message const& request, net::Message& response,
                                              ChannelNodePtr channel)
{
    answerChannelRequest("addRChan", request, response, channel, [this](StringParams const& params, StringParams&) {
        ServerManagerPtr const root = getRoot(false);
        if (!root)
            fail(fi18n("Server manager does not exist!"), "SessionNode", 103);
        // This service keeps no links to other services yet: no node is a service connection, so
        // every target is refused as one that does not exist.
        std::string path;
        std::uint64_t handle = 0;
        if (params.get("path", path))
            fail(fi18n("The channel target service connection node '%1%' does not exist", path), SESSION_NODE_MODULE, 111);
        if (!readUnsigned(params, "handle", handle, 0xFFFFFFFFu))
            fail(fi18n("The 'addRChan' message must pass either the parameter 'path' or 'handle'"), SESSION_NODE_MODULE, 111);
        if (handle == 0)
            fail(fi18n("Unable to create a channel without a target node"), "", 0);
        fail(fi18n("The channel target service connection node '%1%' does not exist", handle), SESSION_NODE_MODULE, 111);
    });
}

void SessionNode::onDestroyChannel(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    try {
        StringParams params;
        request.getMsgData(params);
        validateMessage("delChan", params);
        std::string reason;
        params.get("reason", reason);
        ServerManagerPtr const root = getRoot(false);
        if (!root)
            fail(fi18n("Server manager does not exist!"), "SessionNode", 103);
        std::uint32_t handle = 0;
        std::string path;
        std::uint64_t number = 0;
        if (params.get("path", path))
            handle = root->getNode(path, true, nullptr)->getHandle();
        else if (readUnsigned(params, "handle", number, 0xFFFFFFFFu))
            handle = static_cast<std::uint32_t>(number);
        else
            fail(fi18n("The 'delChan' message must pass either the parameter 'path' or 'handle'"), "", 0);
        if (handle == 0)
            fail(fi18n("Unable to delete a channel without a handle"), "", 0);
        deleteChannel(root->getNode(handle, false), channel, reason);
        if (channel) {
            request.reply(response);
            response.setResponseSuccess();
            sendResponse(channel, response);
        }
    } catch (std::exception const& e) {
        if (channel) {
            answer(request, response, channel);
            return;
        }
        OUTPUT_STRING(std::string("SessionNode::onDestroyChannel ") + e.what());
    }
}

void SessionNode::onChannelInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    std::list<StringParams> records;
    for (auto const& [name, child] : getChildFolder(CHANNELS, true)->getChildren()) {
        auto const node = std::dynamic_pointer_cast<ChannelNode>(child);
        if (!node)
            continue;
        StringParams record;
        record.add("handle", node->getHandle());
        record.add("secsSinceLastActivity", node->getSecondsSinceLastActivity());
        record.add("msgsTx", node->getMsgCountTx());
        record.add("msgsRx", node->getMsgCountRx());
        net::NodeInfo info;
        node->info(nullptr, info, 0);
        record.add("target", info.value);
        if (net::MsgName const last = node->getLastMessage(); !last.name().empty())
            record.add("msg", last.name());
        records.push_back(std::move(record));
    }
    request.reply(response);
    response.setResponse(records);
    sendResponse(channel, response);
}

void SessionNode::onClose(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    try {
        StringParams params;
        request.getMsgData(params);
        validateMessage("close", params);
        std::string reason;
        params.get("reason", reason);
        ServerManagerPtr const root = getRoot(false);
        auto const other = channel && root ? channel->getSession() : nullptr;
        if (other && other.get() != this) {
            auto const security = other->getSecurity();
            std::string const user = net::clientTextForLog(security ? security->getUsername() : std::string("unknown"));
            std::string const notice =
                reason.empty() ? fi18n("Session %1% was forcibly closed by user '%2%' from session %3%", getHandle(),
                                       user, other->getHandle())
                               : fi18n("Session %1% was forcibly closed by user '%2%' from session %3% because \"%4%\"",
                                       getHandle(), user, other->getHandle(), net::clientTextForLog(reason));
            Log::log(LogLevel::Info, SESSION_NODE_MODULE, notice);
            sendClosedNotice(_route, notice);
        }
        if (root)
            remove(std::nothrow);
        if (channel) {
            request.reply(response);
            response.setResponseSuccess();
            sendResponse(channel, response);
        }
    } catch (...) {
        answer(request, response, channel);
    }
}

void SessionNode::onPing(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    std::string const data = request.getMsgData();
    if (data.empty())
        response.setResponse("pinged");
    else
        response.setResponse(data, request.getDataType() != net::Flags::DataType(0) ? request.getDataType()
                                                                                     : net::Flags::FLAG_STRING);
    response.setResponseMode(net::Flags::FLAG_COMPLETE);
    std::size_t const size = response.getMsgData().size();
    sendResponse(channel, response);
    Log::log(LogLevel::Debug, "Ping",
             fi18n("%1% has issued a ping command, a reply of %2% bytes was sent", _auditUserLog, size));
}

} // namespace zt
