#include "ZtData/Packet/PacketTCP.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Packet/PacketTransport.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency TCP_DEPENDENCIES[] = {{"ip", 6}, {"ipv6", 6}, {"ah", 6}};

constexpr uint32_t TCP_MIN_HEADER = 20;

} // namespace

PacketTCP::PacketTCP(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketTCP::addLanguageTokens()
{
    auto const src = registerToken("tcp.srcport", ztUInt16, "TCP Source Port");
    auto const dst = registerToken("tcp.dstport", ztUInt16, "TCP Destination Port");
    auto const port = registerToken("tcp.port", ztUInt16, "TCP Source or Destination Port");
    port->addAlias(src);
    port->addAlias(dst);
    _srcId = src->id();
    _dstId = dst->id();
}

bool PacketTCP::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(TCP_DEPENDENCIES, index, parent, protocol);
}

bool PacketTCP::getParseAddresses(uint32_t& first, uint32_t& second) const
{
    first = _sourcePort;
    second = _destinationPort;
    return true;
}

bool PacketTCP::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                      std::vector<PacketOffset>* offsets, PacketParser const* previous)
{
    PacketHeaderView<TCP_MIN_HEADER> const header(packet);
    if (!header)
        return failShort(packet);
    uint32_t headerLength = (header.byte<12>() >> 4) * 4u;
    bool const truncated = headerLength > packet.getPayloadSize();
    if (truncated)
        packet.addFlags(PacketData::FLAGS_PARTIAL);
    // A data offset below the fixed header would hand header bytes on as application data.
    bool const bogus = headerLength < TCP_MIN_HEADER;
    if (bogus) {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        headerLength = TCP_MIN_HEADER;
    }
    if (!lenient()) {
        if (truncated || bogus)
            return false;
        bool noAddresses = false;
        if (!TransportChecksumValid(packet, previous, 6, noAddresses)) {
            if (!noAddresses)
                packet.addFlags(PacketData::FLAGS_CORRUPT);
            return false;
        }
    }

    _sourcePort = header.u16<0>();
    _destinationPort = header.u16<2>();
    addOffset(offsets, "tcp.srcport", packet, 0, 2);
    addOffset(offsets, "tcp.dstport", packet, 2, 2);
    output.flags = PacketParseOutput::FLAG_TCP | header.byte<13>();
    output.sequence = header.u32<4>();
    packet.increasePayload(static_cast<uint16_t>(headerLength));
    values.addNoGrow(_srcId, _sourcePort);
    values.addNoGrow(_dstId, _destinationPort);
    output.key.setPort(_sourcePort, _destinationPort);
    return true;
}

} // namespace zt
