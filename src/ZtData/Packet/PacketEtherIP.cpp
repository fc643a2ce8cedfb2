#include "ZtData/Packet/PacketEtherIP.h"

#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency ETHER_IP_DEPENDENCIES[] = {{"ip", 97}, {"ipv6", 97}};

} // namespace

PacketEtherIP::PacketEtherIP(LanguagePtr language, std::uint32_t options)
    : PacketParser(std::move(language), options)
{
}

bool PacketEtherIP::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(ETHER_IP_DEPENDENCIES, index, parent, protocol);
}

bool PacketEtherIP::parse(PacketData& packet, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*,
                          PacketParser const*)
{
    // Version and reserved bits are not checked.
    if (packet.getPayloadSize() < 2) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    packet.increasePayload(2);
    return true;
}

} // namespace zt
