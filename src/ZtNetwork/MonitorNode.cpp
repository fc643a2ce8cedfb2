#include "ZtNetwork/MonitorNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/SessionNode.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace zt {

MonitorNode::MonitorNode(std::string name, std::string display)
    : ServerNode(std::move(name), std::move(display), TYPE)
{
    getUsage().setDescription(fi18n("A monitor node that allows monitoring of specific system operations"));
}

MessageMonitor::MessageMonitor() : MonitorNode("message", fi18n("Message"))
{
    registerMessage(
        IM, ROLE_EVERYONE, fi18n("Sends an instant message to all users or a specified user"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onIm(request, response, std::move(channel));
        },
        0);
    getUsage().addParameter(IM, "toUser", fi18n("Optional parameter for a private message to the specified user"),
                            MessageUsage::TypeString, MessageUsage::Optional);
    getUsage().addParameter(IM, "toSession",
                            fi18n("Optional parameter for a private message to the specified session"),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addParameter(IM, "text", fi18n("The message that will be sent"), MessageUsage::TypeString, 0);
}

template <class Accept>
void MessageMonitor::send(std::string const& fromUser, std::string const& text, std::uint32_t flags,
                          Accept const& accept)
{
    TreeLock const lock(getTreeMutex());
    if (monitorsNl().empty())
        return;
    StringParams params;
    params.add("username", fromUser);
    params.add("text", text);
    params.add("time", ptimeToSimpleString(boost::posix_time::second_clock::universal_time()));
    if (flags != 0)
        params.add("flags", flags);
    for (auto const& [handle, entry] : monitorsNl()) {
        try {
            ChannelNodePtr const channel = entry.channel.lock();
            if (!channel || !accept(*channel))
                continue;
            net::Message notification;
            notification.setNetworkVersion(entry.networkVersion);
            notification.setMonitor(entry.route, params);
            // Sent once the tree lock is released: a channel that does not read holds up nobody.
            deferNotification(channel, std::move(notification));
        } catch (Exception const& error) {
            Log::log(error);
        } catch (std::exception const& error) {
            Log::log("ServerNode", error);
        } catch (...) {
            Log::log(LogLevel::Warning, "ServerNode", "Unknown exception caught in fireMonitors");
        }
    }
}

void MessageMonitor::sendIm(std::string const& fromUser, std::string const& text, std::string const& toUser,
                            std::uint32_t flags)
{
    send(fromUser, text, flags, [&](ChannelNode const& channel) {
        if (toUser.empty())
            return true;
        auto const security = channel.getSecurity();
        return security && security->username() == toUser;
    });
}

void MessageMonitor::sendIm(std::string const& fromUser, std::string const& text, std::uint32_t toSession,
                            std::uint32_t flags)
{
    send(fromUser, text, flags, [&](ChannelNode const& channel) {
        ServerNodePtr const session = channel.getSessionNode();
        return session && session->getHandle() == toSession;
    });
}

void MessageMonitor::onIm(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    if (!channel)
        ThrowException(LogicError(fi18n("Monitoring requires a channel"), "Engine", 103), __PRETTY_FUNCTION__,
                       __LINE__);
    std::string toUser;
    std::string text;
    std::uint32_t toSession = 0;
    params.get("toUser", toUser);
    params.get("text", text);
    params.get("toSession", toSession);
    auto const security = channel->getSecurity();
    std::string const sender = security ? security->username() : std::string();
    if (toSession != 0)
        sendIm(sender, text, toSession, 0);
    else
        sendIm(sender, text, toUser, 0);
    request.reply(response);
    sendResponse(channel, response);
}

} // namespace zt
