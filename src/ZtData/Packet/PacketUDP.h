#pragma once

// The 8-byte UDP header: ports; datagrams to port 4789 continue as VXLAN.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketUDP : public PacketParser {
public:
    PacketUDP(LanguagePtr language, uint32_t options, PacketParser* vxlan);

    std::string getName() const override { return "udp"; }
    std::string getDescription() const override { return "User Datagram Protocol"; }
    uint32_t getMinSize() const override { return 8; }
    uint32_t getFields() const override { return 3; }
    void addLanguageTokens() override;
    uint32_t getLayer() const override { return 3; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return _destinationPort; }
    bool getParseAddresses(uint32_t& first, uint32_t& second) const override;
    PacketParser* nextParser() const override;

private:
    PacketParser* _vxlan;
    uint16_t _sourcePort = 0;
    uint16_t _destinationPort = 0;
    uint32_t _srcId = 0;
    uint32_t _dstId = 0;
};

} // namespace zt
