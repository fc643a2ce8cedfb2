#include "ZtData/Packet/PacketHDLC.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"root", 4}};

} // namespace

PacketHDLC::PacketHDLC(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketHDLC::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketHDLC::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
