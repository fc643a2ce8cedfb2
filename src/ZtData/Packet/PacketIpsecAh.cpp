#include "ZtData/Packet/PacketIpsecAh.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency IPSEC_AH_DEPENDENCIES[] = {{"ip", 51}, {"ipv6", 51}};

} // namespace

PacketIpsecAh::PacketIpsecAh(LanguagePtr language, std::uint32_t options)
    : PacketParser(std::move(language), options)
{
}

bool PacketIpsecAh::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(IPSEC_AH_DEPENDENCIES, index, parent, protocol);
}

bool PacketIpsecAh::parse(PacketData& packet, TokenValues&, PacketParseOutput& output, std::vector<PacketOffset>*,
                          PacketParser const*)
{
    PacketHeaderView<12> const header(packet);
    if (!header) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    _next = header.byte<0>();
    output.key.setTransport(header.byte<0>());
    // The length field counts 32-bit words minus 2.
    std::uint32_t const length = (std::uint32_t(header.byte<1>()) + 2) * 4;
    if (packet.getPayloadSize() < length) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    packet.increasePayload(static_cast<std::uint16_t>(length));
    return true;
}

} // namespace zt
