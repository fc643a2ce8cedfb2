#include "ZtData/Packet/PacketEthernet.h"

#include "ZtData/Packet/PacketHeaderView.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

namespace zt {

namespace {

constexpr PacketParser::Dependency ETHERNET_DEPENDENCIES[] = {
    {"root", 1}, {"gre", 0x6558}, {"ERSPAN", 1}, {"etherip", 1}, {"vxlan", 1}};

enum : uint16_t {
    ETHERTYPE_IPV4 = 0x0800,
    ETHERTYPE_IPV6 = 0x86DD,
    ETHERTYPE_VLAN = 0x8100,
    ETHERTYPE_QINQ = 0x88A8,
    ETHERTYPE_VLAN_9100 = 0x9100,
    ETHERTYPE_VNTAG = 0x8926,
    ETHERTYPE_PPPOE = 0x8864,
    ETHERTYPE_MPLS = 0x8847,
    ETHERTYPE_CMD = 0x8909,
    ETHERTYPE_FABRICPATH = 0x8903,
    MAX_8023_LENGTH = 1500,
};

bool isVlanTag(uint16_t type)
{
    return type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ || type == ETHERTYPE_VLAN_9100;
}

} // namespace

PacketEthernet::PacketEthernet(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options)
{
    addLanguageTokens();
}

void PacketEthernet::addLanguageTokens()
{
    auto const src = registerToken("eth.src", ztMAC, "Ethernet Source Address");
    auto const dst = registerToken("eth.dst", ztMAC, "Ethernet Destination Address");
    auto const type = registerToken("eth.type", ztUInt16, "Ethernet Protocol");
    auto const addr = registerToken("eth.addr", ztMAC, "Ethernet Source or Destination Address");
    addr->addAlias(src);
    addr->addAlias(dst);
    _srcId = src->id();
    _dstId = dst->id();
    _typeId = type->id();
    _source.setMAC(0);
    _destination.setMAC(0);
    _etherType = 0;
}

bool PacketEthernet::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    return dependencyAt(ETHERNET_DEPENDENCIES, index, parent, protocol);
}

PacketParser* PacketEthernet::nextParser() const
{
    if (_etherType == ETHERTYPE_IPV4)
        return _ipv4;
    if (_etherType == ETHERTYPE_IPV6)
        return _ipv6;
    return nullptr;
}

bool PacketEthernet::parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                           std::vector<PacketOffset>* offsets, PacketParser const*)
{
    if (packet.getPayloadSize() < 14)
        return failShort(packet);
    {
        PacketHeaderView<14> const outer(packet);
        if (outer.u32<1>() == 0x000C0000) {
            // Cisco ISL: a 26-byte header before the real Ethernet header.
            uint8_t const first = outer.byte<0>();
            if (first == 1 || first == 3) {
                if (packet.getPayloadSize() <= 39)
                    return failShort(packet);
                packet.increasePayload(26);
            }
        } else if (outer.u16<12>() == ETHERTYPE_FABRICPATH) {
            if (packet.getPayloadSize() <= 29)
                return failShort(packet);
            packet.increasePayload(16);
        }
    }

    // At least 14 bytes remain: checked above, or after the skip.
    PacketHeaderView<14> const header(packet);
    uint64_t const destination = header.mac<0>();
    uint64_t const source = header.mac<6>();
    addOffset(offsets, "eth.dst", packet, 0, 6);
    addOffset(offsets, "eth.src", packet, 6, 6);
    output.key.setMac(source, destination);
    _source.setMAC(source);
    _destination.setMAC(destination);
    values.addNoGrow(_srcId, _source);
    values.addNoGrow(_dstId, _destination);

    uint16_t type = header.u16<12>();
    addOffset(offsets, "eth.type", packet, 12, 2);
    packet.increasePayload(14);

    if (type == ETHERTYPE_VNTAG) {
        if (packet.getPayloadSize() <= 5)
            return failShort(packet);
        packet.increasePayload(6);
        type = ETHERTYPE_VLAN;
    }

    for (uint32_t tags = 0; isVlanTag(type); ++tags) {
        if (tags == MAX_STACKED_SHIMS)
            return failMalformed(packet);
        type = parseVlan(packet, offsets);
        if (type == 0)
            return false;
    }

    if (type == ETHERTYPE_PPPOE) {
        PacketHeaderView<8> const pppoe(packet);
        if (!pppoe)
            return failShort(packet);
        if (pppoe.byte<0>() == 0x11 && pppoe.byte<1>() == 0) {
            uint16_t const ppp = pppoe.u16<6>();
            type = ppp == 0x0021 ? ETHERTYPE_IPV4 : ppp == 0x0057 ? ETHERTYPE_IPV6 : 0;
            packet.increasePayload(8);
        }
    } else if (type == ETHERTYPE_MPLS) {
        type = parseMpls(packet);
        if (type == 0)
            return false;
    } else if (type == ETHERTYPE_CMD) {
        type = parseCMD(packet);
        if (type == 0)
            return false;
    } else if (type <= MAX_8023_LENGTH) {
        packet.setPayloadSize(type);
        type = 0;
    }

    _etherType = type;
    values.addNoGrow(_typeId, _etherType);
    output.key.setNetwork(_etherType);
    return true;
}

uint16_t PacketEthernet::parseVlan(PacketData& packet, std::vector<PacketOffset>* offsets)
{
    PacketHeaderView<4> const tag(packet);
    if (!tag) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return 0;
    }
    uint16_t const inner = tag.u16<2>();
    if (offsets) {
        // The type field before this tag named the tag, not the payload.
        if (!offsets->empty())
            offsets->back().name = "vlan.proto";
        addOffset(offsets, "vlan", packet, 0, 2);
        addOffset(offsets, "eth.type", packet, 2, 2);
    }
    packet.increasePayload(4);
    return inner;
}

uint16_t PacketEthernet::parseMpls(PacketData& packet)
{
    for (uint32_t labels = 0;; ++labels) {
        if (labels == MAX_STACKED_SHIMS) {
            packet.addFlags(PacketData::FLAGS_CORRUPT);
            return 0;
        }
        PacketHeaderView<4> const entry(packet);
        if (!entry) {
            packet.addFlags(PacketData::FLAGS_PARTIAL);
            return 0;
        }
        bool const bottom = (entry.byte<2>() & 0x01) != 0;
        packet.increasePayload(4);
        if (bottom)
            return ETHERTYPE_IPV4;
    }
}

uint16_t PacketEthernet::parseCMD(PacketData& packet)
{
    if (packet.getPayloadSize() < 8) {
        packet.addFlags(PacketData::FLAGS_PARTIAL);
        return 0;
    }
    uint32_t const words = packet.getPayloadByte(1);
    uint16_t type = 0;
    if (words >= 1 && words <= 3 && packet.getPayloadSize() >= (words + 1) * 4) {
        uint16_t const inner = packet.getPayloadShort(words * 4 + 2);
        if (inner == ETHERTYPE_IPV4 || inner == ETHERTYPE_IPV6)
            type = inner;
    }
    if (type == 0) {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return 0;
    }
    packet.increasePayload(static_cast<uint16_t>((words + 1) * 4));
    return type;
}

} // namespace zt
