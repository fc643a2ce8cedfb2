#pragma once

// The service's own frame header in front of log events and control packets (medium 5). Such
// frames also come from capture files, so every field is checked against the bytes present.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketZt : public PacketParser {
public:
    PacketZt(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "kestrovane"; }
    std::string getDescription() const override { return "kestroVane Protocol"; }
    std::uint32_t getMinSize() const override { return 4; }
    std::uint32_t getFields() const override { return 4; }
    std::uint32_t getLayer() const override { return 1; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;

    // Packet flag of a log event whose payload starts with an application header of its own size.
    static constexpr std::uint16_t FLAG_APP_HEADER = 0x800;
};

} // namespace zt
