#include "ZtNetwork/ChannelNode.h"

#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

ChannelNode::~ChannelNode() = default;

std::string ChannelNode::getAuditUserLog() const
{
    return fi18n("ERROR: User session has been deleted");
}

bool ChannelNode::sendNotification(net::Message& notification)
{
    if (sendResponse(notification))
        return true;
    countDropped();
    return false;
}

void ChannelNode::deliver(ServerNodePtr const& target, net::Message const& request, net::Message& response)
{
    auto const channel = std::static_pointer_cast<ChannelNode>(shared_from_this());
    if (SecurityContextPtr const security = getSecurity(); security && !security->canDeliver(request, target)) {
        net::MsgName const name = request.getMsg();
        std::string const roles = target->supportsMessage(name) ? target->getRoles(name) : std::string();
        Log::log(LogLevel::Warning, "Security",
                 fi18n("%1% has no permission to send message %2%. Required roles(s):%3%.", security->username(),
                       name.name(), roles));
        request.reply(response);
        response.setError(110, fi18n("User '%1%' does not have the required permission to send message '%2%'.  This "
                                     "message requires one or more of the following role(s): %3%.",
                                     security->username(), name.name(), roles));
        target->sendResponse(channel, response);
        return;
    }
    target->onMessage(request, response, channel);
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
