#include "ZtData/Packet/PacketRoot.h"

#include "ZtCore/Assert.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

PacketRoot::PacketRoot(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

bool PacketRoot::parse(PacketData& packet, TokenValues&, PacketParseOutput& output, std::vector<PacketOffset>*,
                       PacketParser const*)
{
    _medium = packet.getMedium();
    // The medium is a byte that stored packets carry as they were written: one beyond the 4 bits
    // of the stream key is not a medium the decoder knows, and must not reach the key's assertion.
    if (_medium >= static_cast<int32_t>(MEDIA)) {
        packet.addFlags(PacketData::FLAGS_CORRUPT);
        return true;
    }
    output.key.setMedium(static_cast<uint8_t>(_medium));
    return true;
}

PacketParser* PacketRoot::nextParser() const
{
    return _medium >= 0 && static_cast<uint32_t>(_medium) < MEDIA ? _media[static_cast<uint32_t>(_medium)] : nullptr;
}

void PacketRoot::setMediumParser(uint32_t medium, PacketParser* parser)
{
    ZtAssert(medium < MEDIA);
    _media[medium] = parser;
}

} // namespace zt
