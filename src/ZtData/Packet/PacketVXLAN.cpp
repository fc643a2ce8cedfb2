#include "ZtData/Packet/PacketVXLAN.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency VXLAN_DEPENDENCIES[] = {{"udp", PacketVXLAN::UDP_PORT}};

constexpr uint8_t FLAG_VALID_VNI = 0x08;

} // namespace

PacketVXLAN::PacketVXLAN(LanguagePtr language, uint32_t options, PacketParser* ethernet)
    : PacketParser(std::move(language), options), _ethernet(ethernet)
{
}

bool PacketVXLAN::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(VXLAN_DEPENDENCIES, index, parent, protocol);
}

bool PacketVXLAN::parse(PacketData& packet, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>* offsets,
                        PacketParser const*)
{
    // Port 4789 alone does not make a datagram VXLAN: anything else ends the walk without a flag.
    PacketHeaderView<8> const header(packet);
    if (!header || header.byte<0>() != FLAG_VALID_VNI)
        return false;
    addOffset(offsets, "vxlan", packet, 4, 3);
    packet.increasePayload(8);
    return true;
}

} // namespace zt
