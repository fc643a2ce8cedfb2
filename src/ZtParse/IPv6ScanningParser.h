#pragma once

// Finds IPv6 addresses in the open text of a log event and adds each as "alias.ipv6".

#include "ZtParse/ScanningParserBase.h"

namespace zt {

class IPv6ScanningParser : public ScanningParserBase {
public:
    explicit IPv6ScanningParser(std::shared_ptr<ScanningParserState> state);

    char const* getName() const override { return "IPV6SCAN"; }
    char const* getDescription() const override { return "Find IPv6 Addresses in text form"; }
    void parserInit() override;
    void scanPacketRanges(PacketData const& packet, TextRanges const& ranges) override;

private:
    uint32_t _aliasIpv6Key = 0;
};

} // namespace zt
