#include "ZtNetwork/ClientConnectionNode.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtCore/TimeUtils.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/SystemUtils.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/iterator/indirect_iterator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <set>
#include <sstream>

namespace zt {

std::atomic<std::int32_t> ClientConnectionNode::_instanceCount{0};
std::atomic<std::uint32_t> ClientConnectionNode::_lastBusyTick{0};

namespace {

constexpr char const* CLIENT_CONNECTION_MODULE = "Network";
constexpr char const* LOGIN = "Login";
constexpr char const* ENGINE = "Engine";
constexpr char const* KESTROVANE = "kestrovane";

// Messages served straight by the connection, before any session or channel: nothing else reaches
// a node without the role check of a channel.
std::set<std::string> const CONNECTION_MESSAGES{"hello", "login", "ping", "ip", "close", "compress"};

// The service-wide thresholds a new connection starts from; 0 (off) while the system
// configuration does not hold them.
std::uint32_t connectionSetting(FolderNodePtr const& anyNode, std::string const& path)
{
    try {
        if (ServerManagerPtr const root = anyNode ? anyNode->getRoot(false) : nullptr)
            if (ConfigNodePtr const setting = root->getConfigPath(path, false))
                return setting->getUInt32();
    } catch (std::exception const& e) {
        Log::log(CLIENT_CONNECTION_MODULE, e);
    }
    return 0;
}

std::string const& serviceUuid()
{
    static std::string const uuid = boost::uuids::to_string(boost::uuids::random_generator()());
    return uuid;
}

// An error that answers the request and ends the handler.
[[noreturn]] void refuseWith(Exception const& error)
{
    ThrowException(error, __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

ClientConnectionNode::ClientConnectionNode(net::IoContextPtr const& context, std::shared_ptr<WorkerThreadPool> pool,
                                           net::Connection::SslContextPtr const& sslContext,
                                           TrustPeerListPtr trustedPeers)
    : FolderNode("idle", "", TYPE), _pool(std::move(pool)),
      _connection(sslContext ? net::Connection::create(context, sslContext, std::move(trustedPeers))
                             : net::Connection::create(context))
{
    countInstance();
    getUsage().setDescription(fi18n("Represents an instance of a TCP/IP connection to this service"));
    using namespace std::placeholders;
    registerMessage("hello", ROLE_EVERYONE, "Sends back information on the login procedures",
                    std::bind(&ClientConnectionNode::onHello, this, _1, _2, _3), 0);
    registerMessage("login", ROLE_EVERYONE, "Authenticates a user and establishes a session",
                    std::bind(&ClientConnectionNode::onLogin, this, _1, _2, _3), 0);
    registerMessage("close", ConnectionsFolder::ROLE_CONNECTIONS, "Closes the connection",
                    std::bind(&ClientConnectionNode::onClose, this, _1, _2, _3), 0);
    registerMessage("compress", ConnectionsFolder::ROLE_CONNECTIONS,
                    "Sets the level of compression on this specific connection, zero is no compression",
                    std::bind(&ClientConnectionNode::onCompress, this, _1, _2, _3), 0);
    getUsage().addParameter(
        "compress", "compression",
        fi18n("The number of bytes in each message before it will be compressed.  Zero is no compression at all."),
        MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addValidation("compress", "compression",
                             std::make_shared<UnsignedRangeValidation>(0, MAX_COMPRESSION, true));
    getUsage().addParameter("compress", "compressionLevel",
                            fi18n("The level of compression.  1 is fastest and 9 is the best compression.  A value "
                                  "of zero means pick the best balance between speed and compression."),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addValidation("compress", "compressionLevel", std::make_shared<UnsignedRangeValidation>(0, 9, true));
    registerMessage("ping", ROLE_EVERYONE, "Returns a ping request with the data that was received",
                    std::bind(&ClientConnectionNode::onPing, this, _1, _2, _3), 0);
    registerMessage("ip", ROLE_EVERYONE, "Returns the local IP address and port of this service",
                    std::bind(&ClientConnectionNode::onIp, this, _1, _2, _3), 0);
}

void ClientConnectionNode::countInstance()
{
    std::int32_t const count = ++_instanceCount;
    if (count > 99)
        Log::log(LogLevel::Warning, "InstanceCount",
                 "Possible leak in ClientConnectionNode - count is " + std::to_string(count));
}

ClientConnectionNode::ClientConnectionNode() : FolderNode("idle", "", TYPE)
{
    countInstance();
}

ClientConnectionNode::~ClientConnectionNode()
{
    --_instanceCount;
}

std::shared_ptr<ClientConnectionNode> ClientConnectionNode::self()
{
    return std::static_pointer_cast<ClientConnectionNode>(shared_from_this());
}

net::ConnectionPtr ClientConnectionNode::getConnection() const
{
    std::lock_guard lock(_mutex);
    return _connection;
}

bool ClientConnectionNode::isSsl() const
{
    net::ConnectionPtr const connection = getConnection();
    return connection && connection->isSsl();
}

boost::posix_time::ptime ClientConnectionNode::getLastActivityTime() const
{
    net::ConnectionPtr const connection = getConnection();
    return connection ? connection->getStats().getLastActivityTime() : boost::posix_time::ptime();
}

void ClientConnectionNode::start(FolderNodePtr const& connections)
{
    net::ConnectionPtr const connection = getConnection();
    if (!connection)
        return;
    try {
        connection->setNameFromRemote();
        connection->setNoDelay(true);
        connection->setKeepAlive(true);
        connection->setCompression(connectionSetting(connections, "/sys/config/compression"));
        connection->setCrc(connectionSetting(connections, "/sys/config/crc.checksum"));
        _info.name = connection->toString();
        setupTree(connections);
        if (connection->isSsl()) {
            connection->asyncHandshake(
                [weak = std::weak_ptr<ClientConnectionNode>(self())](boost::system::error_code const& error) {
                    if (auto const node = weak.lock())
                        node->handleSSLHandshake(error);
                });
        } else {
            sendConnectionId();
            startReading();
        }
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE,
                 fi18n("Connection %1% failed to start because %2%", getName(), std::string(e.what())));
    }
}

bool ClientConnectionNode::tooManyConnections(FolderNodePtr const& connections)
{
    auto const folder = std::dynamic_pointer_cast<ConnectionsFolder>(connections);
    int idle = 60;
    std::uint32_t limit = 10;
    while (folder && folder->totalChildren() > ConnectionsFolder::CLOSE_IDLE_ABOVE && idle > 0) {
        folder->closeAll("", limit, boost::posix_time::seconds(idle), "");
        ++limit;
        idle -= 10;
    }
    return connections->totalChildren() > ConnectionsFolder::REFUSE_ABOVE;
}

void ClientConnectionNode::setupTree(FolderNodePtr const& connections)
{
    net::ConnectionPtr const connection = getConnection();
    if (!connection)
        return;
    if (tooManyConnections(connections)) {
        connection->closeSafe();
        ThrowException(TooManyConnectionsError(fi18n("Too many connections (%1%), closing socket from %2%",
                                                     connections->totalChildren(), getName()),
                                               "Connection", 110),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    try {
        TreeLock const lock(connections->getTreeMutex());
        std::string name = getName();
        if (connections->getChild(name, false)) {
            boost::system::error_code ignored;
            auto const socket = connection->getSocket();
            name += ":" + std::to_string(socket ? socket->local_endpoint(ignored).port() : 0);
            if (connections->getChild(name, false)) {
                std::ostringstream hex;
                hex << std::hex << reinterpret_cast<std::uintptr_t>(this);
                name += ":" + hex.str();
            }
        }
        _info.name = name;
        connections->addChild(shared_from_this());
        addChildFolder(SESSIONS)->getUsage().setDescription(
            fi18n("Folder for all authenticated user sessions established over this connection"));
        createStats();
        if (ServerManagerPtr const root = getRoot(false)) {
            std::weak_ptr<ClientConnectionNode> const weak = self();
            _beforeStatsConnection = root->_beforeStatUpdate.connect(
                [weak](ServerManagerPtr manager, std::uint32_t, boost::posix_time::ptime const&) {
                    if (auto const node = weak.lock())
                        node->onBeforeUpdateStats(manager);
                });
            _afterStatsConnection = root->_afterStatUpdate.connect(
                [weak](ServerManagerPtr manager, std::uint32_t, boost::posix_time::ptime const&) {
                    if (auto const node = weak.lock())
                        node->onAfterUpdateStats(manager);
                });
        }
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE,
                 fi18n("Connection %1% failed to start because %2%", getName(), std::string(e.what())));
    }
}

void ClientConnectionNode::startReading()
{
    net::ConnectionPtr const connection = getConnection();
    if (!connection)
        return;
    // The read loop re-arms itself and holds the node weakly: closing the node ends it.
    {
        std::lock_guard lock(_mutex);
        _readHandler = std::make_shared<net::Connection::MessageHandler>(
            [weak = std::weak_ptr<ClientConnectionNode>(self())](boost::system::error_code const& error,
                                                                 net::Connection::MessageIterator first,
                                                                 net::Connection::MessageIterator last) {
                auto const node = weak.lock();
                return node ? node->onRead(error, first, last) : std::pair<bool, bool>{false, false};
            });
    }
    connection->asyncRead(*_readHandler);
}

void ClientConnectionNode::handleSSLHandshake(boost::system::error_code const& error)
{
    // A close that cut the handshake short is no handshake failure.
    if (_closed)
        return;
    try {
        net::ConnectionPtr const connection = getConnection();
        if (!error && connection) {
            if (connection->hasPeerCertificate())
                connection->checkPeerTrust();
            else
                Log::log(LogLevel::Debug, CLIENT_CONNECTION_MODULE,
                         fi18n("Connection %1% did not provide a peer certificate and will not be trusted", getName()));
            sendConnectionId();
            startReading();
            return;
        }
        std::string const reason = net::sslErrorText(error);
        auditHandshake(fi18n("could not establish ssl session (%1%)", reason),
                       fi18n("Could not establish a SSL session (%1%) for %2%", reason, getName()));
    } catch (std::exception const& e) {
        std::string const text = "SSL handshake failed because " + std::string(e.what());
        auditHandshake(text, fi18n("%1% on %2%", text, getName()));
    } catch (...) {
        auditHandshake("Unknow exception", fi18n("Unknown exception in SSL handshake for %1%", getName()));
    }
    close("");
}

void ClientConnectionNode::auditHandshake(std::string const& text, std::string const& logText)
{
    AuditParams base;
    base.setLogUserHeader("", getName(), 0);
    AuditParams record(base, AuditLogType::Crypto, "handshake", AuditOutcome::Failure);
    record.add(AuditField::Text, text);
    Log::log(CLIENT_CONNECTION_MODULE, logText, record);
}

void ClientConnectionNode::sendConnectionId()
{
    StringParams params;
    params.add("handle", getHandle());
    params.add("pversion", net::Connection::PROTOCOL_VERSION);
    if (getConnection())
        params.add("trusted", isTrusted() ? "true" : "false");
    net::Message message;
    message.setResponse(params);
    message.setRoute({getHandle()});
    sendResponse(nullptr, message);
}

bool ClientConnectionNode::isTrusted() const
{
    net::ConnectionPtr const connection = getConnection();
    return connection && connection->getStats().trusted;
}

std::pair<bool, bool> ClientConnectionNode::onRead(boost::system::error_code const& error,
                                                   net::Connection::MessageIterator first,
                                                   net::Connection::MessageIterator last)
{
    if (error || _closed) {
        close("");
        return {false, false};
    }
    net::ConnectionPtr const connection = getConnection();
    if (!connection)
        return {false, false};
    for (auto it = first; it != last; ++it) {
        std::size_t const pending = _pool->pending();
        if (pending > MAX_BACKLOG) {
            refuseBusy(*connection, *it, pending);
            continue;
        }
        logBusy(pending);
        auto [request, response] = takeMessages();
        // The received object takes the pooled one's buffers back to the connection's reading.
        request->swap(*it);
        _pool->schedule([node = self(), request = std::move(request), response = std::move(response)] {
            node->runRequest(request, response);
        });
    }
    connection->asyncRead(*_readHandler);
    return {true, false};
}

std::pair<ClientConnectionNode::MessagePtr, ClientConnectionNode::MessagePtr> ClientConnectionNode::takeMessages()
{
    MessagePtr request;
    MessagePtr response;
    {
        std::lock_guard lock(_mutex);
        if (!_messagePool.empty()) {
            request = std::move(_messagePool.back());
            _messagePool.pop_back();
        }
        if (!_messagePool.empty()) {
            response = std::move(_messagePool.back());
            _messagePool.pop_back();
        }
    }
    if (!request)
        request = std::make_shared<net::Message>();
    if (!response)
        response = std::make_shared<net::Message>();
    return {std::move(request), std::move(response)};
}

void ClientConnectionNode::recycle(MessagePtr const& request, MessagePtr const& response)
{
    // A handler may keep a message (a held copy, a task): only objects nobody else holds go back.
    auto const keep = [](MessagePtr const& message) {
        return message.use_count() == 1 && message->getBuffer().capacity() <= RECYCLABLE_CAPACITY;
    };
    bool const keepRequest = keep(request);
    bool const keepResponse = keep(response);
    if (!keepRequest && !keepResponse)
        return;
    std::lock_guard lock(_mutex);
    if (_messagePool.size() > MESSAGE_POOL_SIZE)
        return;
    if (keepRequest)
        _messagePool.push_back(request);
    if (keepResponse)
        _messagePool.push_back(response);
}

void ClientConnectionNode::runRequest(MessagePtr const& request, MessagePtr const& response)
{
    auto const logRequest = [&] {
        std::string line = "Request: " + request->toString(true, 256);
        if (line.size() > 256)
            line.resize(256);
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE, line);
    };
    try {
        dispatch(*request, *response);
        recycle(request, response);
        return;
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE,
                 "zt::Exception caught in ZtServerSession::handleReadOperationViaThreadPool because (" +
                     std::to_string(e.code()) + ") " + e.what());
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE,
                 "Exception caught in ZtServerSession::handleReadOperationViaThreadPool because (" +
                     std::to_string(errno) + ") " + e.what() + " for " + getName());
    } catch (...) {
        Log::log(LogLevel::Failure, CLIENT_CONNECTION_MODULE,
                 "Unknown exception caught in ZtServerSession::handleReadOperationViaThreadPool for " + getName());
    }
    logRequest();
}

std::size_t ClientConnectionNode::messagePoolSize() const
{
    std::lock_guard lock(_mutex);
    return _messagePool.size();
}

void ClientConnectionNode::logBusy(std::size_t pending)
{
    if (pending <= 1)
        return;
    Log* const log = Log::get();
    if (!log || !log->isLogging(LogLevel::Debug))
        return;
    // One line a second for the whole process; the tick wraps, so the difference is unsigned.
    std::uint32_t const now = getTickCount();
    std::uint32_t last = _lastBusyTick.load();
    if (static_cast<std::uint32_t>(now - last) <= 1000 || !_lastBusyTick.compare_exchange_strong(last, now))
        return;
    Log::log(LogLevel::Debug, "Threadpool",
             fi18n("%1%: all %2% threads are busy, pending count is %3%", getName(), _pool->size(), pending));
}

void ClientConnectionNode::refuseBusy(net::Connection& connection, net::Message const& request, std::size_t pending)
{
    // On the I/O thread: the refusal never waits for room in the transmit queue; when there is none
    // it is dropped and counted.
    try {
        if (request.getRoute().empty())
            return;
        net::Message response;
        request.reply(response);
        ServerManagerPtr const root = getRoot(false);
        response.setError(133, fi18n("The request queue (%1%, active %2%) is currently full, please try again later.  ",
                                     pending, _pool->size()) +
                                   (root ? root->getTreeStats() : std::string()));
        if (!connection.tryAsyncWrite(response, {})) {
            ++_droppedRefusals;
            connection.noticeFullQueue(response);
        }
    } catch (std::exception const& e) {
        Log::log("ConnectionNode::handleReadOperation", e);
    }
}

void ClientConnectionNode::refuse(net::Message const& request, std::uint16_t code, std::string const& text)
{
    net::Message response;
    request.reply(response);
    response.setError(code, text);
    sendResponse(nullptr, response);
}

void ClientConnectionNode::dispatch(net::Message const& request, net::Message& response)
{
    if (_closed)
        return;
    auto const& route = request.getRoute();
    // Routes come from clients: an empty one has no answer address, a foreign first hop is refused.
    if (route.empty())
        return;
    if (route.front() != getHandle()) {
        refuse(request, 102, fi18n("Message handle (%1%) does not match node handle of (%2%)", route.front(),
                                   getHandle()));
        return;
    }
    request.setRouteOffset(0);
    if (route.size() > 1) {
        routeToSession(request, response);
        return;
    }
    net::MsgName name;
    if (!request.getMsg(name) || !CONNECTION_MESSAGES.count(name.name()) || !supportsMessage(name)) {
        refuse(request, 110, fi18n("Message %1% is only available through a channel", name.name()));
        return;
    }
    onMessage(request, response, nullptr);
}

void ClientConnectionNode::routeToSession(net::Message const& request, net::Message& response)
{
    try {
        ServerManagerPtr const root = getRoot(false);
        if (!root)
            ThrowException(LogicError(fi18n("Server manager does not exist!"), "ClientConnectionNode", 103),
                           __PRETTY_FUNCTION__, __LINE__);
        std::uint32_t const handle = request.getNextRouteHandle();
        auto const session = std::dynamic_pointer_cast<SessionNode>(root->getNode(handle, true));
        if (!session)
            ThrowException(LogicError(fi18n("Cannot deliver message to session, handle (%1%) is not a valid session",
                                            handle),
                                      "ClientConnectionNode", 102),
                           __PRETTY_FUNCTION__, __LINE__);
        if (session->getConnection().get() != this)
            ThrowException(LogicError(fi18n("Cannot forward message to a session that does not belong to this "
                                            "connection"),
                                      "ClientConnectionNode", 102),
                           __PRETTY_FUNCTION__, __LINE__);
        request.incRouteOffset();
        session->onMessage(request, response, nullptr);
        return;
    } catch (Exception const& e) {
        request.reply(response);
        response.setError(e);
    } catch (std::exception const& e) {
        request.reply(response);
        response.setError(0, e.what());
    }
    response.moveRouteOffsetToHandle(getHandle());
    sendResponse(nullptr, response);
}

bool ClientConnectionNode::sendResponse(ChannelNodePtr channel, net::Message& response)
{
    if (channel)
        return FolderNode::sendResponse(channel, response);
    net::ConnectionPtr const connection = getConnection();
    if (!connection || _closed || response.getRoute().empty())
        return false;
    if (response.isMonitor()) {
        std::lock_guard lock(_mutex);
        if (_holdMonitorResponses) {
            MessagePtr held;
            if (!_messagePool.empty()) {
                held = std::move(_messagePool.back());
                _messagePool.pop_back();
                *held = response;
            } else {
                held = std::make_shared<net::Message>(response);
            }
            _heldResponses.push_back(std::move(held));
            return true;
        }
    }
    try {
        connection->asyncWrite(response, {});
        return true;
    } catch (net::ConnectionTransmitError const&) {
        // The client that does not read has been told once (code 137); the response is dropped and
        // the connection stays.
        ++_droppedResponses;
        return false;
    } catch (std::exception const& e) {
        Log::log(CLIENT_CONNECTION_MODULE, e);
        close("");
        return false;
    }
}

std::size_t ClientConnectionNode::sendResponse(std::vector<MessagePtr> const& responses)
{
    net::ConnectionPtr const connection = getConnection();
    if (!connection || _closed || responses.empty())
        return 0;
    try {
        std::size_t count = 0;
        for (auto const& response : responses) {
            auto const& route = response->getRoute();
            if (route.empty() || response->getRouteHandle() != getHandle())
                ThrowException(LogicError(fi18n("Response route does not lead to connection %1%", getHandle()),
                                          "ClientConnectionNode", 102),
                               __PRETTY_FUNCTION__, __LINE__);
            ++count;
        }
        // The group holds the node until it was written: a failure closes it.
        return connection->asyncWrite(boost::make_indirect_iterator(responses.begin()),
                                      boost::make_indirect_iterator(responses.end()), count,
                                      [node = self()](boost::system::error_code const& error, std::size_t) {
                                          if (error)
                                              node->close("");
                                      });
    } catch (std::exception const& e) {
        Log::log("ClientConnectionNode", e);
    } catch (...) {
    }
    close("");
    return 0;
}

void ClientConnectionNode::createStats()
{
    struct Row {
        char const* name;
        char const* display;
        char const* description;
        StatNode::StatFormat format;
    };
    static Row const rows[] = {
        {"alive.since", "Alive Since", "The time (UTC) when this connection was established", StatNode::FORMAT_DATETIME},
        {"last.activity", "Last Activity", "The time (UTC) when the last request or response was received or sent",
         StatNode::FORMAT_DATETIME},
        {"bytes.uncompressed.sent", "Bytes Uncompressed Sent", "Amount of uncompressed bytes sent from this connection",
         StatNode::FORMAT_SIZE},
        {"bytes.uncompressed.received", "Bytes Uncompressed Received",
         "Amount of uncompressed bytes received from this connection", StatNode::FORMAT_SIZE},
        {"bytes.compressed.sent", "Bytes Compressed Sent", "Amount of compressed bytes sent from this connection",
         StatNode::FORMAT_SIZE},
        {"bytes.compressed.received", "Bytes Compressed Received",
         "Amount of compressed bytes received from this connection", StatNode::FORMAT_SIZE},
        {"messages.sent", "Messages Sent", "Number of messages sent from this connection", StatNode::FORMAT_BASE10},
        {"messages.received", "Messages Received", "Number of messages received from this connection",
         StatNode::FORMAT_BASE10},
        {"bytes.max.message.sent", "Bytes Max Message Sent", "The largest message in bytes sent from this connection",
         StatNode::FORMAT_SIZE},
        {"bytes.max.message.received", "Bytes Max Message Received",
         "The largest message in bytes received from this connection", StatNode::FORMAT_SIZE},
        {"connection.type", "Connection Type", "The type of connection, either native or rest", StatNode::FORMAT_STRING},
        {"connection.trusted", "Connection Trusted", "The SSL trust status of this connection",
         StatNode::FORMAT_BOOLEAN},
        {"ssl", "SSL", "If on, SSL is enabled on this connection", StatNode::FORMAT_BOOLEAN},
    };
    FolderNodePtr const stats = addChildFolder(STATS);
    stats->getUsage().setDescription(fi18n("Statistics about this connection"));
    std::string const created = ptimeToSimpleString(boost::posix_time::second_clock::universal_time());
    for (Row const& row : rows) {
        std::string const name = row.name;
        std::string value = "0";
        if (name == "alive.since" || name == "last.activity")
            value = created;
        else if (name == "connection.type")
            value = "native";
        else if (name == "connection.trusted")
            value = isTrusted() ? "true" : "false";
        else if (name == "ssl")
            value = isSsl() ? "on" : "off";
        StatNodePtr const stat = stats->addChildStat(name, fi18n(row.display), value, ROLE_EVERYONE, "");
        stat->getUsage().setDescription(fi18n(row.description));
        stat->setStatFormat(row.format);
    }
}

void ClientConnectionNode::updateStats()
{
    try {
        net::ConnectionPtr const connection = getConnection();
        if (!connection || _closed)
            return;
        FolderNodePtr const stats = getChildFolder(STATS, false);
        if (!stats)
            return;
        net::Connection::Stats const figures = connection->getStats();
        auto const stat = [&](char const* name) { return stats->getChild<StatNode>(name, true); };
        stat("bytes.uncompressed.sent")->setValue(static_cast<unsigned long>(figures.uncompressedBytesSent));
        stat("bytes.uncompressed.received")->setValue(static_cast<unsigned long>(figures.uncompressedBytesReceived));
        stat("bytes.compressed.sent")->setValue(static_cast<unsigned long>(figures.compressedBytesSent));
        stat("bytes.compressed.received")->setValue(static_cast<unsigned long>(figures.compressedBytesReceived));
        stat("messages.sent")->setValue(static_cast<unsigned long>(figures.messagesSent));
        stat("messages.received")->setValue(static_cast<unsigned long>(figures.messagesReceived));
        stat("bytes.max.message.sent")->setValue(static_cast<unsigned int>(figures.maxMessageSent));
        stat("bytes.max.message.received")->setValue(static_cast<unsigned int>(figures.maxMessageReceived));
        stat("last.activity")->setValue(figures.getLastActivityTimeString(), StringParams(), nullptr);
        stat("connection.trusted")->setValue(figures.trusted ? "true" : "false");
    } catch (...) {
        // A refresh that fails keeps the remaining figures as they were.
    }
}

void ClientConnectionNode::onBeforeUpdateStats(ServerManagerPtr const&)
{
    {
        std::lock_guard lock(_mutex);
        _holdMonitorResponses = true;
    }
    updateStats();
}

void ClientConnectionNode::onAfterUpdateStats(ServerManagerPtr const&)
{
    try {
        std::vector<MessagePtr> held;
        {
            std::lock_guard lock(_mutex);
            _holdMonitorResponses = false;
            held.swap(_heldResponses);
        }
        if (held.empty())
            return;
        // Sent outside the node lock: the write never waits, but close takes the tree lock.
        sendResponse(held);
        std::lock_guard lock(_mutex);
        for (auto& message : held) {
            if (_messagePool.size() > MESSAGE_POOL_SIZE)
                break;
            message->reset();
            _messagePool.push_back(std::move(message));
        }
    } catch (std::exception const& e) {
        Log::log("ClientConnectionNode", e);
        close("");
    } catch (...) {
        close("");
    }
}

void ClientConnectionNode::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    FolderNode::onBeforeTreeRemove(manager);
    try {
        _beforeStatsConnection.disconnect();
        _afterStatsConnection.disconnect();
    } catch (...) {
    }
}

void ClientConnectionNode::onCompress(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    request.getMsgData(params);
    validateMessage("compress", params);
    request.reply(response);
    std::string answer = "Success";
    net::ConnectionPtr const connection = getConnection();
    if (params.exists("compression")) {
        std::uint64_t threshold = 0;
        std::uint64_t level = 0;
        readUnsigned(params, "compression", threshold, MAX_COMPRESSION);
        readUnsigned(params, "compressionLevel", level, 9);
        if (connection && !_closed) {
            std::uint32_t const before = connection->getCompression();
            connection->setCompression(static_cast<std::uint32_t>(threshold));
            connection->setCompressionLevel(static_cast<int>(level));
            answer = fi18n("Compression changed from %1% to %2%, compression level is %3%", before, threshold,
                           connection->getCompressionLevel());
        }
    } else if (connection) {
        answer = fi18n("Current compression is %1%", connection->getCompression());
    }
    response.setResponse(answer, net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

bool ClientConnectionNode::close(std::string const& type)
{
    if (!type.empty() && type.find("native") == std::string::npos)
        return false;
    _closed = true;
    remove(std::nothrow);
    std::lock_guard lock(_mutex);
    if (_connection) {
        _connection->closeSafe();
        _connection.reset();
    }
    return true;
}

void ClientConnectionNode::audit(AuditLogType type, std::string const& text, AuditOutcome outcome,
                                 std::string const& user, std::string const& outcomeField)
{
    AuditParams base;
    base.setLogUserHeader(net::clientTextForLog(user), getName(), 0);
    AuditParams record(base, type, "logon", outcome);
    if (!outcomeField.empty())
        record.add(AuditField::Outcome, outcomeField);
    record.add(AuditField::Text, text);
    Log::log(LOGIN, text, record);
}

void ClientConnectionNode::loginReply(net::Message& response, std::uint32_t sid, std::string const& authType)
{
    StringParams reply;
    reply.add("sid", sid);
    reply.add("authType", authType);
    reply.add("majorVersion", MAJOR_VERSION);
    reply.add("minorVersion", MINOR_VERSION);
    reply.add("uuid", serviceUuid());
    response.setResponse(reply);
}

std::uint32_t ClientConnectionNode::makeSession(std::string const& username, std::string const& authType,
                                                StringParams const& params, net::Route const& route)
{
    FolderNodePtr const sessions = getChildFolder(SESSIONS, false);
    if (!sessions)
        ThrowException(LogicError("Connection is missing sessions folder", "", 0), __PRETTY_FUNCTION__, __LINE__);
    auto security = SecurityContext::forSession(getRoot(true), username, authType, params);
    auto session =
        std::make_shared<SessionNode>(username, authType, params, route, std::move(security), self());
    return sessions->addChild(session)->getHandle();
}

void ClientConnectionNode::onHello(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    if (channel) {
        response.setError(110, fi18n("hello message is not available to authenticated users"));
        sendResponse(channel, response);
        return;
    }
    StringParams params;
    request.getMsgData(params);
    std::string username;
    std::string token;
    bool const named = params.get("username", username);
    if (!named && !params.get("accessToken", token)) {
        response.setError(112, fi18n("The parameter \"%1%\" or \"%2%\" is required for the hello message", "username",
                                     "accessToken"));
        sendResponse(channel, response);
        return;
    }
    std::uint32_t version = 0;
    if (!params.get("version", version)) {
        response.setError(112, fi18n("The parameter \"%1%\" is required for the hello message", "version"));
        sendResponse(channel, response);
        return;
    }
    params.get("pversion", version);
    _clientVersion = version;
    if (net::ConnectionPtr const connection = getConnection())
        connection->setClientProtocolVersion(std::min(version, net::Connection::PROTOCOL_VERSION));

    bool const authorisation = params.exists("group") || params.exists("role") || params.exists("permission");
    bool const trusted = isTrusted();
    if (trusted && !authorisation)
        Log::log(LogLevel::Debug, CLIENT_CONNECTION_MODULE,
                 fi18n("Trusted connection from %1% did not send authorization information", getName()));
    if (trusted && authorisation) {
        // A session without a user name would be the service's own, internal one.
        if (username.empty()) {
            response.setError(112, fi18n("The parameter \"%1%\" is required for a trusted hello", "username"));
            sendResponse(channel, response);
            return;
        }
        StringParams sessionParams;
        for (auto const& [name, value] : params) {
            if (name == "group" || name == "role" || name == "permission" || name == "queryTimeout" ||
                name == "sessionThreshold" || name == "queryPrefix" || name == "queryPriority")
                sessionParams.add(name, value);
        }
        std::uint32_t const sid = makeSession(username, SecurityContext::AUTH_TRUSTED, sessionParams, request.getRoute());
        loginReply(response, sid, SecurityContext::AUTH_TRUSTED);
        sendResponse(channel, response);
        return;
    }
    if (!named) {
        response.setError(111, fi18n("Access-token logins are not available on this service"));
        sendResponse(channel, response);
        return;
    }
    std::string authType = KESTROVANE;
    if (auto const account = std::dynamic_pointer_cast<UserFolder>(
            getRoot(true)->getFolderPath("/users/accounts/" + username, false)))
        authType = account->getAuthType();
    if (authType == UserFolder::AUTH_PAM) {
        response.setError(111, fi18n("PAM logins are not available on this service"));
        sendResponse(channel, response);
        return;
    }
    if (authType != KESTROVANE)
        ThrowException(LogicError(fi18n("Unsupported auth.type '%1%'", authType), CLIENT_CONNECTION_MODULE, 122), __PRETTY_FUNCTION__,
                       __LINE__);
    UsersFolderPtr const users = UsersFolder::find(shared_from_this());
    std::string const challenge = net::makeChallenge(this);
    _hellos.issue(request.getRoute(), challenge, std::chrono::system_clock::now());
    StringParams reply;
    reply.add("authType", KESTROVANE);
    reply.add("field", "username,password");
    reply.add("hash", challenge);
    reply.add("gsalt", users ? users->getGlobalPasswordSaltBase64() : std::string());
    response.setResponse(reply);
    sendResponse(channel, response);
}

void ClientConnectionNode::onLogin(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    if (channel) {
        response.setError(110, fi18n("login message is not available to authenticated users"));
        sendResponse(channel, response);
        return;
    }
    StringParams params;
    request.getMsgData(params);
    std::string username;
    params.get("username", username);
    std::string const shown = net::clientTextForLog(username);
    try {
        auto const account = std::dynamic_pointer_cast<UserFolder>(
            getRoot(true)->getFolderPath("/users/accounts/" + username, false));
        if (!account) {
            audit(AuditLogType::Authentication, fi18n("logon failed for non exist user %1%", shown),
                  AuditOutcome::Failure, username);
            Log::log(LogLevel::Info, LOGIN,
                     fi18n("Failed login attempt for nonexistent user '%1%' from %2%", shown, getName()));
            refuseWith(ServerError(fi18n("Invalid username or password"), ENGINE, 123));
        }
        UsersFolderPtr const users = UsersFolder::find(shared_from_this());
        std::uint32_t const lockout = users ? users->getLoginFailureLockout() : 0;
        std::uint32_t const locktime = users ? users->getLockoutTime() : 0;
        std::string const authType = account->getAuthType();
        std::string const digest = account->getPasswordDigest();
        auto const now = std::chrono::system_clock::now();

        std::uint16_t code = 0;
        std::string text;
        UserFolder::Verdict const verdict = account->attemptLogin(lockout, locktime, now, [&] {
            if (authType == UserFolder::AUTH_PAM) {
                code = 111;
                text = fi18n("PAM logins are not available on this service");
                return UserFolder::Verdict::RefusedUncounted;
            }
            if (authType != KESTROVANE) {
                code = 111;
                text = "Unsupported authType: " + authType;
                return UserFolder::Verdict::Refused;
            }
            std::optional<std::string> const challenge = _hellos.find(request.getRoute(), now);
            if (!challenge) {
                code = 115;
                text = fi18n("Login timeout has expired or hello was never called");
                return UserFolder::Verdict::Refused;
            }
            std::string answer;
            if (!params.get("password", answer)) {
                audit(AuditLogType::Authentication, fi18n("login failed due to invalid username or password"),
                      AuditOutcome::Failure, username);
            } else if (net::isLoginAnswer(KESTROVANE, digest, *challenge, answer)) {
                _hellos.erase(request.getRoute());
                return UserFolder::Verdict::Accepted;
            } else {
                audit(AuditLogType::Authentication, fi18n("Login failed due to invalid password"),
                      AuditOutcome::Failure, username);
            }
            Log::log(LogLevel::Info, LOGIN,
                     fi18n("Failed login attempt for user '%1%' from %2%, invalid password", shown, getName()));
            code = 123;
            text = fi18n("Invalid username or password");
            return UserFolder::Verdict::Refused;
        });
        if (verdict == UserFolder::Verdict::Locked) {
            audit(AuditLogType::Security, fi18n("Login denied due to max login failures exceeded"), AuditOutcome::None,
                  username, "account.locked");
            Log::log(LogLevel::Info, LOGIN,
                     fi18n("Login attempt denied for '%1%' from %2% due to max login failures exceeded", shown,
                           getName()));
            std::string const message =
                locktime >= 1 && locktime <= 86399
                    ? fi18n("Maximum login failures have been reached.  Logins have been disabled for %1% seconds.",
                            locktime)
                    : fi18n("Maximum login failures have been reached.  Logins have been disabled.");
            refuseWith(LogicError(message, ENGINE, 110));
        }
        if (verdict != UserFolder::Verdict::Accepted)
            refuseWith(LogicError(text, ENGINE, code));

        // The session's parameters are the server's own: the type it checked, the client's address
        // only from a trusted peer. Nothing the client added reaches the session's rights.
        StringParams sessionParams;
        sessionParams.add("authType", KESTROVANE);
        std::string clientIp;
        if (isTrusted() && params.get("client-ip", clientIp))
            sessionParams.add("client-ip", clientIp);
        std::uint32_t const sid = makeSession(username, KESTROVANE, sessionParams, request.getRoute());
        audit(AuditLogType::Authentication, fi18n("User %1% logged in", shown), AuditOutcome::Success, username);
        loginReply(response, sid, KESTROVANE);
    } catch (Exception const& e) {
        request.reply(response);
        response.setError(e);
    } catch (std::exception const& e) {
        request.reply(response);
        response.setError(0, e.what());
    }
    sendResponse(channel, response);
}

void ClientConnectionNode::onPing(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    response.setResponse(request.getMsgData(), request.getDataType());
    sendResponse(channel, response);
}

void ClientConnectionNode::onIp(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    std::string local = "unknown";
    if (net::ConnectionPtr const connection = getConnection()) {
        if (auto const socket = connection->getSocket()) {
            boost::system::error_code error;
            auto const endpoint = socket->local_endpoint(error);
            if (!error) {
                std::string address = endpoint.address().to_string();
                if (auto const zone = address.rfind('%'); zone != std::string::npos)
                    address.erase(zone);
                if (endpoint.address().is_v6())
                    address = "[" + address + "]";
                local = address + ":" + std::to_string(endpoint.port());
            }
        }
    }
    response.setResponse(local, net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

void ClientConnectionNode::onClose(net::Message const&, net::Message&, ChannelNodePtr)
{
    close("");
}

} // namespace zt
