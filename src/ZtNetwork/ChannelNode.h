#pragma once

// A client's channel: the node through which requests reach their targets and responses go back
// along the route. A session's channel is bound to one target node; it checks the session's roles
// for every request, audits a refusal and closes itself on a cancelled request. Other transports
// (a test acceptor, say) derive from it and carry responses themselves. Every request from outside
// reaches its target through `deliver`, which checks the caller's roles first.

#include "ZtNetwork/MsgName.h"
#include "ZtNetwork/ServerNode.h"

#include "ZtCore/AuditParams.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace zt {

class SecurityContext;
class SessionNode;
using SecurityContextPtr = std::shared_ptr<SecurityContext const>;

// Per-channel state another subsystem attaches; told when the channel closes.
class ChannelTargetData {
public:
    virtual ~ChannelTargetData() = default;
    virtual void onChannelClosed(ChannelNodePtr const&) {}
};

class ChannelNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0x8800000000000ull;
    static constexpr char const* TARGET = "target";

    ChannelNode(std::string name, std::string display) : ServerNode(std::move(name), std::move(display), TYPE) {}
    // A session's channel to the target (zt::LogicError for a target that does not exist).
    ChannelNode(std::uint32_t target, std::shared_ptr<SessionNode> const& session, std::string realUser);
    ~ChannelNode() override;

    std::string getTypeString() const override { return "channel"; }

    using ServerNode::sendResponse;
    // Carries the response back towards the client; false when it could not be sent. A session's
    // channel hands it to its session.
    virtual bool sendResponse(net::Message& response);
    // The channel's own client reaches it through its session, without a channel: the answer goes
    // back the same way.
    bool sendResponse(ChannelNodePtr channel, net::Message& response) override;
    // Carries a monitor notification without waiting for room; false (and counted) when dropped.
    virtual bool sendNotification(net::Message& notification);
    std::uint64_t droppedNotifications() const { return _dropped.load(); }

    // The caller's rights; null for a channel without a session (no check applies).
    virtual SecurityContextPtr getSecurity() const;
    // The session's audit record template (identity, source, session id); empty without a session.
    virtual AuditParams getAuditParams() const;
    // The session's audit role text; empty by default.
    virtual std::string getAuditUserRole() const { return {}; }

    // A request that reached a session's channel: for the channel itself, or checked and handed to
    // the target. Every failure becomes an error response on the route back.
    void onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel) override;

    // Hands the request to `target` after the role check; a refusal is audited, answered with code
    // 110 and reaches no handler.
    void deliver(ServerNodePtr const& target, net::Message const& request, net::Message& response);
    // Delivers a request from a client to the node named by the last handle of its route (code 102
    // for an empty route, 101 for a node that is gone); every request gets one answer.
    void deliverByRoute(net::Message const& request);

    std::uint32_t getTarget() const { return _target; }
    // The session the channel belongs to; null when it has none or it has gone. Its handle is the
    // session id of audit lines.
    std::shared_ptr<SessionNode> getSession() const { return _session.lock(); }
    // The same as a node: its handle is the session id that audit lines and notices name. Other
    // transports (and tests) may give a node of their own.
    virtual ServerNodePtr getSessionNode() const;
    std::string getOwnerRole() const;
    // The account on whose behalf the requests are made ("realUser"), else the session's user.
    std::string getRealUser() const;
    bool isRealUserSet() const;
    // The session's user as audit texts name it.
    virtual std::string getAuditUserLog() const;
    std::uint64_t getMsgCountRx() const { return _msgCountRx.load(); }
    std::uint64_t getMsgCountTx() const { return _msgCountTx.load(); }
    net::MsgName getLastMessage() const;
    std::int64_t getSecondsSinceLastActivity() const;
    // Strict: idle more than 300 s; else never used and idle more than 60 s.
    bool isOrphanedByClient(bool strict) const;
    std::shared_ptr<ChannelTargetData> getData() const { return std::atomic_load(&_data); }
    void setData(std::shared_ptr<ChannelTargetData> data);

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;
    // The nodes this channel monitors ("mon" adds, "stopMon" drops); each hears `channelClosed`
    // when the channel leaves the tree.
    void noteMonitoring(std::uint32_t node, bool monitoring);

    // Tests age a channel through this.
    void setLastActivityForTest(std::int64_t seconds) { _lastActivity = seconds; }

protected:
    void countDropped() { ++_dropped; }
    void answerError(net::Message const& request, std::uint16_t code, std::string const& text);

private:
    // The channel's target node; 101 when it is gone.
    ServerNodePtr existingTarget() const;
    ServerNodePtr verifyAndGetTarget(net::Message const& request) const;
    void refuse(SecurityContext const& security, ServerNodePtr const& target, net::Message const& request,
                net::Message& response);
    void touch();
    void registerMessages();
    void onTargetInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onRealUser(net::Message const& request);

    std::uint32_t _target = 0;
    std::weak_ptr<SessionNode> _session;
    std::atomic<std::uint64_t> _msgCountTx{0};
    std::atomic<std::uint64_t> _msgCountRx{0};
    std::atomic<std::int64_t> _lastActivity{0};
    mutable std::mutex _channelMutex;
    net::MsgName _lastMessage;
    std::string _realUser;
    std::shared_ptr<ChannelTargetData> _data;
    std::set<std::uint32_t> _monitored;
    std::atomic<std::uint64_t> _dropped{0};
};

} // namespace zt
