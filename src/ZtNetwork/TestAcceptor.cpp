#include "ZtNetwork/TestAcceptor.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

// ---- the channel

ConnectionChannel::ConnectionChannel(net::ConnectionPtr connection, std::shared_ptr<SecurityContext const> security)
    : ChannelNode("", "Channel"), _connection(std::move(connection)), _security(std::move(security))
{
}

bool ConnectionChannel::sendResponse(net::Message& response)
{
    try {
        _connection->asyncWrite(response, {});
        return true;
    } catch (std::exception const& e) {
        Log::log("Network", e);
        return false;
    }
}

bool ConnectionChannel::sendNotification(net::Message& notification)
{
    if (_connection->tryAsyncWrite(notification, {}))
        return true;
    countDropped();
    return false;
}

void ConnectionChannel::answerError(net::Message const& request, std::uint16_t code, std::string const& text)
{
    net::Message response;
    request.reply(response);
    if (response.getRoute().empty())
        response.setRoute({getHandle()});
    response.setError(code, text);
    sendResponse(response);
}

bool ConnectionChannel::handle(boost::system::error_code const& error, net::Connection::MessageIterator first,
                               net::Connection::MessageIterator last)
{
    if (error) {
        _connection->closeSafe();
        remove(std::nothrow);
        return false;
    }
    ServerManagerPtr const root = getRoot(false);
    if (!root)
        return false;
    for (auto it = first; it != last; ++it) {
        net::Message const& request = *it;
        auto const& route = request.getRoute();
        if (route.empty()) {
            answerError(request, 102, fi18n("Message target is not equal to channel's target"));
            continue;
        }
        request.setRouteOffset(static_cast<std::uint8_t>(std::min<std::size_t>(route.size() - 1, 255)));
        ServerNodePtr target;
        try {
            if (route.size() <= 256)
                target = root->getNode(route.back(), false);
        } catch (...) {
        }
        if (!target) {
            answerError(request, 101,
                        fi18n("The target node (%1%) for channel (%2%) does not exist", route.back(), getHandle()));
            continue;
        }
        net::Message response;
        deliver(target, request, response);
    }
    return true;
}

// ---- the acceptor

TestAcceptor::TestAcceptor(ServerManagerPtr root, net::IoContextPtr context, Settings settings)
    : _root(std::move(root)), _context(std::move(context)), _settings(std::move(settings)),
      _acceptor(_context->getContext())
{
    boost::asio::ip::tcp::endpoint const endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
    _channels = _root->addChild<FolderNode>(std::make_shared<FolderNode>(
        "channels-" + std::to_string(_port), "", FolderNode::TYPE | ServerNode::TYPE_HIDDEN));
}

TestAcceptor::~TestAcceptor()
{
    stop();
}

void TestAcceptor::start()
{
    accept();
}

void TestAcceptor::stop()
{
    if (_stopped.exchange(true))
        return;
    boost::system::error_code ignored;
    _acceptor.close(ignored);
    for (auto const& [name, child] : _channels->getChildren())
        if (auto const channel = std::dynamic_pointer_cast<ConnectionChannel>(child))
            channel->getConnection()->closeSafe();
    _channels->removeAllChildren();
    _root->removeChild(_channels, std::nothrow);
}

void TestAcceptor::accept()
{
    net::ConnectionPtr const connection = net::Connection::create(_context);
    _acceptor.async_accept(*connection->getSocket(),
                           [self = shared_from_this(), connection](boost::system::error_code const& error) {
                               if (self->_stopped)
                                   return;
                               if (!error) {
                                   try {
                                       connection->setNameFromRemote();
                                       connection->setNoDelay(true);
                                       self->serve(connection);
                                   } catch (std::exception const& e) {
                                       Log::log("Network", e);
                                   }
                               }
                               self->accept();
                           });
}

void TestAcceptor::serve(net::ConnectionPtr const& connection)
{
    connection->setCompression(_settings.compression);
    connection->setCrc(_settings.crc);
    connection->setMaxBodySize(_settings.maxBody);
    connection->setMaxInflatedSize(_settings.maxInflated);
    auto const channel = _channels->addChild<ConnectionChannel>(
        std::make_shared<ConnectionChannel>(connection, _settings.security));
    // The read loop re-arms itself; it holds the channel weakly so that closing ends it.
    auto handler = std::make_shared<net::Connection::MessageHandler>();
    *handler = [weak = std::weak_ptr<ConnectionChannel>(channel),
                loop = std::weak_ptr<net::Connection::MessageHandler>(handler)](
                   boost::system::error_code const& error, net::Connection::MessageIterator first,
                   net::Connection::MessageIterator last) -> std::pair<bool, bool> {
        auto const channel = weak.lock();
        auto const next = loop.lock();
        if (!channel || !next)
            return {false, false};
        if (!channel->handle(error, first, last))
            return {false, false};
        channel->getConnection()->asyncRead(*next);
        return {true, false};
    };
    channel->keep(handler);
    connection->asyncRead(*handler);
}

} // namespace zt
