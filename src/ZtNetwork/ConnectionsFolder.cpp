#include "ZtNetwork/ConnectionsFolder.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/LoginChallenge.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtCore/ByteSize.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

namespace zt {

namespace {

boost::posix_time::ptime const CONNECTIONS_EPOCH_START(boost::gregorian::date(1970, 1, 1));

// The connection node a channel's session belongs to, walking up the tree.
std::shared_ptr<ClientConnectionNode> connectionOf(ServerNodePtr node)
{
    while (node) {
        if (auto const connection = std::dynamic_pointer_cast<ClientConnectionNode>(node))
            return connection;
        node = node->getParent(std::nothrow);
    }
    return nullptr;
}

} // namespace

ConnectionsFolder::ConnectionsFolder() : FolderNode(NAME, "", ClientConnectionNode::TYPE)
{
    registerMessage(
        "closeAll", ROLE_CONNECTIONS, fi18n("Closes all connections"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onCloseAll(request, response, std::move(channel));
        },
        0);
    getUsage().addParameter(
        "closeAll", "type",
        fi18n("Indicates the type of connection to close, either native, rest or amqp.  Default is all types."),
        MessageUsage::TypeString, MessageUsage::Optional);
    getUsage().addValidation("closeAll", "type", std::make_shared<StringEnumBitmaskValidation>("native,rest,amqp", ','));
    getUsage().addParameter("closeAll", "limit",
                            fi18n("If non-zero, will stop closing connections after limit is reached.  NOTE: It "
                                  "starts closing the most idle connections first."),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addParameter(
        "closeAll", "idleLongerThan",
        fi18n("A time duration in HH:MM:SS or ##{d,h,m,s} format.  Any connection that has been idle longer than the "
              "passed in duration is eligible to be closed.  Connections that have seen activity within the duration "
              "window will not be closed.  Examples: \"01:05:10\" (1 hour, 5 mins, 10 secs) or \"65m\" (65 minutes)"),
        MessageUsage::TypeString, MessageUsage::Optional);
    getUsage().addParameter("closeAll", "exceptMe",
                            fi18n("If true, will not close the connection that initiated the command."),
                            MessageUsage::TypeBool, MessageUsage::Optional);
    registerMessage(
        "netSpeed", ROLE_CONNECTIONS, fi18n("Network Speed Test"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onNetSpeed(request, response, std::move(channel));
        },
        4);
    getUsage().addParameter("netSpeed", "size", fi18n("The size of each message sent, default is 64k"),
                            MessageUsage::TypeSize, MessageUsage::Optional);
    getUsage().addValidation(
        "netSpeed", "size",
        std::make_shared<FunctionValidation>(
            [](std::string const& value) {
                std::uint64_t const bytes = ByteSize(value, "B");
                if (bytes < MIN_NET_SPEED_SIZE || bytes > MAX_NET_SPEED_SIZE)
                    ThrowException(ValidationError(fi18n("The size %1% is not between %2% and %3% bytes", value,
                                                         MIN_NET_SPEED_SIZE, MAX_NET_SPEED_SIZE),
                                                   "Network", 111),
                                   __PRETTY_FUNCTION__, __LINE__);
            },
            fi18n("A byte size from %1% to %2%", MIN_NET_SPEED_SIZE, MAX_NET_SPEED_SIZE), "byte"));
    getUsage().addParameter("netSpeed", "count", fi18n("The number of messages to send, default is 16k"),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addValidation("netSpeed", "count",
                             std::make_shared<UnsignedRangeValidation>(1, MAX_NET_SPEED_SIZE, false));
    registerMessage(
        "connCnt", ROLE_CONNECTIONS, fi18n("Returns the global counts for various network class instances"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onConnCnt(request, response, std::move(channel));
        },
        4);
}

void ConnectionsFolder::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    FolderNode::onBeforeTreeRemove(manager);
    _countSignal.disconnect_all_slots();
}

std::uint32_t ConnectionsFolder::closeAll(std::string const& type, std::uint32_t limit,
                                          boost::posix_time::time_duration const& idleLongerThan,
                                          std::string const& exceptName)
{
    {
        std::lock_guard const lock(_closedLock);
        for (std::size_t i = 0; i < _closedConnections.size();) {
            auto const node = _closedConnections[i].lock();
            if (!node) {
                _closedConnections.erase(_closedConnections.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            long const uses = node.use_count() - 1;
            OUTPUT_STRING(fi18n("ClientConnectionNode - %1% is not destroyed but should be!  Handle: %2%  use_count: %3%",
                                node->getName(), node->getHandle(), uses));
            Log::log(LogLevel::Warning, "ConnectionsFolder::closeAll",
                     fi18n("ClientConnectionNode - %1% is not destroyed but should be!  Handle: %2%  use_count %3%",
                           node->getName(), node->getHandle(), uses));
            ++i;
        }
    }

    std::vector<std::pair<std::shared_ptr<ClientConnectionNode>, boost::posix_time::ptime>> candidates;
    for (auto const& [name, child] : getChildren()) {
        auto const node = cast<ClientConnectionNode>(child);
        boost::posix_time::ptime last = CONNECTIONS_EPOCH_START;
        try {
            if (auto const time = node->getLastActivityTime(); !time.is_not_a_date_time())
                last = time;
        } catch (std::exception const&) {
        }
        candidates.emplace_back(node, last);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](auto const& a, auto const& b) { return a.second < b.second; });

    std::uint32_t closed = 0;
    auto const now = boost::posix_time::second_clock::universal_time();
    std::lock_guard const lock(_closedLock);
    for (auto const& [node, last] : candidates) {
        try {
            if (!exceptName.empty() && exceptName == node->getName())
                continue;
            bool eligible = true;
            if (!idleLongerThan.is_not_a_date_time())
                eligible = !last.is_special() && now - last > idleLongerThan;
            if (eligible && node->close(type)) {
                ++closed;
                _closedConnections.push_back(node);
            }
        } catch (std::exception const&) {
            continue;
        }
        if (limit != 0 && closed >= limit)
            break;
    }
    auto const same = [](std::weak_ptr<ClientConnectionNode> const& a, std::weak_ptr<ClientConnectionNode> const& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    _closedConnections.erase(std::unique(_closedConnections.begin(), _closedConnections.end(), same),
                             _closedConnections.end());
    return closed;
}

void ConnectionsFolder::onCloseAll(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    request.getMsgData(params);
    validateMessage("closeAll", params);
    std::string type;
    params.get("type", type);
    std::uint64_t limit = 0;
    readUnsigned(params, "limit", limit, 0xFFFFFFFFu);
    boost::posix_time::time_duration idle(boost::posix_time::not_a_date_time);
    if (params.exists("idleLongerThan") && !params.get("idleLongerThan", idle))
        ThrowException(ArgumentError(fi18n("The parameter \"%1%\" is not a time duration", "idleLongerThan"), "", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    bool exceptMe = false;
    params.get("exceptMe", exceptMe);
    std::string exceptName;
    if (exceptMe)
        if (auto const mine = connectionOf(channel))
            exceptName = mine->getName();

    std::uint32_t const closed = closeAll(type, static_cast<std::uint32_t>(limit), idle, exceptName);

    auto const security = channel ? channel->getSecurity() : nullptr;
    std::string const user = net::clientTextForLog(security ? security->getUsername() : std::string());
    AuditParams base;
    base.setLogUserHeader(user, connectionOf(channel) ? connectionOf(channel)->getName() : std::string(), 0);
    AuditParams record(base, AuditLogType::Connection, "close.connection", AuditOutcome::Success);
    record.add(AuditField::Parameters, fi18n("count=%1%", closed));
    Log::log("Engine", fi18n("%1% has closed %2% connections", user, closed), record);
    try {
        request.reply(response);
        response.setResponse(fi18n("%1% connections closed", closed), net::Flags::FLAG_STRING);
        ServerNode::sendResponse(channel, response);
    } catch (std::exception const&) {
    }
}

void ConnectionsFolder::onNetSpeed(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    request.reply(response);
    StringParams params;
    request.getMsgData(params);
    validateMessage("netSpeed", params);
    std::uint64_t count = 16384;
    readUnsigned(params, "count", count, MAX_NET_SPEED_SIZE);
    std::uint64_t size = 65536;
    if (std::string text; params.get("size", text))
        size = ByteSize(text, "B");
    if (!channel)
        return;
    response.setResponse(std::string(size, 'x'), net::Flags::FLAG_STRING);
    std::shared_ptr<ClientConnectionNode> const client = connectionOf(channel);
    net::ConnectionPtr const connection = client ? client->getConnection() : nullptr;
    // The flood never holds more than about NET_SPEED_IN_FLIGHT bytes in the transmit queue: a client
    // that reads slowly paces it instead of filling the service's memory.
    std::size_t const inFlight = std::max<std::size_t>(1, NET_SPEED_IN_FLIGHT / size);
    for (std::uint64_t i = 0; i < count; ++i) {
        bool const last = i + 1 == count;
        response.modifyFlags(last ? net::Flags::FLAG_COMPLETE : net::Flags::FLAG_PARTIAL,
                             last ? net::Flags::FLAG_PARTIAL : net::Flags::FLAG_COMPLETE);
        response.setRouteOffsetAtEnd();
        while (connection && connection->queuedFrames() >= inFlight && !channel->isOrphaned() && !client->isClosed())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (channel->isOrphaned() || (client && client->isClosed()))
            return;
        channel->sendResponse(response);
    }
}

void ConnectionsFolder::onConnCnt(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams counts;
    counts.add("zt::net::Connection", net::Connection::getConnectionCount());
    counts.add("zt::net::IoContext", net::IoContext::getContextCount());
    counts.add("zt::ChannelManager", 0u);
    counts.add("zt::ClientManager", 0u);
    _countSignal(counts);
    request.reply(response);
    response.setResponse(counts);
    ServerNode::sendResponse(channel, response);
}

} // namespace zt
