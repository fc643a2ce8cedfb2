#include "ZtNetwork/NativeListener.h"

#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/FolderNode.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>

namespace zt {

namespace {

void keepSocketFromChildren(int fd)
{
    int const flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

} // namespace

NativeListener::NativeListener(FolderNodePtr connections, net::IoContextPtr context,
                               std::shared_ptr<WorkerThreadPool> pool, std::string const& address, std::uint16_t port)
    : _connections(std::move(connections)), _context(std::move(context)), _pool(std::move(pool)),
      _acceptor(_context->getContext()), _retry(_context->getContext())
{
    boost::asio::ip::tcp::endpoint const endpoint(boost::asio::ip::make_address(address), port);
    _acceptor.open(endpoint.protocol());
    keepSocketFromChildren(_acceptor.native_handle());
    if (endpoint.address().is_v6())
        _acceptor.set_option(boost::asio::ip::v6_only(true));
    _acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(128);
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

boost::asio::ip::tcp::endpoint NativeListener::localEndpoint() const
{
    boost::system::error_code ignored;
    std::lock_guard<std::mutex> const lock(_acceptorMutex);
    return _acceptor.local_endpoint(ignored);
}

void NativeListener::start()
{
    // The accept chain runs on the context, so its state is never touched by two threads.
    boost::asio::post(_context->getContext(), [self = shared_from_this()] { self->accept(); });
}

void NativeListener::stop()
{
    if (_stopped.exchange(true))
        return;
    boost::system::error_code ignored;
    std::lock_guard<std::mutex> const lock(_acceptorMutex);
    _acceptor.close(ignored);
    _retry.cancel();
}

void NativeListener::accept()
{
    if (_stopped)
        return;
    try {
        auto const node = std::make_shared<ClientConnectionNode>(_context, _pool, _sslContext,
                                                                 _trustedPeers ? _trustedPeers->get() : nullptr);
        auto const socket = node->getConnection()->getSocket();
        std::lock_guard<std::mutex> const lock(_acceptorMutex);
        // A stop that came in meanwhile closed the acceptor: no accept on it.
        if (_stopped)
            return;
        _acceptor.async_accept(*socket, [self = shared_from_this(), node](boost::system::error_code const& error) {
            self->onAccepted(error, node);
        });
    } catch (std::exception const& e) {
        // The next connection's node could not be made (no descriptors left, say): try again later.
        ++_acceptErrors;
        if (!_errorLogged) {
            Log::log(LogLevel::Failure, "Engine", std::string("Connection accept error: ") + e.what());
            _errorLogged = true;
        }
        acceptLater();
    }
}

void NativeListener::onAccepted(boost::system::error_code const& error, std::shared_ptr<ClientConnectionNode> const& node)
{
    if (_stopped)
        return;
    if (error == boost::asio::error::connection_aborted) {
        accept();
        return;
    }
    if (error) {
        ++_acceptErrors;
        if (!_errorLogged) {
            Log::log(LogLevel::Failure, "Engine", "Connection accept error: " + error.message());
            _errorLogged = true;
        }
        acceptLater();
        return;
    }
    try {
        keepSocketFromChildren(node->getConnection()->getSocket()->native_handle());
        if (_gate && !_gate()) {
            // Not serving now: the connection is dropped and accepting resumes after a pause.
            node->close("");
            acceptLater();
            return;
        }
        _errorLogged = false;
        _backoff = MIN_ACCEPT_BACKOFF;
        accept();
        if (_setup)
            _setup(*node);
        node->start(_connections);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, "Engine", std::string("Connection accept exception: ") + e.what());
        if (!_stopped)
            acceptLater();
    } catch (...) {
        Log::log(LogLevel::Failure, "Engine", "Connection accept unknown exception");
        if (!_stopped)
            acceptLater();
    }
}

void NativeListener::acceptLater()
{
    std::lock_guard<std::mutex> const lock(_acceptorMutex);
    if (_stopped)
        return;
    _retry.expires_after(_backoff);
    _backoff = std::min(_backoff * 2, MAX_ACCEPT_BACKOFF);
    _retry.async_wait([self = shared_from_this()](boost::system::error_code const& error) {
        if (!error)
            self->accept();
    });
}

} // namespace zt
