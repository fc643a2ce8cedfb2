#pragma once

// ERSPAN headers in GRE in front of an Ethernet frame.
// Placeholder: hangs in the parser tree under its parents and does not decode its header yet; a
// frame that reaches it ends the walk without a flag.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketERSPAN : public PacketParser {
public:
    PacketERSPAN(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "ERSPAN"; }
    std::string getDescription() const override { return "Encapsulated Remote Switch Packet Analysis"; }
    uint32_t getMinSize() const override { return 8; }
    uint32_t getFields() const override { return 4; }
    uint32_t getLayer() const override { return 3; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
};

} // namespace zt
