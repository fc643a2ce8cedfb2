#pragma once

// A channel that lives in a tree (so it has a handle monitors can key on), keeps every response and
// notification handed to it, and may carry a caller's rights.

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"

#include <functional>
#include <mutex>
#include <vector>

namespace zt::test {

class TreeChannel : public ChannelNode {
public:
    explicit TreeChannel(SecurityContextPtr security = nullptr)
        : ChannelNode("", "Channel"), _security(std::move(security))
    {
    }

    bool sendResponse(net::Message& response) override
    {
        if (onSend)
            onSend();
        std::lock_guard lock(_mutex);
        _messages.push_back(response);
        return true;
    }
    SecurityContextPtr getSecurity() const override { return _security; }

    std::vector<net::Message> messages() const
    {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _messages.clear();
    }
    // Paths of the notifications received, in order.
    std::vector<std::string> notifiedPaths() const
    {
        std::vector<std::string> paths;
        for (auto const& message : messages()) {
            if (!message.isMonitor() || message.getDataType() != net::Flags::FLAG_NODE_INFO)
                continue;
            net::NodeInfo record;
            message.getResponse(record);
            paths.push_back(record.path);
        }
        return paths;
    }

    // Runs before each send (a test looks at the locks held then).
    std::function<void()> onSend;

private:
    SecurityContextPtr _security;
    mutable std::mutex _mutex;
    std::vector<net::Message> _messages;
};

// A request for `target` as a client sends it: the route ends at the target.
inline net::Message requestFor(ServerNode const& target, net::MsgName const& name, StringParams const& params = {})
{
    net::Message request;
    request.setRoute({7, target.getHandle()});
    request.setRouteOffset(1);
    if (params.empty())
        request.setMsg(name);
    else
        request.setMsg(name, params);
    return request;
}

} // namespace zt::test
