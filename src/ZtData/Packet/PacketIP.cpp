#include "ZtData/Packet/PacketIP.h"

#include "ZtData/Packet/PacketChecksum.h"
#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

#include <cstdio>

namespace zt {

namespace {

constexpr PacketParser::Dependency IP_DEPENDENCIES[] = {
    {"ethernet", 0x0800},        {"hdlc", 0x0800},
    {"gre", 0x0800},             {"802.11", 0x0800},
    {"802.11 Radiotap", 0x0800}, {"802.11 AVS Radio", 0x0800},
    {"802.11 PPI Radio", 0x0800}, {"802.11 Prism Radio", 0x0800},
    {"raw", 0x0800},             {"sll", 0x0800},
    {"ipv6", 4}};

constexpr uint32_t IP_MIN_HEADER = 20;
constexpr uint16_t MORE_FRAGMENTS = 0x2000;
constexpr uint16_t OFFSET_MASK = 0x1FFF;
constexpr uint8_t PROTO_TCP = 6;
constexpr uint8_t PROTO_UDP = 17;
constexpr uint8_t PROTO_IPV6 = 41;

std::string hexText(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

} // namespace

PacketIP::PacketIP(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketIP::addLanguageTokens()
{
    auto const src = registerToken("ip.src", ztIPv4, "Source IP Address");
    auto const dst = registerToken("ip.dst", ztIPv4, "Destination IP Address");
    auto const proto = registerToken("ip.proto", ztUInt8, "IP Protocol");
    auto const addr = registerToken("ip.addr", ztIPv4, "Source or Destination IP Address");
    addr->addAlias(src);
    addr->addAlias(dst);
    _srcId = src->id();
    _dstId = dst->id();
    _protoId = proto->id();
    _source = 0;
    _destination = 0;
}

bool PacketIP::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(IP_DEPENDENCIES, index, parent, protocol);
}

bool PacketIP::getParseAddresses(uint32_t& first, uint32_t& second) const
{
    first = _source;
    second = _destination;
    return true;
}

PacketParser* PacketIP::nextParser() const
{
    if (_protocol == PROTO_TCP)
        return _tcp;
    if (_protocol == PROTO_UDP)
        return _udp;
    return childFor(_protocol);
}

bool PacketIP::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                     std::vector<PacketOffset>* offsets, PacketParser const*)
{
    PacketHeaderView<IP_MIN_HEADER> const header(packet);
    if (!header)
        return failShort(packet);
    output.flags = 0;
    uint32_t const size = packet.getPayloadSize();
    uint8_t const first = header.byte<0>();
    if ((first >> 4) != 4)
        return failMalformed(packet);
    uint32_t const headerLength = (first & 0x0F) * 4u;
    if (size < headerLength)
        return failShort(packet);
    // A header length below the fixed header would put the addresses outside it and start the next
    // layer inside this header.
    if (headerLength < IP_MIN_HEADER)
        return failMalformed(packet);
    uint32_t total = header.u16<2>();
    if (total == 0)
        total = size;
    else if (total < headerLength)
        return failMalformed(packet);
    uint16_t const fragmentField = header.u16<6>();
    uint32_t const fragmentOffset = (fragmentField & OFFSET_MASK) * 8u;
    bool const fragment = (fragmentField & MORE_FRAGMENTS) != 0 || fragmentOffset != 0;
    if (fragment)
        packet.addFlags(PacketData::FLAGS_PARTIAL);

    if (lenient()) {
        if (total > size)
            total = size;
    } else {
        if (total > size)
            return failShort(packet);
        if (!ChecksumValid(ChecksumAdd(0, header.data(), headerLength)))
            return failMalformed(packet);
    }

    uint8_t const protocol = header.byte<9>();
    if (protocol == PROTO_IPV6)
        output.key.setNetwork(0x86DD);
    else
        output.key.setTransport(protocol);
    uint32_t const source = header.u32<12>();
    uint32_t const destination = header.u32<16>();

    if (offsets) {
        addOffset(offsets, "ip.src", packet, 12, 4);
        addOffset(offsets, "ip.dst", packet, 16, 4);
        addOffset(offsets, "ip.proto", packet, 9, 1);
        addOffset(offsets, "ip.ttl", packet, 8, 1, std::to_string(header.byte<8>()));
        addOffset(offsets, "ip.checksum", packet, 10, 2, hexText(header.u16<10>()));
        addOffset(offsets, "ip.frag_offset", packet, 6, 2, std::to_string(fragmentOffset));
    }

    _source = source;
    _destination = destination;
    _protocol = protocol;
    output.key.setIp(source, destination);
    output.key.setFlags(StreamTuple::IPV4);
    values.addNoGrow(_srcId, TokenValues::IPv4Val{source});
    values.addNoGrow(_dstId, TokenValues::IPv4Val{destination});
    values.addNoGrow(_protoId, _protocol);

    packet.setPayloadSize(total);
    packet.increasePayload(static_cast<uint16_t>(headerLength));
    return !fragment;
}

} // namespace zt
