#include "ZtData/Packet/PacketHDLC.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency HDLC_DEPENDENCIES[] = {{"root", 4}};

constexpr std::uint16_t PROTOCOL_VLAN = 0x8100;
constexpr std::uint16_t MAX_LENGTH = 1500; // values up to this are lengths, not protocols

} // namespace

PacketHDLC::PacketHDLC(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketHDLC::addLanguageTokens()
{
    _typeId = registerToken("hdlc.type", ztUInt16, "HDLC Protocol")->id();
}

bool PacketHDLC::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(HDLC_DEPENDENCIES, index, parent, protocol);
}

bool PacketHDLC::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                       std::vector<PacketOffset>*, PacketParser const*)
{
    PacketHeaderView<4> const header(packet);
    if (!header) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    std::uint8_t const address = header.byte<0>();
    std::uint8_t const control = header.byte<1>();
    std::uint16_t protocol = header.u16<2>();
    if (address == 0xFF) {
        // PPP in HDLC-like framing: only IPv4 (PPP protocol 0x0021) goes on.
        if (control != 3 || protocol != 0x0021)
            return false;
        protocol = 0x0800;
    } else if (address == 0x0F || address == 0x8F) {
        if (control != 0)
            return false;
    } else {
        return false;
    }
    packet.increasePayload(4);

    if (protocol == PROTOCOL_VLAN) {
        PacketHeaderView<4> const tag(packet);
        if (!tag) {
            packet.addFlags(PacketData::FLAGS_PARTIAL);
            return false;
        }
        protocol = tag.u16<2>();
        packet.increasePayload(4);
    }
    if (protocol <= MAX_LENGTH) {
        packet.setPayloadSize(protocol);
        protocol = 0;
    }
    _protocol = protocol;
    values.addNoGrow(_typeId, _protocol);
    output.key.setNetwork(_protocol);
    return true;
}

} // namespace zt
