#pragma once

// Reads one framed reply from a native-protocol peer: what the network benchmarks share.

#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"

#include <boost/asio/read.hpp>

#include <string>
#include <vector>

namespace zt::bench {

template <class Stream>
net::Message readNativeMessage(Stream& stream, net::FrameCodec& codec)
{
    unsigned char bytes[net::MessageHeader::SIZE];
    boost::asio::read(stream, boost::asio::buffer(bytes));
    net::MessageHeader header = codec.readHeader(bytes);
    std::string body(header.bodyLength, '\0');
    boost::asio::read(stream, boost::asio::buffer(body));
    codec.process(header, body);
    std::vector<net::Message> messages;
    codec.decode(header, body, messages);
    return messages.front();
}

} // namespace zt::bench
