#pragma once

// What TCP and UDP share: the checksum over the IPv4 pseudo-header.

#include <cstdint>

namespace zt {

class PacketData;
class PacketParser;

// Strict decoding's check of a segment or datagram at the payload position (to the end the IP layer
// set). False when the layer below has no 32-bit addresses (IPv6, AH) or the sum does not verify;
// `noAddresses` tells the two apart.
bool TransportChecksumValid(PacketData const& packet, PacketParser const* previous, uint8_t protocol,
                            bool& noAddresses);

} // namespace zt
