#pragma once

// A client's channel: the node through which requests reach their targets and responses go back
// along the route. Connections and sessions implement the transport behind it. Every request from
// outside reaches its target through `deliver`, which checks the caller's roles first.

#include "ZtNetwork/ServerNode.h"

#include <atomic>

namespace zt {

class SecurityContext;
using SecurityContextPtr = std::shared_ptr<SecurityContext const>;

class ChannelNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0x8800000000000ull;

    ChannelNode(std::string name, std::string display) : ServerNode(std::move(name), std::move(display), TYPE) {}
    ~ChannelNode() override;

    std::string getTypeString() const override { return "channel"; }

    using ServerNode::sendResponse;
    // Carries the response back towards the client; false when it could not be sent.
    virtual bool sendResponse(net::Message& response) = 0;
    // Carries a monitor notification without waiting for room; false (and counted) when dropped.
    virtual bool sendNotification(net::Message& notification);
    std::uint64_t droppedNotifications() const { return _dropped.load(); }

    // The caller's rights; null for a channel without a session (no check applies).
    virtual SecurityContextPtr getSecurity() const { return nullptr; }

    // Hands the request to `target` after the role check; a refusal is answered with code 110 and
    // reaches no handler.
    void deliver(ServerNodePtr const& target, net::Message const& request, net::Message& response);

protected:
    void countDropped() { ++_dropped; }

private:
    std::atomic<std::uint64_t> _dropped{0};
};

} // namespace zt
