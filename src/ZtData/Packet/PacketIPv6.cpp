#include "ZtData/Packet/PacketIPv6.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency IPV6_DEPENDENCIES[] = {
    {"ethernet", 0x86DD},         {"ip", 41},
    {"gre", 0x86DD},              {"802.11", 0x86DD},
    {"802.11 Radiotap", 0x86DD},  {"802.11 AVS Radio", 0x86DD},
    {"802.11 PPI Radio", 0x86DD}, {"802.11 Prism Radio", 0x86DD},
    {"raw", 0x86DD},              {"sll", 0x86DD}};

constexpr uint32_t IPV6_HEADER = 40;
constexpr uint8_t NEXT_IPV4 = 4;

template <std::size_t I>
uint128 address(PacketHeaderView<IPV6_HEADER> const& header)
{
    uint64_t const high = (uint64_t(header.template u32<I>()) << 32) | header.template u32<I + 4>();
    uint64_t const low = (uint64_t(header.template u32<I + 8>()) << 32) | header.template u32<I + 12>();
    return uint128(low, high);
}

} // namespace

PacketIPv6::PacketIPv6(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketIPv6::addLanguageTokens()
{
    auto const src = registerToken("ipv6.src", ztIPv6, "Source IPv6 Address");
    auto const dst = registerToken("ipv6.dst", ztIPv6, "Destination IPv6 Address");
    auto const proto = registerToken("ip.proto", ztUInt8, "IP Protocol");
    auto const addr = registerToken("ipv6.addr", ztIPv6, "Source or Destination IPv6 Address");
    addr->addAlias(src);
    addr->addAlias(dst);
    _srcId = src->id();
    _dstId = dst->id();
    _protoId = proto->id();
    _sourceValue.setIPv6(uint128(0u));
    _destinationValue.setIPv6(uint128(0u));
    _nextHeader = 0;
}

bool PacketIPv6::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(IPV6_DEPENDENCIES, index, parent, protocol);
}

bool PacketIPv6::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                       std::vector<PacketOffset>* offsets, PacketParser const*)
{
    PacketHeaderView<IPV6_HEADER> const header(packet);
    if (!header)
        return failShort(packet);
    if ((header.byte<0>() >> 4) != 6)
        return failMalformed(packet);
    uint32_t const payloadLength = header.u16<4>();
    _nextHeader = header.byte<6>();
    uint128 const source = address<8>(header);
    uint128 const destination = address<24>(header);

    if (offsets) {
        addOffset(offsets, "ipv6.src", packet, 8, 16);
        addOffset(offsets, "ipv6.dst", packet, 24, 16);
        addOffset(offsets, "ip.proto", packet, 6, 1);
        addOffset(offsets, "ipv6.hlim", packet, 7, 1, std::to_string(header.byte<7>()));
    }

    _sourceValue.setIPv6(source);
    _destinationValue.setIPv6(destination);
    values.addNoGrow(_srcId, _sourceValue);
    values.addNoGrow(_dstId, _destinationValue);
    // Inline like IPv4's: "ip.proto" is one token of both versions, and a slot holds one kind of
    // value, so an inner header's protocol replaces the outer one whichever version each is.
    values.addNoGrow(_protoId, _nextHeader);

    if (_nextHeader == NEXT_IPV4)
        output.key.setNetwork(0x0800);
    else
        output.key.setTransport(_nextHeader);
    output.key.setIp(source, destination);
    output.key.setFlags(StreamTuple::IPV6);

    packet.setPayloadSize(payloadLength + IPV6_HEADER);
    packet.increasePayload(IPV6_HEADER);
    return true;
}

} // namespace zt
