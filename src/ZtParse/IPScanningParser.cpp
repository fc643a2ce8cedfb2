#include "ZtParse/IPScanningParser.h"

#include "ZtParse/AddressGrammarTraits.h"
#include "ZtUtils/Grammar/IPGrammars.h"

namespace zt {

namespace {

IPv4Parse<char const*> const* v4ParseGrammar = &IPv4Parse<char const*>::instance();

} // namespace

IPScanningParser::IPScanningParser(std::shared_ptr<ScanningParserState> state)
    : ScanningParserBase(std::move(state), lumivane::ScannerType::IP)
{
}

void IPScanningParser::handleLegacyMeta()
{
    if (legacyMetaEnabled()) {
        _ipAddrKey = metaCallbacks()->registerMeta("ip.addr", ztIPv4);
        _aliasIpKey = 0;
    } else {
        _ipAddrKey = 0;
        _aliasIpKey = metaCallbacks()->registerMeta("alias.ip", ztIPv4);
    }
}

void IPScanningParser::scanPacketRanges(PacketData const&, TextRanges const& ranges)
{
    MetaOutputIter output(legacyMetaEnabled() ? _ipAddrKey : _aliasIpKey, ztIPv4, *metaCallbacks());
    SearchGeneric<IPv4Parse<char const*>, unsigned int>(ranges, *v4ParseGrammar, output);
}

} // namespace zt
