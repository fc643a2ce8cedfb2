#include "ZtParse/IPv6ScanningParser.h"

#include "ZtParse/AddressGrammarTraits.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"

namespace zt {

namespace {

IPv6Parse<char const*> const* v6ParseGrammar = &IPv6Parse<char const*>::instance();

} // namespace

IPv6ScanningParser::IPv6ScanningParser(std::shared_ptr<ScanningParserState> state)
    : ScanningParserBase(std::move(state), lumivane::ScannerType::IPV6)
{
}

void IPv6ScanningParser::parserInit()
{
    _aliasIpv6Key = metaCallbacks()->registerMeta("alias.ipv6", ztIPv6);
}

void IPv6ScanningParser::scanPacketRanges(PacketData const&, TextRanges const& ranges)
{
    MetaOutputIter output(_aliasIpv6Key, ztIPv6, *metaCallbacks());
    SearchGeneric<IPv6Parse<char const*>, Ip6Val128>(ranges, *v6ParseGrammar, output);
}

} // namespace zt
