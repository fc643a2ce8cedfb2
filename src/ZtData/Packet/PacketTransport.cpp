#include "ZtData/Packet/PacketTransport.h"

#include "ZtData/Packet/PacketChecksum.h"
#include "ZtData/Packet/PacketParser.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

bool TransportChecksumValid(PacketData const& packet, PacketParser const* previous, uint8_t protocol,
                            bool& noAddresses)
{
    uint32_t source = 0;
    uint32_t destination = 0;
    noAddresses = previous == nullptr || !previous->getParseAddresses(source, destination);
    if (noAddresses)
        return false;
    uint32_t const size = packet.getPayloadSize();
    // Pseudo-header: addresses, protocol and length.
    uint32_t sum = size + protocol;
    sum += (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF);
    return ChecksumValid(ChecksumAdd(sum, packet.getPayload(), size));
}

} // namespace zt
