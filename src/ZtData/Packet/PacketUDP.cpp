#include "ZtData/Packet/PacketUDP.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Packet/PacketTransport.h"
#include "ZtData/Packet/PacketVXLAN.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency UDP_DEPENDENCIES[] = {{"ip", 17}, {"ipv6", 17}, {"ah", 17}};

constexpr uint32_t UDP_HEADER = 8;

} // namespace

PacketUDP::PacketUDP(LanguagePtr language, uint32_t options, PacketParser* vxlan)
    : PacketParser(std::move(language), options), _vxlan(vxlan)
{
    addLanguageTokens();
}

void PacketUDP::addLanguageTokens()
{
    auto const src = registerToken("udp.srcport", ztUInt16, "UDP Source Port");
    auto const dst = registerToken("udp.dstport", ztUInt16, "UDP Destination Port");
    auto const port = registerToken("udp.port", ztUInt16, "UDP Source or Destination Port");
    port->addAlias(src);
    port->addAlias(dst);
    _srcId = src->id();
    _dstId = dst->id();
}

bool PacketUDP::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(UDP_DEPENDENCIES, index, parent, protocol);
}

bool PacketUDP::getParseAddresses(uint32_t& first, uint32_t& second) const
{
    first = _sourcePort;
    second = _destinationPort;
    return true;
}

PacketParser* PacketUDP::nextParser() const
{
    return _destinationPort == PacketVXLAN::UDP_PORT ? _vxlan : nullptr;
}

bool PacketUDP::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                      std::vector<PacketOffset>* offsets, PacketParser const* previous)
{
    PacketHeaderView<UDP_HEADER> const header(packet);
    if (!header)
        return failShort(packet);
    if (!lenient()) {
        bool noAddresses = false;
        if (!TransportChecksumValid(packet, previous, 17, noAddresses)) {
            if (!noAddresses)
                packet.addFlags(PacketData::FLAGS_CORRUPT);
            return false;
        }
    }
    addOffset(offsets, "udp.srcport", packet, 0, 2);
    addOffset(offsets, "udp.dstport", packet, 2, 2);
    _sourcePort = header.u16<0>();
    _destinationPort = header.u16<2>();
    values.addNoGrow(_srcId, _sourcePort);
    values.addNoGrow(_dstId, _destinationPort);
    output.key.setPort(_sourcePort, _destinationPort);
    packet.increasePayload(UDP_HEADER);
    return true;
}

} // namespace zt
