#include "ZtNetwork/NativeListener.h"

#include "ZtCore/Log.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/FolderNode.h"

namespace zt {

NativeListener::NativeListener(FolderNodePtr connections, net::IoContextPtr context,
                               std::shared_ptr<WorkerThreadPool> pool, std::string const& address, std::uint16_t port)
    : _connections(std::move(connections)), _context(std::move(context)), _pool(std::move(pool)),
      _acceptor(_context->getContext())
{
    boost::asio::ip::tcp::endpoint const endpoint(boost::asio::ip::make_address(address), port);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen();
    _port = _acceptor.local_endpoint().port();
}

NativeListener::NativeListener(FolderNodePtr connections, net::IoContextPtr context,
                               std::shared_ptr<WorkerThreadPool> pool, std::string const& address, std::uint16_t port,
                               net::Connection::SslContextPtr sslContext,
                               std::shared_ptr<AtomicTrustPeerList const> trustedPeers)
    : NativeListener(std::move(connections), std::move(context), std::move(pool), address, port)
{
    _sslContext = std::move(sslContext);
    _trustedPeers = std::move(trustedPeers);
}

NativeListener::~NativeListener()
{
    stop();
}

void NativeListener::start()
{
    accept();
}

void NativeListener::stop()
{
    if (_stopped.exchange(true))
        return;
    boost::system::error_code ignored;
    _acceptor.close(ignored);
}

void NativeListener::accept()
{
    auto const node = std::make_shared<ClientConnectionNode>(_context, _pool, _sslContext,
                                                             _trustedPeers ? _trustedPeers->get() : nullptr);
    auto const socket = node->getConnection()->getSocket();
    _acceptor.async_accept(*socket, [self = shared_from_this(), node](boost::system::error_code const& error) {
        if (self->_stopped)
            return;
        if (!error)
            node->start(self->_connections);
        self->accept();
    });
}

} // namespace zt
