#pragma once

// The service's own frame header, in front of log events and control packets (medium 5).
// Placeholder: hangs in the parser tree under its parents and does not decode its header yet; a
// frame that reaches it ends the walk without a flag.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketZt : public PacketParser {
public:
    PacketZt(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "kestrovane"; }
    std::string getDescription() const override { return "kestroVane Protocol"; }
    uint32_t getMinSize() const override { return 4; }
    uint32_t getFields() const override { return 4; }
    uint32_t getLayer() const override { return 1; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
};

} // namespace zt
