#pragma once

// The native protocol's listening port in its least form: every accepted socket becomes a client
// connection node under "/connections", whose requests run on the request pool.

#include "ZtNetwork/IoContext.h"
#include "ZtNetwork/ServerNode.h"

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
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    std::atomic<bool> _stopped{false};
};

} // namespace zt
