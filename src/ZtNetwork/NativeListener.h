#pragma once

// The native protocol's listening port in its least form: every accepted socket becomes a client
// connection node under "/connections", whose requests run on the request pool. A TLS listener gives
// each connection the TLS context and the trusted peer list in force when it was accepted.

#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/ServerNode.h"
#include "ZtNetwork/TrustPeerList.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class WorkerThreadPool;

class NativeListener : public std::enable_shared_from_this<NativeListener> {
public:
    // Listens on the address and port (0: any free port).
    NativeListener(FolderNodePtr connections, net::IoContextPtr context, std::shared_ptr<WorkerThreadPool> pool,
                   std::string const& address, std::uint16_t port);
    // A TLS listener.
    NativeListener(FolderNodePtr connections, net::IoContextPtr context, std::shared_ptr<WorkerThreadPool> pool,
                   std::string const& address, std::uint16_t port, net::Connection::SslContextPtr sslContext,
                   std::shared_ptr<AtomicTrustPeerList const> trustedPeers);
    ~NativeListener();

    void start();
    // Stops accepting; the connections already accepted go on.
    void stop();
    std::uint16_t port() const { return _port; }

private:
    void accept();

    FolderNodePtr _connections;
    net::IoContextPtr _context;
    std::shared_ptr<WorkerThreadPool> _pool;
    net::Connection::SslContextPtr _sslContext;
    std::shared_ptr<AtomicTrustPeerList const> _trustedPeers;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    std::atomic<bool> _stopped{false};
};

} // namespace zt
