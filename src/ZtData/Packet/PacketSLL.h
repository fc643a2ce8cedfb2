#pragma once

// Linux cooked capture headers (medium 14): the sender's address and the protocol of the payload.

#include "ZtData/Packet/PacketParser.h"
#include "ZtUtils/Values/Variant.h"

namespace zt {

class PacketSLL : public PacketParser {
public:
    PacketSLL(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "sll"; }
    std::string getDescription() const override { return "Linux Cooked Capture"; }
    std::uint32_t getMinSize() const override { return 16; }
    std::uint32_t getFields() const override { return 4; }
    std::uint32_t getLayer() const override { return 1; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    void addLanguageTokens() override;
    std::uint32_t getParseProtocol() const override { return _protocol; }

private:
    Variant _source;
    std::uint16_t _protocol = 0;
    std::uint32_t _typeId = 0;
    std::uint32_t _srcId = 0;
};

} // namespace zt
