#include "ZtData/Packet/PacketEtherIP.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"ip", 97}, {"ipv6", 97}};

} // namespace

PacketEtherIP::PacketEtherIP(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketEtherIP::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketEtherIP::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
