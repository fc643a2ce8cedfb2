#include "ZtNetwork/ChannelNode.h"

#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

ChannelNode::~ChannelNode() = default;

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

} // namespace zt
