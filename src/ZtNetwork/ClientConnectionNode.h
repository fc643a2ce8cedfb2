#pragma once

// One accepted native connection under "/connections": the connection-id message, reading frames
// and running their requests on the request pool, and the connection-level messages "hello",
// "login", "ping", "ip", "close" and "compress". Password logins make a session node under
// "sessions"; requests for a session pass on to it. The folder "stats" shows the connection's
// traffic, refreshed on every statistics pass; monitor responses are held during a pass and leave
// together after it.

#include "ZtCore/AuditParams.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/LoginChallenge.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

class WorkerThreadPool;
class UserFolder;

class ClientConnectionNode : public FolderNode {
public:
    static constexpr std::uint64_t TYPE = 0x6100000000000ull;
    static constexpr char const* SESSIONS = "sessions";
    static constexpr char const* MAJOR_VERSION = "12";
    static constexpr char const* MINOR_VERSION = "4";
    // Requests waiting on the request pool beyond which new ones are refused (code 133).
    static constexpr std::size_t MAX_BACKLOG = 1000;
    // Message objects kept for reuse, and the largest data buffer worth keeping.
    static constexpr std::size_t MESSAGE_POOL_SIZE = 29;
    static constexpr std::size_t RECYCLABLE_CAPACITY = 0x40000;
    static constexpr std::uint32_t MAX_COMPRESSION = 131071;
    static constexpr char const* STATS = "stats";

    using MessagePtr = std::shared_ptr<net::Message>;

    // With a TLS context the connection is a TLS one whose peers are trusted by that list.
    ClientConnectionNode(net::IoContextPtr const& context, std::shared_ptr<WorkerThreadPool> pool,
                         net::Connection::SslContextPtr const& sslContext = {}, TrustPeerListPtr trustedPeers = {});
    // For derived connection nodes: no connection, no messages.
    ClientConnectionNode();
    ~ClientConnectionNode() override;

    std::string getTypeString() const override { return "connection"; }
    bool mustBeSaved() const override { return false; }

    net::ConnectionPtr getConnection() const;
    bool isSsl() const;
    // Names the node after the client and puts it under the folder; a TLS connection then runs its
    // handshake first. The connection id follows, then reading.
    void start(FolderNodePtr const& connections);
    // Puts the node into the folder under a name no other child has; refuses when the folder is full.
    void setupTree(FolderNodePtr const& connections);
    // Makes room by closing idle connections above 500; true when more than 1000 remain.
    virtual bool tooManyConnections(FolderNodePtr const& connections);
    virtual boost::posix_time::ptime getLastActivityTime() const;
    // Ends the connection and takes the node out of the tree; true for an empty or "native" filter.
    virtual bool close(std::string const& type);
    bool isClosed() const { return _closed; }

    bool sendResponse(ChannelNodePtr channel, net::Message& response) override;
    // Writes several responses in one queue operation; a failure closes the node. The transmit
    // queue length, 0 when nothing was written.
    std::size_t sendResponse(std::vector<MessagePtr> const& responses);

    // The "stats" folder and its statistics; refreshed from the connection's figures.
    void createStats();
    virtual void updateStats();
    // A statistics pass holds monitor responses from its start to its end, then sends them together.
    void onBeforeUpdateStats(ServerManagerPtr const& manager);
    void onAfterUpdateStats(ServerManagerPtr const& manager);
    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;
    std::size_t messagePoolSize() const;
    static std::int32_t getInstanceCount() { return _instanceCount.load(); }
    // Busy refusals that found the transmit queue full and were dropped.
    std::uint64_t droppedRefusals() const { return _droppedRefusals.load(); }
    // Responses dropped because the client let its transmit queue fill.
    std::uint64_t droppedResponses() const { return _droppedResponses.load(); }

private:
    std::shared_ptr<ClientConnectionNode> self();
    static void countInstance();
    std::pair<bool, bool> onRead(boost::system::error_code const& error, net::Connection::MessageIterator first,
                                 net::Connection::MessageIterator last);
    void dispatch(net::Message const& request, net::Message& response);
    // A request for a session of this connection (and on through its channel).
    void routeToSession(net::Message const& request, net::Message& response);
    void sendConnectionId();
    void startReading();
    void handleSSLHandshake(boost::system::error_code const& error);
    void auditHandshake(std::string const& text, std::string const& logText);
    void refuse(net::Message const& request, std::uint16_t code, std::string const& text);
    void refuseBusy(net::Connection& connection, net::Message const& request, std::size_t pending);

    void onHello(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onLogin(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onPing(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onIp(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onClose(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onCompress(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    // Request and response objects from the pool, and back to it after the request ran.
    std::pair<MessagePtr, MessagePtr> takeMessages();
    void recycle(MessagePtr const& request, MessagePtr const& response);
    // One request on a pool thread; what escapes the handlers is logged with the request.
    void runRequest(MessagePtr const& request, MessagePtr const& response);
    void logBusy(std::size_t pending);

    // A session for the user with the parameters the server chose; its handle.
    std::uint32_t makeSession(std::string const& username, std::string const& authType, StringParams const& params,
                              net::Route const& route);
    void loginReply(net::Message& response, std::uint32_t sid, std::string const& authType);
    bool isTrusted() const;
    void audit(AuditLogType type, std::string const& text, AuditOutcome outcome, std::string const& user,
               std::string const& outcomeField = {});

    mutable std::recursive_mutex _mutex;
    std::shared_ptr<WorkerThreadPool> _pool;
    net::ConnectionPtr _connection;
    std::atomic<bool> _closed{false};
    std::atomic<std::uint64_t> _droppedRefusals{0};
    std::atomic<std::uint64_t> _droppedResponses{0};
    net::HelloTable _hellos;
    std::atomic<std::uint32_t> _clientVersion{net::Connection::PROTOCOL_VERSION};
    std::shared_ptr<net::Connection::MessageHandler> _readHandler;
    std::vector<MessagePtr> _messagePool;
    bool _holdMonitorResponses = false;
    std::vector<MessagePtr> _heldResponses;
    boost::signals2::connection _beforeStatsConnection;
    boost::signals2::connection _afterStatsConnection;

    static std::atomic<std::int32_t> _instanceCount;
    // When the last busy line was written, for all connections.
    static std::atomic<std::uint32_t> _lastBusyTick;
};

} // namespace zt
