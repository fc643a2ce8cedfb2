#pragma once

// Finds IPv4 dotted quads in the open text of a log event and adds each as typed meta: "alias.ip",
// or the legacy "ip.addr" while legacy meta is enabled.

#include "ZtParse/ScanningParserBase.h"

namespace zt {

class IPScanningParser : public ScanningParserBase {
public:
    explicit IPScanningParser(std::shared_ptr<ScanningParserState> state);

    char const* getName() const override { return "IPSCAN"; }
    char const* getDescription() const override { return "Find IP Addresses in text form"; }
    void parserInit() override { handleLegacyMeta(); }
    /// Registers exactly the key the legacy flag selects.
    void handleLegacyMeta() override;
    void scanPacketRanges(PacketData const& packet, TextRanges const& ranges) override;

private:
    uint32_t _ipAddrKey = 0;
    uint32_t _aliasIpKey = 0;
};

} // namespace zt
