#include "ZtData/Packet/PacketZt.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"root", 5}};

} // namespace

PacketZt::PacketZt(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketZt::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketZt::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
