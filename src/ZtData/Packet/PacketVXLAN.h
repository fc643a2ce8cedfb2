#pragma once

// The 8-byte VXLAN header of UDP datagrams to port 4789; the inner frame goes back to the decoder's
// Ethernet parser.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketVXLAN : public PacketParser {
public:
    static constexpr uint32_t UDP_PORT = 4789;

    PacketVXLAN(LanguagePtr language, uint32_t options, PacketParser* ethernet);

    std::string getName() const override { return "vxlan"; }
    std::string getDescription() const override { return "Virtual eXtensible Local Area Network"; }
    uint32_t getMinSize() const override { return 8; }
    uint32_t getFields() const override { return 0; }
    uint32_t getLayer() const override { return 1; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return 1; }
    PacketParser* nextParser() const override { return _ethernet; }

private:
    PacketParser* _ethernet;
};

} // namespace zt
