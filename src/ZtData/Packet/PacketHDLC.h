#pragma once

// Cisco HDLC frames (medium 4), with an optional 802.1Q tag; adds "hdlc.type".

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketHDLC : public PacketParser {
public:
    PacketHDLC(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "hdlc"; }
    std::string getDescription() const override { return "Cisco HDLC Protocol"; }
    std::uint32_t getMinSize() const override { return 4; }
    std::uint32_t getFields() const override { return 4; }
    std::uint32_t getLayer() const override { return 1; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    void addLanguageTokens() override;
    std::uint32_t getParseProtocol() const override { return _protocol; }

private:
    std::uint16_t _protocol = 0;
    std::uint32_t _typeId = 0;
};

} // namespace zt
