#pragma once

// Ethernet II and 802.3 headers with the tags and shims in front of the payload: ISL and
// FabricPath outer headers, VN-Tag, stacked 802.1Q / 802.1ad / 0x9100 tags, PPPoE sessions, MPLS
// label stacks, Cisco MetaData and 802.3 length fields. Hands IPv4 and IPv6 payloads on.

#include "ZtData/Packet/PacketParser.h"
#include "ZtUtils/Values/Variant.h"

namespace zt {

class PacketEthernet : public PacketParser {
public:
    // Stacked VLAN tags or MPLS labels one frame may carry; a deeper stack is marked malformed.
    static constexpr uint32_t MAX_STACKED_SHIMS = 16;

    PacketEthernet(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "ethernet"; }
    std::string getDescription() const override { return "Ethernet 802.3 Protocol"; }
    uint32_t getMinSize() const override { return 14; }
    uint32_t getFields() const override { return 4; }
    void addLanguageTokens() override;
    uint32_t getLayer() const override { return 1; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return _etherType; }
    PacketParser* nextParser() const override;

    void setNetworkParsers(PacketParser* ipv4, PacketParser* ipv6)
    {
        _ipv4 = ipv4;
        _ipv6 = ipv6;
    }
    PacketParser* ipv4Parser() const { return _ipv4; }

private:
    uint16_t parseVlan(PacketData& packet, std::vector<PacketOffset>* offsets);
    uint16_t parseCMD(PacketData& packet);
    // The EtherType behind a label stack; 0 (with a flag) when the stack is cut or too deep.
    uint16_t parseMpls(PacketData& packet);

    Variant _source;
    Variant _destination;
    PacketParser* _ipv4 = nullptr;
    PacketParser* _ipv6 = nullptr;
    uint16_t _etherType = 0;
    uint32_t _srcId = 0;
    uint32_t _dstId = 0;
    uint32_t _typeId = 0;
};

} // namespace zt
