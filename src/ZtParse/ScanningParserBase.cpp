#include "ZtParse/ScanningParserBase.h"

#include "ZtCore/Assert.h"
#include "ZtData/Records/PacketData.h"
#include "ZtParse/ScanningParserState.h"

namespace zt {

ScanningParserBase::ScanningParserBase(std::shared_ptr<ScanningParserState> state, lumivane::ScannerType type)
    : _state(std::move(state)), _scannerType(type)
{
}

ScanningParserState& ScanningParserBase::sharedState() const
{
    ZtAssert(nullptr != _state);
    return *_state;
}

void ScanningParserBase::sessionInit(uint64_t sessionId)
{
    _sessionActive = false;
    _sessionRejected = false;
    sharedState().doSessionInit(sessionId);
}

void ScanningParserBase::parse(PacketData const& packet)
{
    sharedState().doPostSessionParse(packet, *this, _scannerType);
}

void ScanningParserBase::scanPacket(PacketData const& packet)
{
    auto const* payload = reinterpret_cast<char const*>(packet.getAppPayload());
    TextRange const whole(payload, payload + packet.getAppPayloadSize());
    scanPacketRanges(packet, sharedState().getOpenRanges(whole));
}

void ScanningParserBase::addDeduplicatedMeta(uint32_t key, TextRange const& position, TextRange const& value)
{
    ZtAssert(_metaCallbacks != nullptr);
    sharedState().addDeduplicatedMeta(*_metaCallbacks, key, position, value, false);
}

void ScanningParserBase::addDeduplicatedMetaValue(uint32_t key, TextRange const& range)
{
    ZtAssert(_metaCallbacks != nullptr);
    sharedState().addDeduplicatedMeta(*_metaCallbacks, key, range, range, true);
}

} // namespace zt
