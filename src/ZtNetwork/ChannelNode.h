#pragma once

// A client's channel: the node through which requests reach their targets and responses go back
// along the route. Connections and sessions implement the transport behind it.

#include "ZtNetwork/ServerNode.h"

namespace zt {

class ChannelNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0x8800000000000ull;

    ChannelNode(std::string name, std::string display) : ServerNode(std::move(name), std::move(display), TYPE) {}
    ~ChannelNode() override;

    std::string getTypeString() const override { return "channel"; }

    using ServerNode::sendResponse;
    // Carries the response back towards the client; false when it could not be sent.
    virtual bool sendResponse(net::Message& response) = 0;
};

} // namespace zt
