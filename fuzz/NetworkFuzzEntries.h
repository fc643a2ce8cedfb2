#pragma once

// Entry function of the native frame fuzz target: bytes from a client read as a stream of frames
// (header, CRC trailer, decompression, message records), every delivered message rendered as text
// and read through the getters of its data type, then written again and read back unchanged. Shared
// with the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Values/Field.h"

#include <list>
#include <string>
#include <vector>

namespace zt::fuzz {

namespace detail {

// The getters of the message's own data type; each ends in a value or a system exception.
inline void readTyped(net::Message const& message)
{
    using net::Flags;
    net::MsgName name;
    StringParams params;
    std::string text;
    try {
        message.getMsg(name);
        (void)message.getMsgData();
        (void)message.getErrorString();
        switch (message.getDataType()) {
        case Flags::FLAG_PARAMS:
            message.isResponse() ? message.getResponse(params) : message.getMsg(name, params);
            break;
        case Flags::FLAG_PARAM_LIST: {
            std::list<StringParams> lists;
            message.isResponse() ? message.getResponse(lists) : message.getMsg(name, lists);
            break;
        }
        case Flags::FLAG_STRING:
        case Flags::FLAG_BINARY:
            message.isResponse() ? message.getResponse(text) : message.getMsg(name, text);
            break;
        case Flags::FLAG_NODE_INFO: {
            net::NodeInfo info;
            message.getResponse(info);
            break;
        }
        case Flags::FLAG_NODE_LIST: {
            std::list<net::NodeInfo> nodes;
            message.getResponse(nodes);
            break;
        }
        case Flags::FLAG_QUERY_RESULTS: {
            std::uint64_t first = 0, second = 0;
            std::vector<Field> fields;
            message.getResponse(first, second, fields, params);
            break;
        }
        case Flags::FLAG_PARAMS_BINARY:
            message.isResponse() ? message.getResponse(params, text) : message.getMsg(name, params, text);
            break;
        case Flags::FLAG_STREAM: {
            std::uint64_t sequence = 0;
            message.getMsgData(sequence, text);
            break;
        }
        case Flags::FLAG_MSGPACK: {
            MsgPack value;
            message.isResponse() ? message.getResponse(value) : message.getMsg(name, value);
            break;
        }
        default:
            break;
        }
        message.throwIfError();
    } catch (Exception const&) {
    }
}

} // namespace detail

// The selector's low bits lower the codec's limits (as before login), so refusals are reached too,
// and choose the text length limit.
inline void fuzzNativeFrames(std::string const& bytes)
{
    Selected const input = select(bytes);
    net::FrameCodec codec;
    if (input.selector & 0x01) {
        codec.setMaxBodySize(4096);
        codec.setMaxInflatedSize(16384);
    }
    unsigned long const textLimit = (input.selector & 0x02) ? 0 : 256;
    std::vector<net::Message> messages;
    std::string_view rest = input.data;
    while (!rest.empty()) {
        std::size_t count = 0;
        std::size_t used = 0;
        try {
            used = codec.decodeFrame(rest, messages, count);
        } catch (Exception const&) {
            return;
        } catch (...) {
            finding("decoding a frame threw " + currentExceptionText());
        }
        if (used == 0)
            return;
        rest.remove_prefix(used);
        for (std::size_t i = 0; i < count; ++i) {
            net::Message const& message = messages[i];
            try {
                (void)message.toString(true, textLimit);
                (void)message.toString(false, 0);
            } catch (...) {
                finding("the text form threw " + currentExceptionText());
            }
            try {
                detail::readTyped(message);
            } catch (...) {
                finding("a getter threw " + currentExceptionText());
            }
        }
        // What was read writes back to the same records.
        if (count > 0 && count <= net::FrameCodec::MAX_MESSAGES_PER_FRAME) {
            bool routed = true;
            for (std::size_t i = 0; i < count; ++i)
                routed = routed && !messages[i].getRoute().empty();
            if (!routed)
                continue;
            std::string const again = codec.encodeFrame(messages.data(), count);
            std::vector<net::Message> back;
            std::size_t backCount = 0;
            try {
                codec.decodeFrame(again, back, backCount);
            } catch (...) {
                finding("a frame written from decoded messages does not decode: " + currentExceptionText());
            }
            for (std::size_t i = 0; i < count; ++i)
                if (back[i].getBuffer() != messages[i].getBuffer() || back[i].getFlags() != messages[i].getFlags())
                    finding("a message changed through writing and reading");
        }
    }
}

} // namespace zt::fuzz
