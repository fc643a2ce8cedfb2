#pragma once

// A setting's "set" as a client sends it through a channel: the key's validation runs.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/support/TreeChannel.h"

#include <string>

namespace zt::test {

/// The reply the channel received (an empty message when none came).
inline net::Message sendSet(TreeChannel& channel, ConfigNodePtr const& node, std::string const& value)
{
    StringParams params;
    params.add("value", value);
    channel.clear();
    net::Message response;
    channel.deliver(node, requestFor(*node, "set", params), response);
    auto const messages = channel.messages();
    return messages.empty() ? net::Message() : messages.back();
}

} // namespace zt::test
