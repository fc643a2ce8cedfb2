#pragma once

// The base of every management-tree node: identity, a message catalogue and the table of message
// handlers, with the dispatch that runs a request's handler and turns any failure into an error
// response. This is the registration and dispatch core; the tree links, the standard messages and
// monitors join it with the node tree.

#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/MsgName.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zt {

namespace net {
class Message;
}

class ChannelNode;
class ServerNode;
using ChannelNodePtr = std::shared_ptr<ChannelNode>;
using ServerNodePtr = std::shared_ptr<ServerNode>;

class ServerNode : public std::enable_shared_from_this<ServerNode> {
public:
    using MessageHandler = std::function<void(net::Message const&, net::Message&, ChannelNodePtr)>;
    using PreMessageHandler = std::function<void(net::MsgName const&, bool, net::Message const&)>;

    // Characters a registered message name may hold.
    static constexpr char const* VALID_MESSAGE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ?";

    // Precondition: the name holds neither ',' nor ' '; the type word is above 1.
    ServerNode(std::string name, std::string display, std::uint64_t typeAndInstance);
    virtual ~ServerNode();
    ServerNode(ServerNode const&) = delete;
    ServerNode& operator=(ServerNode const&) = delete;

    virtual std::string getTypeString() const = 0;

    std::string const& getName() const { return _name; }
    std::string const& getPrettyName() const { return _display.empty() ? _name : _display; }
    void setPrettyName(std::string display) { _display = std::move(display); }
    std::string const& getPath() const { return _path; }
    std::uint32_t getHandle() const { return _handle; }
    std::uint64_t getType() const { return _type; }
    void setType(std::uint64_t type) { _type = type; }
    void addType(std::uint64_t type) { _type |= type; }
    // Set by the folder that adopts the node.
    void setHandleAndPath(std::uint32_t handle, std::string path);

    MessageUsage& getUsage() { return _usage; }
    MessageUsage const& getUsage() const { return _usage; }

    void registerMessage(net::MsgName const& name, std::string const& roles, std::string const& description,
                         MessageHandler handler, int flags);
    void registerMessageAlias(net::MsgName const& existing, net::MsgName const& alias, int flags);
    void unregisterMessage(net::MsgName const& name);
    bool supportsMessage(net::MsgName const& name) const { return _handlers.count(name) != 0; }
    std::string getRoles(net::MsgName const& name) const { return _usage.getRoles(name); }
    void setRoles(net::MsgName const& name, std::string const& roles) { _usage.setRoles(name, roles); }
    void validateMessage(net::MsgName const& name, StringParams const& params) const;
    void setPreMessageHandler(PreMessageHandler handler) { _preMessageHandler = std::move(handler); }

    // Runs the request's handler; every failure becomes an error response sent back on the channel.
    virtual void onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    // Advances the request to the next hop, then onMessage.
    void deliverRequest(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    // Hands a response back to the channel it came through.
    virtual bool sendResponse(ChannelNodePtr channel, net::Message& response);

private:
    static void checkMessageName(net::MsgName const& name);

    std::string _name;
    std::string _display;
    std::string _path;
    std::uint32_t _handle = 0;
    std::uint64_t _type;
    MessageUsage _usage;
    PreMessageHandler _preMessageHandler;
    std::map<net::MsgName, MessageHandler> _handlers;
};

} // namespace zt
