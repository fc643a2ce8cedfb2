#include "ZtNetwork/ServerNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

ServerNode::ServerNode(std::string name, std::string display, std::uint64_t typeAndInstance)
    : _name(std::move(name)), _display(std::move(display)), _type(typeAndInstance)
{
    ZtAssert(_name.find_first_of(", ") == std::string::npos);
    ZtAssert(typeAndInstance > 1);
    if (_name.empty())
        _type |= 0x100;
}

ServerNode::~ServerNode() = default;

ChannelNode::~ChannelNode() = default;

void ServerNode::setHandleAndPath(std::uint32_t handle, std::string path)
{
    _handle = handle;
    _path = std::move(path);
}

void ServerNode::checkMessageName(net::MsgName const& name)
{
    ValidCharsValidation(VALID_MESSAGE).validate(name.name());
}

void ServerNode::registerMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                                 MessageHandler handler, int flags)
{
    checkMessageName(name);
    if (supportsMessage(name))
        ThrowException(Exception(fi18n("The node message '%1%' already exists", name.name()), "Network", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    _usage.addMessage(name, roles, description, flags);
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
        if (target != _handle)
            ThrowException(LogicError(fi18n("Message handle (%1%) does not match node handle of (%2%)", target, _handle),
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
        response.setError(108, fi18n("Message %1% was not recognized by %2%", name.name(), _path));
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

void ServerNode::deliverRequest(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.incRouteOffset();
    onMessage(request, response, std::move(channel));
}

bool ServerNode::sendResponse(ChannelNodePtr channel, net::Message& response)
{
    // Responses without a channel have nowhere to go.
    if (!channel)
        return false;
    std::uint32_t const here = _handle;
    auto const current = [&] {
        auto const& route = response.getRoute();
        return response.getRouteOffset() < route.size() ? route[response.getRouteOffset()] : 0u;
    };
    if (current() != here)
        response.incRouteOffset();
    if (current() != here) {
        Log::log(LogLevel::Failure, "BadRouting", response.toString(true, 256));
        Log::log(LogLevel::Failure, "BadRouting",
                 _path + " (" + std::to_string(_handle) + ") " + std::to_string(_type));
    }
    bool const sent = channel->sendResponse(response);
    if (!response.getRoute().empty())
        response.setRouteOffsetAtEnd();
    return sent;
}

} // namespace zt
