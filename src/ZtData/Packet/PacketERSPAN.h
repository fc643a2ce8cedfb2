#pragma once

// ERSPAN type II and III headers in front of a mirrored Ethernet frame.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketERSPAN : public PacketParser {
public:
    PacketERSPAN(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "ERSPAN"; }
    std::string getDescription() const override { return "Encapsulated Remote Switch Packet Analysis"; }
    std::uint32_t getMinSize() const override { return 8; }
    std::uint32_t getFields() const override { return 4; }
    std::uint32_t getLayer() const override { return 3; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    std::uint32_t getParseProtocol() const override { return 1; }
};

} // namespace zt
