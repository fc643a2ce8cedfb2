#pragma once

// One listening socket of the native protocol: every accepted socket becomes a client connection
// node under "/connections", whose requests run on the request pool. A TLS listener gives each
// connection the TLS context and the trusted peer list in force when it was accepted.
//
// The next accept is armed before an accepted connection is started. An accept error other than a
// connection aborted by its peer (no descriptors left, say) is logged once and the accept is armed
// again after a back-off, so a passing shortage never ends accepting for good.

#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/ServerNode.h"
#include "ZtNetwork/TrustPeerList.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zt {

class ClientConnectionNode;
class WorkerThreadPool;

class NativeListener : public std::enable_shared_from_this<NativeListener> {
public:
    // Whether an accepted connection may be served now; one that may not is closed.
    using AcceptGate = std::function<bool()>;
    // Prepares an accepted connection before it starts (compression settings, say).
    using ConnectionSetup = std::function<void(ClientConnectionNode&)>;
    static constexpr std::chrono::milliseconds MIN_ACCEPT_BACKOFF{50};
    static constexpr std::chrono::milliseconds MAX_ACCEPT_BACKOFF{2000};

    // Listens on the address and port (0: any free port); an IPv6 address listens on IPv6 only,
    // so that the IPv4 and the IPv6 socket of one port can both be bound. Throws when the socket
    // cannot be opened, bound or put into the listening state.
    NativeListener(FolderNodePtr connections, net::IoContextPtr context, std::shared_ptr<WorkerThreadPool> pool,
                   std::string const& address, std::uint16_t port);
    // A TLS listener.
    NativeListener(FolderNodePtr connections, net::IoContextPtr context, std::shared_ptr<WorkerThreadPool> pool,
                   std::string const& address, std::uint16_t port, net::Connection::SslContextPtr sslContext,
                   std::shared_ptr<AtomicTrustPeerList const> trustedPeers);
    ~NativeListener();

    void setAcceptGate(AcceptGate gate) { _gate = std::move(gate); }
    void setConnectionSetup(ConnectionSetup setup) { _setup = std::move(setup); }
    void start();
    // Stops accepting; the connections already accepted go on.
    void stop();
    std::uint16_t port() const { return _port; }
    bool isSsl() const { return _sslContext != nullptr; }
    boost::asio::ip::tcp::endpoint localEndpoint() const;
    // Accept errors seen, aborted connections not counted.
    std::uint64_t acceptErrors() const { return _acceptErrors; }

private:
    void accept();
    void onAccepted(boost::system::error_code const& error, std::shared_ptr<ClientConnectionNode> const& node);
    void acceptLater();

    FolderNodePtr _connections;
    net::IoContextPtr _context;
    std::shared_ptr<WorkerThreadPool> _pool;
    net::Connection::SslContextPtr _sslContext;
    std::shared_ptr<AtomicTrustPeerList const> _trustedPeers;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    boost::asio::steady_timer _retry;
    AcceptGate _gate;
    ConnectionSetup _setup;
    std::chrono::milliseconds _backoff{MIN_ACCEPT_BACKOFF};
    // Set while a run of failing accepts has been logged; cleared by the next success.
    bool _errorLogged = false;
    std::atomic<std::uint64_t> _acceptErrors{0};
    std::atomic<bool> _stopped{false};
    // Several threads run the context: the acceptor and the retry timer are used under this
    // mutex, so that a stop posted from one thread never closes them under an accept on another.
    mutable std::mutex _acceptorMutex;
};

} // namespace zt
