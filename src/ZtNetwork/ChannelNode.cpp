#include "ZtNetwork/ChannelNode.h"

#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <chrono>

namespace zt {

namespace {

constexpr char const* CHANNEL_MODULE = "ChannelNode";

std::int64_t steadySeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ChannelNode::ChannelNode(std::uint32_t target, std::shared_ptr<SessionNode> const& session, std::string realUser)
    : ServerNode("", "", TYPE), _target(target), _session(session), _realUser(std::move(realUser))
{
    ServerManagerPtr const root = session ? session->getRoot(false) : nullptr;
    if (!root)
        ThrowException(LogicError(fi18n("Server manager does not exist!"), CHANNEL_MODULE, 103), __PRETTY_FUNCTION__,
                       __LINE__);
    ServerNodePtr const node = root->getNode(target, true);
    registerMessages();
    try {
        _info.value = node->getPath();
    } catch (std::exception const&) {
    }
}

ChannelNode::~ChannelNode() = default;

void ChannelNode::registerMessages()
{
    std::string const roles = getOwnerRole() + ROLE_OPERATOR_OR + ConnectionsFolder::ROLE_CONNECTIONS;
    registerMessage(
        TARGET, roles, fi18n("Returns information about the target node this channel communicates with"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onTargetInfo(request, response, std::move(channel));
        },
        0);
    registerMessage(
        "delete", roles, fi18n("Deletes this channel"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onDelete(request, response, std::move(channel));
        },
        0);
    getUsage().addParameter("delete", "reason", fi18n("The reason this channel is being deleted (will notify owner)"),
                            MessageUsage::TypeString, MessageUsage::Optional);
    registerMessage(
        "streamSd", roles, fi18n("Updates the stream sending code with the amount processed on the client"),
        [this](net::Message const& request, net::Message&, ChannelNodePtr) {
            StringParams params;
            request.getMsgData(params);
            validateMessage("streamSd", params);
            ThrowException(LogicError(fi18n("No streaming operation is being run on this channel"), "onStreamRv", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        },
        0);
    getUsage().addParameter("streamSd", "blockId", fi18n("The block id that has been processed by the client"),
                            MessageUsage::TypeUInt64, 0);
    registerMessage(
        "realUser", getOwnerRole(),
        fi18n("This is the account of the originating user. This command never returns a response to avoid round "
              "trip latency. Sending this command without a parameter clears the current user."),
        [this](net::Message const& request, net::Message&, ChannelNodePtr) { onRealUser(request); }, 4);
    getUsage().addParameter("realUser", "name", fi18n("The name of the account for the originating user"),
                            MessageUsage::TypeString, MessageUsage::Optional);
}

void ChannelNode::onRealUser(net::Message const& request)
{
    // Never answered: the client sends it ahead of its requests without waiting.
    try {
        StringParams params;
        request.getMsgData(params);
        validateMessage("realUser", params);
        std::string name;
        params.get("name", name);
        auto const session = getSession();
        auto const security = session ? session->getSecurity() : nullptr;
        // Acting for oneself is no substitution.
        if (security && security->getUsername() == name)
            name.clear();
        std::lock_guard const lock(_channelMutex);
        _realUser = std::move(name);
    } catch (std::exception const& e) {
        Log::log("RealUser", e);
    } catch (...) {
        Log::log(LogLevel::Failure, "RealUser", "Unknown error in channel handler onRealUser");
    }
}

std::string ChannelNode::getRealUser() const
{
    {
        std::lock_guard const lock(_channelMutex);
        if (!_realUser.empty())
            return _realUser;
    }
    auto const session = getSession();
    auto const security = session ? session->getSecurity() : nullptr;
    return security ? security->getUsername() : std::string();
}

bool ChannelNode::isRealUserSet() const
{
    std::lock_guard const lock(_channelMutex);
    return !_realUser.empty();
}

std::string ChannelNode::getOwnerRole() const
{
    auto const session = getSession();
    return session ? session->getOwnerRole() : std::string();
}

std::string ChannelNode::getAuditUserLog() const
{
    auto const session = getSession();
    return session ? session->getAuditUserLog() : fi18n("ERROR: User session has been deleted");
}

ServerNodePtr ChannelNode::getSessionNode() const
{
    return getSession();
}

AuditParams ChannelNode::getAuditParams() const
{
    auto const session = getSession();
    return session ? session->getAuditUserParams() : AuditParams();
}

SecurityContextPtr ChannelNode::getSecurity() const
{
    auto const session = getSession();
    return session ? session->getSecurity() : nullptr;
}

net::MsgName ChannelNode::getLastMessage() const
{
    std::lock_guard const lock(_channelMutex);
    return _lastMessage;
}

std::int64_t ChannelNode::getSecondsSinceLastActivity() const
{
    return steadySeconds() - _lastActivity.load();
}

bool ChannelNode::isOrphanedByClient(bool strict) const
{
    std::int64_t const idle = getSecondsSinceLastActivity();
    if (strict)
        return idle > 300;
    return getMsgCountRx() == 0 && getMsgCountTx() == 0 && idle > 60;
}

void ChannelNode::touch()
{
    _lastActivity = steadySeconds();
}

void ChannelNode::setData(std::shared_ptr<ChannelTargetData> data)
{
    std::atomic_store(&_data, data);
    // State attached after the channel left its session still learns of the close.
    if (data && getRoot(false) && !getParent(std::nothrow))
        data->onChannelClosed(std::static_pointer_cast<ChannelNode>(shared_from_this()));
}

void ChannelNode::onTreeAdd(ServerManagerPtr const& manager)
{
    ServerNode::onTreeAdd(manager);
    touch();
}

void ChannelNode::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    try {
        auto const self = std::static_pointer_cast<ChannelNode>(shared_from_this());
        if (auto const data = getData())
            data->onChannelClosed(self);
        std::set<std::uint32_t> nodes;
        {
            std::lock_guard const lock(_channelMutex);
            nodes.swap(_monitored);
        }
        if (_target != 0)
            nodes.insert(_target);
        if (ServerManagerPtr const root = getRoot(false))
            for (std::uint32_t const handle : nodes)
                if (ServerNodePtr const node = root->getNode(handle, false))
                    node->channelClosed(getHandle());
        ServerNode::onBeforeTreeRemove(manager);
    } catch (Exception const& e) {
        Log::log(e);
    } catch (...) {
        Log::log(LogLevel::Failure, "Engine", "Unknown exception caught in ChannelNode::onBeforeTreeRemove");
    }
}

void ChannelNode::noteMonitoring(std::uint32_t node, bool monitoring)
{
    std::lock_guard const lock(_channelMutex);
    if (monitoring)
        _monitored.insert(node);
    else
        _monitored.erase(node);
}

bool ChannelNode::sendNotification(net::Message& notification)
{
    if (sendResponse(notification))
        return true;
    countDropped();
    return false;
}

bool ChannelNode::sendResponse(ChannelNodePtr channel, net::Message& response)
{
    if (!channel && getSession())
        return sendResponse(response);
    return ServerNode::sendResponse(std::move(channel), response);
}

bool ChannelNode::sendResponse(net::Message& response)
{
    ++_msgCountTx;
    touch();
    auto const& route = response.getRoute();
    auto const here = [&] {
        return response.getRouteOffset() < route.size() && route[response.getRouteOffset()] == getHandle();
    };
    if (!here())
        response.incRouteOffset();
    // Responses are made by the service from requests that passed this channel: a route that does
    // not lead back through it is dropped, not trusted.
    if (!here())
        return false;
    auto const session = getSession();
    if (!session)
        return false;
    response.incRouteOffset();
    return session->sendResponse(response);
}

ServerNodePtr ChannelNode::existingTarget() const
{
    ServerNodePtr target;
    try {
        if (ServerManagerPtr const root = getRoot(false))
            target = root->getNode(_target, false);
    } catch (std::exception const&) {
    }
    if (!target)
        ThrowException(LogicError(fi18n("The target node (%1%) for channel (%2%) does not exist", _target, getHandle()),
                                  CHANNEL_MODULE, 101),
                       __PRETTY_FUNCTION__, __LINE__);
    return target;
}

ServerNodePtr ChannelNode::verifyAndGetTarget(net::Message const& request) const
{
    ServerNodePtr const target = existingTarget();
    auto const& route = request.getRoute();
    std::size_t const next = std::size_t(request.getRouteOffset()) + 1;
    if (next >= route.size() || route[next] != _target)
        ThrowException(LogicError(fi18n("Message target is not equal to channel's target"), CHANNEL_MODULE, 102),
                       __PRETTY_FUNCTION__, __LINE__);
    if (next + 1 != route.size())
        ThrowException(LogicError(fi18n("Standard channels cannot route beyond target node"), CHANNEL_MODULE, 102),
                       __PRETTY_FUNCTION__, __LINE__);
    return target;
}

void ChannelNode::onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    ++_msgCountRx;
    touch();
    auto const& route = request.getRoute();
    bool const here = request.getRouteOffset() + std::size_t(1) == route.size() &&
                      route[request.getRouteOffset()] == getHandle();
    if (channel || here || !getSession()) {
        ServerNode::onMessage(request, response, std::move(channel));
        return;
    }
    auto const self = std::static_pointer_cast<ChannelNode>(shared_from_this());
    try {
        ServerNodePtr const target = verifyAndGetTarget(request);
        auto const session = getSession();
        SecurityContextPtr const security = session ? session->getSecurity() : nullptr;
        if (!security)
            ThrowException(LogicError(fi18n("Session security context is missing"), "Network", 103),
                           __PRETTY_FUNCTION__, __LINE__);
        request.incRouteOffset();
        if (!security->canDeliver(request, target)) {
            refuse(*security, target, request, response);
            return;
        }
        net::MsgName const name = request.getMsg();
        {
            std::lock_guard const lock(_channelMutex);
            _lastMessage = name;
        }
        if (request.isCancel()) {
            // A cancelled request closes its channel; everything running on it learns of the close.
            session->deleteChannel(self, nullptr, "FLAG_CANCEL received");
            return;
        }
        target->onMessage(request, response, self);
    } catch (Exception const& e) {
        request.reply(response);
        response.setError(e);
        ServerNode::sendResponse(self, response);
    } catch (std::exception const& e) {
        request.reply(response);
        response.setError(0, e.what());
        ServerNode::sendResponse(self, response);
    } catch (...) {
        request.reply(response);
        response.setError(0, "Unknown error thrown while handling message " + request.toString(true, 256));
        ServerNode::sendResponse(self, response);
    }
}

void ChannelNode::refuse(SecurityContext const& security, ServerNodePtr const& target, net::Message const& request,
                         net::Message& response)
{
    net::MsgName const name = request.getMsg();
    std::string const roles = target->supportsMessage(name) ? target->getRoles(name) : std::string();
    std::string const text =
        fi18n("%1% has no permission to send message %2%. Required roles(s):%3%.",
              getSession() ? getAuditUserLog() : security.username(), name.name(), roles);
    if (auto const session = getSession())
        session->writeAuditLog("Network", text, AuditLogType::Security, fi18n("check.authorization"),
                               fi18n("msg=%1%", name.name()),
                               fi18n("Permission denied to send mesage. Required role(s):%1%", roles),
                               AuditOutcome::Failure);
    else
        Log::log(LogLevel::Warning, "Security", text);
    request.reply(response);
    response.setError(110, fi18n("User '%1%' does not have the required permission to send message '%2%'.  This "
                                 "message requires one or more of the following role(s): %3%.",
                                 security.username(), name.name(), roles));
    target->sendResponse(std::static_pointer_cast<ChannelNode>(shared_from_this()), response);
}

void ChannelNode::deliver(ServerNodePtr const& target, net::Message const& request, net::Message& response)
{
    auto const channel = std::static_pointer_cast<ChannelNode>(shared_from_this());
    if (SecurityContextPtr const security = getSecurity(); security && !security->canDeliver(request, target)) {
        refuse(*security, target, request, response);
        return;
    }
    target->onMessage(request, response, channel);
}

void ChannelNode::onTargetInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    ServerNodePtr const target = existingTarget();
    request.reply(response);
    net::NodeInfo info;
    target->info(channel, info, 0);
    response.setResponse(info);
    sendResponse(channel, response);
}

void ChannelNode::onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    request.getMsgData(params);
    validateMessage("delete", params);
    std::string reason;
    params.get("reason", reason);
    if (auto const session = getSession())
        session->deleteChannel(shared_from_this(), channel, reason);
    if (channel) {
        request.reply(response);
        response.setResponseSuccess();
        sendResponse(channel, response);
    }
}

void ChannelNode::answerError(net::Message const& request, std::uint16_t code, std::string const& text)
{
    net::Message response;
    request.reply(response);
    if (response.getRoute().empty())
        response.setRoute({getHandle()});
    response.setError(code, text);
    sendResponse(response);
}

void ChannelNode::deliverByRoute(net::Message const& request)
{
    auto const& route = request.getRoute();
    if (route.empty()) {
        answerError(request, 102, fi18n("Message target is not equal to channel's target"));
        return;
    }
    ServerNodePtr target;
    if (route.size() <= 256) {
        request.setRouteOffset(static_cast<std::uint8_t>(route.size() - 1));
        if (ServerManagerPtr const root = getRoot(false))
            target = root->getNode(route.back(), false);
    }
    if (!target) {
        answerError(request, 101,
                    fi18n("The target node (%1%) for channel (%2%) does not exist", route.back(), getHandle()));
        return;
    }
    net::Message response;
    deliver(target, request, response);
}

} // namespace zt
