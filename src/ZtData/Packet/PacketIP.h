#pragma once

// IPv4 headers: version and lengths, fragments, the optional header checksum, addresses and the
// protocol. Trims the payload to the datagram and moves past the header; TCP and UDP are chosen
// directly, other protocols through the children.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class PacketIP : public PacketParser {
public:
    PacketIP(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "ip"; }
    std::string getDescription() const override { return "Internet Protocol v4"; }
    uint32_t getMinSize() const override { return 20; }
    uint32_t getFields() const override { return 7; }
    void addLanguageTokens() override;
    uint32_t getLayer() const override { return 2; }
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    // False for a fragment even when its header was decoded.
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    uint32_t getParseProtocol() const override { return _protocol; }
    bool getParseAddresses(uint32_t& first, uint32_t& second) const override;
    PacketParser* nextParser() const override;

    void setTransportParsers(PacketParser* tcp, PacketParser* udp)
    {
        _tcp = tcp;
        _udp = udp;
    }

private:
    PacketParser* _tcp = nullptr;
    PacketParser* _udp = nullptr;
    uint32_t _source = 0;
    uint32_t _destination = 0;
    uint8_t _protocol = 0;
    uint32_t _srcId = 0;
    uint32_t _dstId = 0;
    uint32_t _protoId = 0;
};

} // namespace zt
