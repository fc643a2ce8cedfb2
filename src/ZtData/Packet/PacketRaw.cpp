#include "ZtData/Packet/PacketRaw.h"

#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency RAW_DEPENDENCIES[] = {{"root", 13}};

} // namespace

PacketRaw::PacketRaw(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketRaw::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(RAW_DEPENDENCIES, index, parent, protocol);
}

bool PacketRaw::parse(PacketData& packet, TokenValues&, PacketParseOutput& output, std::vector<PacketOffset>*,
                      PacketParser const*)
{
    _next = NO_PROTOCOL;
    if (packet.getPayloadSize() == 0)
        return false;
    switch (packet.getPayloadByte(0) >> 4) {
    case 4: _next = 0x0800; break;
    case 6: _next = 0x86DD; break;
    default: return false;
    }
    output.key.setNetwork(static_cast<std::uint16_t>(_next));
    return true;
}

} // namespace zt
