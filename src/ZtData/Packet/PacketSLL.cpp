#include "ZtData/Packet/PacketSLL.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency DEPENDENCIES[] = {{"root", 14}};

} // namespace

PacketSLL::PacketSLL(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketSLL::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(DEPENDENCIES, index, parent, protocol);
}

bool PacketSLL::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

} // namespace zt
