#pragma once

// Raw IP frames (medium 13): the version nibble of the first byte picks IPv4 or IPv6.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketRaw : public PacketParser {
public:
    PacketRaw(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "raw"; }
    std::string getDescription() const override { return "Supports DLT_RAW"; }
    std::uint32_t getMinSize() const override { return 1; }
    std::uint32_t getFields() const override { return 0; }
    std::uint32_t getLayer() const override { return 1; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    std::uint32_t getParseProtocol() const override { return _next; }

private:
    std::uint32_t _next = NO_PROTOCOL;
};

} // namespace zt
