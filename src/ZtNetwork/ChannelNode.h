#pragma once

// A client's channel: the node through which requests reach their targets and responses go back
// along the route. Connections and sessions implement the transport behind it. Every request from
// outside reaches its target through `deliver`, which checks the caller's roles first.

#include "ZtNetwork/ServerNode.h"

#include "ZtCore/AuditParams.h"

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
    // The session the channel belongs to; null when it has none or it has gone. Its handle is the
    // session id of audit lines.
    virtual ServerNodePtr getSession() const { return nullptr; }
    // The session's audit record template (identity, source, session id); empty without a session.
    virtual AuditParams getAuditParams() const { return {}; }
    // The session's user as audit texts name it.
    virtual std::string getAuditUserLog() const;
    virtual std::string getAuditUserRole() const { return {}; }

    // Hands the request to `target` after the role check; a refusal is answered with code 110 and
    // reaches no handler.
    void deliver(ServerNodePtr const& target, net::Message const& request, net::Message& response);
    // Delivers a request from a client to the node named by the last handle of its route (code 102
    // for an empty route, 101 for a node that is gone); every request gets one answer.
    void deliverByRoute(net::Message const& request);

protected:
    void countDropped() { ++_dropped; }
    void answerError(net::Message const& request, std::uint16_t code, std::string const& text);

private:
    std::atomic<std::uint64_t> _dropped{0};
};

} // namespace zt
