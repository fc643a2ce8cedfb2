#include "ZtData/Packet/PacketGRE.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"ip", 47}, {"ipv6", 47}};

} // namespace

PacketGRE::PacketGRE(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketGRE::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketGRE::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
