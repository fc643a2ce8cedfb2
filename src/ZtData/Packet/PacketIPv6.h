#pragma once

// The fixed 40-byte IPv6 header: addresses and next header. Extension headers are not walked: the
// next-header value selects the next parser directly.

#include "ZtData/Packet/PacketParser.h"
#include "ZtUtils/Values/Variant.h"

namespace zt {

class PacketIPv6 : public PacketParser {
public:
    PacketIPv6(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "ipv6"; }
    std::string getDescription() const override { return "Internet Protocol v6"; }
    uint32_t getMinSize() const override { return 40; }
    uint32_t getFields() const override { return 7; }
    void addLanguageTokens() override;
    uint32_t getLayer() const override { return 2; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return _nextHeader; }

private:
    Variant _sourceValue;
    Variant _destinationValue;
    uint8_t _nextHeader = 0;
    uint32_t _srcId = 0;
    uint32_t _dstId = 0;
    uint32_t _protoId = 0;
};

} // namespace zt
