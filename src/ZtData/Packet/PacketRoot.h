#pragma once

// The root of the parser tree: picks the link-layer parser by the frame's medium.

#include "ZtData/Packet/PacketParser.h"

#include <array>

namespace zt {

class PacketRoot : public PacketParser {
public:
    static constexpr uint32_t MEDIA = 16;

    PacketRoot(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "root"; }
    std::string getDescription() const override { return "Supports network mediums"; }
    uint32_t getMinSize() const override { return 0; }
    uint32_t getFields() const override { return 0; }
    uint32_t getLayer() const override { return 0; }
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return static_cast<uint32_t>(_medium); }
    PacketParser* nextParser() const override;

    // The parser of frames of that medium (null for none).
    void setMediumParser(uint32_t medium, PacketParser* parser);

private:
    int32_t _medium = 0;
    std::array<PacketParser*, MEDIA> _media{};
};

} // namespace zt
