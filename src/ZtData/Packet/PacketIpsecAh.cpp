#include "ZtData/Packet/PacketIpsecAh.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"ip", 51}, {"ipv6", 51}};

} // namespace

PacketIpsecAh::PacketIpsecAh(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketIpsecAh::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketIpsecAh::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
