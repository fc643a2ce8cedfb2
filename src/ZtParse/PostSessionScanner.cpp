#include "ZtParse/PostSessionScanner.h"

#include "ZtCore/Assert.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtParse/ParserManager.h"
#include "ZtParse/ScanningParserState.h"

namespace zt {

PostSessionScanner::PostSessionScanner(std::shared_ptr<ScanningParserBase> parser) : _parser(std::move(parser))
{
    ZtAssert(_parser);
    _parser->setMetaCallbacks(this);
}

ParserManager& PostSessionScanner::manager() const
{
    ZtAssert(_scanManager);
    return *_scanManager;
}

std::shared_ptr<ScanningParserBase> PostSessionScanner::parser() const
{
    ZtAssert(_parser);
    return _parser;
}

void PostSessionScanner::doInit(ParserManager* manager)
{
    _scanManager = manager;
    _parser->sharedState().init(*_parser, *this);
    _parser->parserInit();
}

void PostSessionScanner::sessionInit()
{
    SessionData const* session = manager().getSession();
    _parser->sessionInit(session != nullptr ? session->id : 0);
}

void PostSessionScanner::parse(SessionData const& session)
{
    // A log session holds one event: its first packet.
    PacketData const* first = session.first != nullptr ? session.first : session.streams[0].getFirstPacket();
    if (first != nullptr) {
        _parser->parse(*first);
    }
}

void PostSessionScanner::foundMeta(Meta* meta, PacketData const*)
{
    if (meta == nullptr) {
        return;
    }
    auto const found = _metaCallbackKeys.find(meta->getType());
    if (found == _metaCallbackKeys.end()) {
        return;
    }
    _parser->handleMeta(found->second, meta->getValue());
    _parser->sharedState().handleMeta(found->second, meta->getValue());
}

void PostSessionScanner::setLegacyMetaEnabled(bool on)
{
    PostSessionParser::setLegacyMetaEnabled(on);
    _parser->setLegacyMetaEnabled(on);
}

void PostSessionScanner::handleLegacyMeta()
{
    if (_scanManager != nullptr && _parser) {
        _parser->handleLegacyMeta();
    }
}

void PostSessionScanner::operator()(uint32_t key, TextRange const& value)
{
    manager().addNativeMeta(key, std::string_view(value.begin(), static_cast<std::size_t>(value.size())));
}

void PostSessionScanner::operator()(uint32_t key, Variant const& value)
{
    manager().addMeta(key, value);
}

uint32_t PostSessionScanner::registerMeta(char const* key, ZtVariantFormat format)
{
    return manager().registerMeta(key, format, this);
}

void PostSessionScanner::registerMetaCallback(char const* key, ZtVariantFormat format, ScanningParserBase*)
{
    _metaCallbackKeys[key] = key;
    manager().registerCallback(key, format, 0, this);
}

} // namespace zt
