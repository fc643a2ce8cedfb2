#pragma once

// IPsec Authentication Header: skipped (the ICV is not checked); its next header picks TCP or UDP.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketIpsecAh : public PacketParser {
public:
    PacketIpsecAh(LanguagePtr language, std::uint32_t options);

    std::string getName() const override { return "ah"; }
    std::string getDescription() const override { return "Authentication Header"; }
    std::uint32_t getMinSize() const override { return 12; }
    std::uint32_t getFields() const override { return 0; }
    std::uint32_t getLayer() const override { return 3; }
    bool getDependency(std::uint32_t index, std::string& parent, std::uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    std::uint32_t getParseProtocol() const override { return _next; }

private:
    std::uint32_t _next = NO_PROTOCOL;
};

} // namespace zt
