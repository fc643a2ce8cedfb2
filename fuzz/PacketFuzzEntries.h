#pragma once

// Entry function of the fuzz target over captured frames: the packet decoder. The selector byte is
// the frame's medium (its low bit beyond 15 picks strict decoding); the rest is the frame. A decode
// must keep the payload inside the data, never throw, and give the same result twice.

#include "FuzzFinding.h"

#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Packet/PacketParser.h"
#include "ZtData/Records/PacketData.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zt::fuzz {

inline void fuzzPacketDecode(std::string const& input)
{
    static PacketDecoder lenient(PacketParser::OPTION_LENIENT);
    static PacketDecoder strict(0);
    Selected const in = select(input);
    // Media above 15 come from stored packets too: half of them reach the decoder as they are.
    uint8_t const medium = in.selector & 0x80 ? in.selector : (in.selector & 0x0F);
    PacketDecoder& decoder = (in.selector & 0x40) ? strict : lenient;

    PacketData packet;
    packet.setData(reinterpret_cast<uint8_t const*>(in.data.data()), in.data.size(), true);
    packet.setMedium(medium);
    PacketParseOutput output;
    std::vector<PacketOffset> offsets;
    decoder.parse(&packet, &output, &offsets);

    if (packet.getPayloadPos() + packet.getPayloadSize() > packet.getDataSize())
        finding("the payload runs past the data");
    for (auto const& offset : offsets)
        if (offset.offset + offset.length > packet.getDataSize())
            finding("offset " + offset.name + " runs past the data");
    if (packet.getFlags() == 0)
        finding("a decoded frame without flags");

    uint16_t const flags = packet.getFlags();
    // A collector's log event gives its capture second to the stream key and takes the time of
    // arrival, so a second decode keys it by that time instead.
    bool const logEvent = (output.flags & PacketParseOutput::FLAG_LOG) != 0;
    uint16_t const pos = packet.getPayloadPos();
    uint16_t const size = packet.getPayloadSize();
    StreamKey const key = output.key;
    packet.setFlags(0);
    output.clear();
    decoder.parse(&packet, &output, nullptr);
    bool const sameKey = output.key.getSize() == key.getSize() &&
                         std::memcmp(output.key.getKey(), key.getKey(), key.getSize()) == 0;
    if (packet.getFlags() != flags || packet.getPayloadPos() != pos || packet.getPayloadSize() != size ||
        (!sameKey && !logEvent))
        finding("a second decode differs");
}

} // namespace zt::fuzz
