#pragma once

// "/connections": one node per connected client. "closeAll" closes connections by kind, idleness
// and count, most idle first; "connCnt" reports the live instances of the network classes.

#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

class ClientConnectionNode;

// A new connection refused because the folder is full (code 110).
class TooManyConnectionsError : public Exception {
public:
    TooManyConnectionsError(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

class ConnectionsFolder : public FolderNode {
public:
    static constexpr char const* NAME = "connections";
    static constexpr char const* ROLE_CONNECTIONS = "connections.manage";
    // Above this many connections a new one first closes idle ones; above the second it is refused.
    static constexpr std::size_t CLOSE_IDLE_ABOVE = 500;
    static constexpr std::size_t REFUSE_ABOVE = 1000;
    // Bounds of "netSpeed", and the bytes its flood may have queued at once.
    static constexpr std::uint64_t MIN_NET_SPEED_SIZE = 1024;
    static constexpr std::uint64_t MAX_NET_SPEED_SIZE = 0x20000000;
    static constexpr std::uint64_t NET_SPEED_IN_FLIGHT = 0x4000000;

    using CountSignal = boost::signals2::signal<void(StringParams&)>;

    ConnectionsFolder();

    // Closes connections of the type ("" every type) idle longer than the duration (not-a-date-time:
    // any), most idle first, at most `limit` (0: no limit), sparing the named one; the number closed.
    std::uint32_t closeAll(std::string const& type, std::uint32_t limit,
                           boost::posix_time::time_duration const& idleLongerThan, std::string const& exceptName);
    CountSignal& countSignal() { return _countSignal; }

    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;

private:
    void onCloseAll(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onNetSpeed(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onConnCnt(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    CountSignal _countSignal;
    std::mutex _closedLock;
    std::vector<std::weak_ptr<ClientConnectionNode>> _closedConnections;
};

} // namespace zt
