#pragma once

// TCP headers: ports, sequence number, flags and header length; the walk ends here.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketTCP : public PacketParser {
public:
    PacketTCP(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "tcp"; }
    std::string getDescription() const override { return "Transport Control Protocol"; }
    uint32_t getMinSize() const override { return 20; }
    uint32_t getFields() const override { return 11; }
    void addLanguageTokens() override;
    uint32_t getLayer() const override { return 3; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    bool getParseAddresses(uint32_t& first, uint32_t& second) const override;
    PacketParser* nextParser() const override { return nullptr; }

private:
    uint16_t _sourcePort = 0;
    uint16_t _destinationPort = 0;
    uint32_t _srcId = 0;
    uint32_t _dstId = 0;
};

} // namespace zt
