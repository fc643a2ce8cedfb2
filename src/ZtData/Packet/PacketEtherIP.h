#pragma once

// EtherIP headers in front of an Ethernet frame.
// Placeholder: hangs in the parser tree under its parents and does not decode its header yet; a
// frame that reaches it ends the walk without a flag.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketEtherIP : public PacketParser {
public:
    PacketEtherIP(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "etherip"; }
    std::string getDescription() const override { return "Tunneling Ethernet Frames in IP Datagrams"; }
    uint32_t getMinSize() const override { return 2; }
    uint32_t getFields() const override { return 4; }
    uint32_t getLayer() const override { return 3; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
};

} // namespace zt
