#pragma once

// A channel that keeps every response handed to it, and a node to bind messages on, both without a
// tree or a connection behind them.

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"

#include <memory>
#include <mutex>
#include <vector>

namespace zt::test {

class RecordingChannel : public ChannelNode {
public:
    RecordingChannel() : ChannelNode("chan", "Channel") { setHandleAndPath(30, "/connections/1/sessions/2/channels/30"); }

    bool sendResponse(net::Message& response) override
    {
        std::lock_guard lock(_mutex);
        _responses.push_back(response);
        return true;
    }

    std::vector<net::Message> responses() const
    {
        std::lock_guard lock(_mutex);
        return _responses;
    }

private:
    mutable std::mutex _mutex;
    std::vector<net::Message> _responses;
};

class TestNode : public ServerNode {
public:
    static constexpr std::uint32_t HANDLE = 40;

    TestNode() : ServerNode("test", "Test", 0x1100000000000ull) { setHandleAndPath(HANDLE, "/test"); }
    std::string getTypeString() const override { return "test"; }
};

// A request for the test node along the route client, channel, node, at the node.
inline net::Message requestTo(net::MsgName const& name, StringParams const& params)
{
    net::Message request;
    request.setRoute({1, 30, TestNode::HANDLE});
    request.setRouteOffset(2);
    request.setMsg(name, params);
    return request;
}

} // namespace zt::test
