#pragma once

// GRE headers (versions 0 and 1, with checksum, routing, key, sequence and acknowledgment
// fields); the protocol type picks the carried layer.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketGRE : public PacketParser {
public:
    PacketGRE(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "gre"; }
    std::string getDescription() const override { return "Generic Routing Encapsulation"; }
    std::uint32_t getMinSize() const override { return 4; }
    std::uint32_t getFields() const override { return 4; }
    std::uint32_t getLayer() const override { return 3; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    std::uint32_t getParseProtocol() const override { return _protocol; }

private:
    std::uint16_t _protocol = 0;
};

} // namespace zt
