#pragma once

// Request frames as a client sends them, decoded under the service's body limits.

#include "ZtCore/Exception.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"

#include <string_view>
#include <vector>

namespace zt::fuzz {

// Calls `each` for every request (not response) in the bytes, up to the first frame that does not
// decode.
template <class Each>
void forEachFuzzRequest(std::string_view bytes, Each&& each)
{
    net::FrameCodec codec;
    codec.setMaxBodySize(1 << 16);
    codec.setMaxInflatedSize(1 << 18);
    std::vector<net::Message> messages;
    while (!bytes.empty()) {
        std::size_t count = 0;
        std::size_t used = 0;
        try {
            used = codec.decodeFrame(bytes, messages, count);
        } catch (Exception const&) {
            return;
        }
        if (used == 0)
            return;
        bytes.remove_prefix(used);
        for (std::size_t i = 0; i < count; ++i) {
            if (!messages[i].isResponse())
                each(messages[i]);
        }
    }
}

} // namespace zt::fuzz
