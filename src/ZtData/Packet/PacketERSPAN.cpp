#include "ZtData/Packet/PacketERSPAN.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"gre", 0x88be}, {"gre", 0x22eb}};

} // namespace

PacketERSPAN::PacketERSPAN(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketERSPAN::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketERSPAN::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
