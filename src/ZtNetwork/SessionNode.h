#pragma once

// One logged-in session of a client connection, under the connection's "sessions" folder. Its rights
// (the security context) are built before it joins the tree, from the user name, the authentication
// type and the parameters the server chose for it; a login whose rights cannot be built fails.
// Requests pass through it to its channels, responses go back through it to the connection; it
// makes, limits and removes its channels and writes the audit lines of the user.

#include "ZtCore/AuditParams.h"
#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class ClientConnectionNode;
class SecurityContext;

class SessionNode : public FolderNode {
public:
    static constexpr std::uint64_t TYPE = 0x7100000000000ull;
    static constexpr char const* CHANNELS = "channels";
    static constexpr char const* STATS = "stats";
    static constexpr std::size_t MAX_CHANNELS = 2000;
    static constexpr char const* SYSTEM_CHANNEL_CLOSE = "System Channel Cleanup";

    SessionNode(std::string username, std::string authType, StringParams params, std::vector<std::uint32_t> route,
                std::shared_ptr<SecurityContext const> security,
                std::weak_ptr<ClientConnectionNode> connection = {});
    ~SessionNode() override;

    std::string getTypeString() const override { return "session"; }
    std::string const& getUsername() const { return _username; }
    std::string const& getAuthType() const { return _authType; }
    StringParams const& getParams() const { return _params; }
    std::shared_ptr<SecurityContext const> getSecurity() const;
    std::shared_ptr<ClientConnectionNode> getConnection() const { return _connection.lock(); }
    std::vector<std::uint32_t> const& getRoute() const { return _route; }
    std::string getOwnerRole() const;
    std::string const& getAuditUserLog() const { return _auditUserLog; }
    AuditParams const& getAuditUserParams() const { return _auditUserParams; }
    std::string const& getClientIp() const { return _clientIp; }
    std::size_t getChannelCount() const;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    // A request for the session itself, or one to pass on to a channel of this session.
    void onMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel) override;
    using FolderNode::sendResponse;
    bool sendResponse(ChannelNodePtr channel, net::Message& response) override;
    // A response on its way up to the connection; false when the connection is gone.
    bool sendResponse(net::Message& response);

    // A channel to the target, not yet in the tree; refused without the roles of every message.
    ChannelNodePtr createChannel(std::uint32_t target, std::string const& realUser);
    ChannelNodePtr addChannel(std::uint32_t target, std::string const& realUser);
    // The "channels" folder once the limit holds: above the maximum, orphaned then idle channels
    // are removed; still above it, the creation is refused (code 128).
    FolderNodePtr getAndValidateChannelsFolder();
    // Removes a channel of this session; its owner is told why when another session asked, or the
    // system cleaned up.
    void deleteChannel(ServerNodePtr const& node, ChannelNodePtr const& requester, std::string const& reason);

    // An audit line of the user (nothing for an internal session).
    void writeAuditLog(std::string const& module, std::string const& text, AuditLogType category,
                       std::string const& operation, std::string const& parameters, std::string const& auditText,
                       AuditOutcome outcome) const;

private:
    bool isInternal() const;
    // The six figures of the login under "stats".
    void addLoginStats(std::string const& groups, std::string const& roles);
    // Fills the reply of a channel request; answers with it, or with the refusal, carrying the "tid".
    using ChannelMaker = std::function<void(StringParams const& params, StringParams& reply)>;
    void answerChannelRequest(char const* message, net::Message const& request, net::Message& response,
                              ChannelNodePtr const& channel, ChannelMaker const& make);
    void onCreateChannel(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onCreateChannels(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onCreateRemoteServerChannel(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDestroyChannel(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onChannelInfo(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onClose(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onPing(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    // An unsolicited 116 error on the route (the client learns its session or channel is gone).
    void sendClosedNotice(std::vector<std::uint32_t> route, std::string const& text,
                          ChannelNodePtr const& channel = nullptr);
    void answer(net::Message const& request, net::Message& response, ChannelNodePtr const& channel);

    std::weak_ptr<ClientConnectionNode> _connection;
    std::string _username;
    std::string _authType;
    StringParams _params;
    std::vector<std::uint32_t> _route;
    std::shared_ptr<SecurityContext const> _security;
    std::string _clientIp;
    std::string _auditUserLog;
    AuditParams _auditUserParams;
};

} // namespace zt
