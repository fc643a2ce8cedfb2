#pragma once

// A stand-in for the connection, session and channel nodes: it accepts native connections on
// loopback and gives each one channel node, which checks the caller's roles and delivers every
// request to the node named by the last handle of its route. Tests and benchmarks drive the tree
// through it.

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/Connection.h"
#include "ZtNetwork/IoContext.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zt {

class SecurityContext;

// The channel of one accepted connection.
class ConnectionChannel : public ChannelNode {
public:
    ConnectionChannel(net::ConnectionPtr connection, std::shared_ptr<SecurityContext const> security);

    bool sendResponse(net::Message& response) override;
    bool sendNotification(net::Message& notification) override;
    std::shared_ptr<SecurityContext const> getSecurity() const override { return _security; }
    net::ConnectionPtr const& getConnection() const { return _connection; }
    // Keeps the read loop's handler as long as the channel lives.
    void keep(std::shared_ptr<void> held) { _held = std::move(held); }

    // Answers every request of one frame; false once the connection is to end.
    bool handle(boost::system::error_code const& error, net::Connection::MessageIterator first,
                net::Connection::MessageIterator last);

private:
    void answerError(net::Message const& request, std::uint16_t code, std::string const& text);

    net::ConnectionPtr _connection;
    std::shared_ptr<SecurityContext const> _security;
    std::shared_ptr<void> _held;
};

class TestAcceptor : public std::enable_shared_from_this<TestAcceptor> {
public:
    struct Settings {
        std::uint32_t compression = 0;
        std::uint32_t crc = 0;
        // Bounds on received frames; no client of the acceptor ever logs in, so the low ones apply.
        std::uint32_t maxBody = 16u << 20;
        std::uint32_t maxInflated = 16u << 20;
        std::shared_ptr<SecurityContext const> security;
    };

    // Listens on 127.0.0.1 at a free port; channels go under a hidden folder of the root.
    TestAcceptor(ServerManagerPtr root, net::IoContextPtr context, Settings settings);
    ~TestAcceptor();

    void start();
    void stop();
    std::uint16_t port() const { return _port; }
    FolderNodePtr const& channels() const { return _channels; }

private:
    void accept();
    void serve(net::ConnectionPtr const& connection);

    ServerManagerPtr _root;
    net::IoContextPtr _context;
    Settings _settings;
    FolderNodePtr _channels;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::uint16_t _port = 0;
    std::atomic<bool> _stopped{false};
};

} // namespace zt
