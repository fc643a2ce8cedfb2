#include "ZtData/Packet/PacketSLL.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency SLL_DEPENDENCIES[] = {{"root", 14}};

constexpr std::uint16_t ADDRESS_ETHERNET = 1;

} // namespace

PacketSLL::PacketSLL(LanguagePtr language, std::uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketSLL::addLanguageTokens()
{
    // Keys shared with the Ethernet parser: the language hands back the token it has.
    _typeId = registerToken("eth.type", ztUInt16, "Ethernet Protocol")->id();
    _srcId = registerToken("eth.src", ztMAC, "Ethernet Source Address")->id();
    _source.setMAC(0);
}

bool PacketSLL::getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const
{
    return dependencyAt(SLL_DEPENDENCIES, index, parent, protocol);
}

bool PacketSLL::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                      std::vector<PacketOffset>* offsets, PacketParser const*)
{
    PacketHeaderView<16> const header(packet);
    if (!header) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return false;
    }
    if (header.u16<2>() == ADDRESS_ETHERNET) {
        std::uint64_t const source = header.mac<6>();
        output.key.setMac(source, 0);
        _source.setMAC(source);
        values.addNoGrow(_srcId, _source);
        addOffset(offsets, "eth.src", packet, 6, 6);
    }
    // Every protocol is kept as read: a value left from an earlier frame would pick the wrong layer.
    _protocol = header.u16<14>();
    addOffset(offsets, "eth.type", packet, 14, 2);
    packet.increasePayload(16);
    values.addNoGrow(_typeId, _protocol);
    output.key.setNetwork(_protocol);
    return true;
}

} // namespace zt
