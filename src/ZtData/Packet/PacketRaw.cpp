#include "ZtData/Packet/PacketRaw.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"root", 13}};

} // namespace

PacketRaw::PacketRaw(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketRaw::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketRaw::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
