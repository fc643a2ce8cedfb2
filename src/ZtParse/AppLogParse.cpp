#include "ZtParse/AppLogParse.h"

#include "ZtContent/ScanResult.h"
#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtLogParse/ContentEngine.h"
#include "ZtLogParse/LogParseFactory.h"
#include "ZtLogParse/StructuredEvent.h"
#include "ZtParse/MetaCallbackOptions.h"
#include "ZtParse/ParserManager.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtProtoBuf/virello.pb.h"

#include <algorithm>

namespace zt::lumivane {

namespace {

char const* const MODULE = "LogParse";
char const* const DEVICE_GROUP = "device.group";
std::size_t const DEBUG_SAMPLE = 256;

bool debugLoggingOn()
{
    Log* log = Log::get();
    return log != nullptr && log->isLogging(MODULE, LogLevel::Debug, false);
}

std::string textOf(Variant const& value)
{
    std::string text;
    Variant::getValueText(value.format(), value.size(), value.value, text);
    return text;
}

/// The text of a Text entry; empty for any other entry.
std::string entryText(com::ybn::kestrovane::tobren::structs::Variant const* entry)
{
    return entry != nullptr && entry->has_sval() ? entry->sval() : std::string();
}

} // namespace

AppLogParse::AppLogParse(std::shared_ptr<ScanningParserState> scanState, std::shared_ptr<LogParseFactory> factory)
    : TokenParser(0)
    , ParseEngine(std::move(scanState), std::move(factory), this)
    , _debugLogging(debugLoggingOn())
{
}

AppLogParse::~AppLogParse() = default;

void AppLogParse::init(ParserManager* manager)
{
    Parser::init(manager);
    _tokens.clear();
    try {
        load(_tokens, [this, manager](char const* name, ZtVariantFormat format) {
            return manager->registerMeta(name, format, this);
        });
    } catch (Exception const& e) {
        // Content without the engine's own variables cannot be used either; the other parsers go on.
        _tokens.clear();
        Log::log(LogLevel::Warning, MODULE, fi18n("Lumivane parser failed to initialize: %1%", e.message()));
    }
    std::tie(_fileHandle, _directoryHandle, _extensionHandle) = registerFileMeta(manager);
    _esmHandle = manager->registerMeta("esm.callback", ztText, this, "Internal value for ESM feed");
    manager->registerCallback(DEVICE_GROUP, ztText, 0, this);
}

void AppLogParse::doStart() { ParseEngine::start(); }

void AppLogParse::reset()
{
    TokenParser::reset();
    ParseEngine::reset();
}

void AppLogParse::enableEventSourceStats(bool enabled, uint32_t pruneMinutes)
{
    _eventSources->enable(enabled);
    _eventSources->setPruneInterval(pruneMinutes);
}

void AppLogParse::enableLcContextMeta(uint8_t mode, bool context)
{
    _lcTimeMode = mode;
    setLcContextEnabled(context);
}

void AppLogParse::foundMeta(Meta* meta, PacketData const*)
{
    if (meta != nullptr && meta->getValue().format() == ztText && meta->getType() == DEVICE_GROUP) {
        _deviceGroups.push_back(meta);
    }
}

void AppLogParse::checkForTrailingMeta(SessionData& session)
{
    ZtAssert(session.first != nullptr);
    PacketData& packet = *session.first;
    if (ParseEngine::checkForTrailingMeta(packet)) {
        session.dataSize = packet.getDataSize();
        session.payloadSize = packet.getPayloadSize();
        session.streams[0].bytes = packet.getDataSize();
        session.streams[0].payloadBytes = packet.getPayloadSize();
    }
}

void AppLogParse::foundBegin(SessionData* session, StreamData* stream)
{
    TokenParser::foundBegin(session, stream);
    ZtAssert(session != nullptr && session->first != nullptr);
    bool const wasMatched = (session->flags & ParserManager::SESSION_HEADER_MATCHED) != 0;
    BeginResult const result = ParseEngine::foundBegin(*session->first);
    if (result.matched) {
        session->flags |= ParserManager::SESSION_HEADER_MATCHED;
    } else if (wasMatched && result.lexed) {
        session->flags &= ~ParserManager::SESSION_HEADER_MATCHED;
    }
    if (result.hasDecoded && _manager != nullptr) {
        auto const* begin = reinterpret_cast<uint8_t const*>(result.decoded.begin());
        _manager->installDecodedBuffer(session->first->getPayloadSize(),
                                       ByteRange(begin, std::size_t(result.decoded.size())));
    }
    if (result.collectionTime != 0) {
        session->key.setTime(uint32_t(result.collectionTime));
    }
}

void AppLogParse::foundToken(ScanToken const& token)
{
    ScanResult const* hit = token.getResult();
    if (_session != nullptr && hit != nullptr && hit->getPacket() == _session->first) {
        ParseEngine::foundToken(token);
    }
}

void AppLogParse::foundEnd()
{
    if (!loaded() || _session == nullptr) {
        TokenParser::foundEnd();
        return;
    }
    auto const [confidence, mappingFlags, discovered] = ParseEngine::foundEnd();
    std::string const discoveredType = discovered;
    // A completion that reported no device (a refused structured event) counts as unknown.
    std::string const deviceType = deviceTypeMeta().empty() ? std::string(UNKNOWN) : deviceTypeMeta();
    createESMCallback(deviceType, source());
    updateEventSourceTable(deviceType, discoveredType, confidence, mappingFlags);
    _deviceGroups.clear();

    StreamKey& key = _session->key;
    if (_lcTimeMode != 0 && key.getSize() == 8) {
        Variant time;
        time.setTime(int64_t(key.getTime()));
        if (auto const* variable = getContentEngine().variables().find(std::string("lc.ctime"))) {
            metaCallbacks()(*variable, time, CharRange());
        }
        if (_lcTimeMode == 2) {
            _session->firstTime = time_t(key.getTime());
        }
    }
    if (_debugLogging) {
        std::string sample;
        if (isProtobuf()) {
            sample = event().raw_message().substr(0, DEBUG_SAMPLE);
        } else {
            PacketData const& packet = *_session->first;
            auto const* payload = reinterpret_cast<char const*>(packet.getPayload());
            sample.assign(payload, std::min<std::size_t>(packet.getPayloadSize(), DEBUG_SAMPLE));
        }
        Log::log(LogLevel::Debug, MODULE, fi18n("Add meta (%1%) from %2%", _debugMeta, sample));
        _debugMeta.clear();
    }
    TokenParser::foundEnd();
}

// ----- meta values -----

void AppLogParse::operator()(VariableType const& variable, CharRange value, CharRange)
{
    addMetaText(variable, value.begin(), std::size_t(value.size()));
}

void AppLogParse::operator()(VariableType const& variable, std::string const& value)
{
    addMetaText(variable, value.data(), value.size());
}

void AppLogParse::operator()(VariableType const& variable, Variant const& value, CharRange)
{
    addMetaVariant(variable, value);
}

void AppLogParse::debugMeta(VariableType const& variable, std::string const& text)
{
    if (_debugLogging) {
        _debugMeta += variable.key + "=" + text + ",";
    }
}

void AppLogParse::addMetaText(VariableType const& variable, char const* text, std::size_t length)
{
    ZtAssert(_manager != nullptr && _session != nullptr && _session->first != nullptr);
    if (length == 0) {
        return;
    }
    auto const key = _manager->getLanguageKey(variable.metaHandle);
    // Content may name a key the language holds in another format: nothing is added for it.
    if (key == nullptr || key->format() != ztText || variable.format != ztText) {
        return;
    }
    MetaCallbackOptions options;
    if (variable.flags == MetaVariable::Transient) {
        options.flags = ParserManager::ENTRY_TRANSIENT;
    }
    std::string_view const bytes(text, length);
    if (variable.flags == MetaVariable::File) {
        _resource.assign(text, length);
        _manager->addResourceMeta(_fileHandle, _directoryHandle, _extensionHandle, _resource, _session->first,
                                  &options);
        return;
    }
    _manager->addNativeMeta(variable.metaHandle, bytes, _session->first, &options, false);
    debugMeta(variable, std::string(bytes));
}

void AppLogParse::addMetaVariant(VariableType const& variable, Variant const& value)
{
    ZtAssert(_manager != nullptr && _session != nullptr && _session->first != nullptr);
    ZtAssert(value.format() != ztUndefined);
    auto const key = _manager->getLanguageKey(variable.metaHandle);
    if (key == nullptr || key->format() != variable.format) {
        return;
    }
    MetaCallbackOptions options;
    if (variable.flags == MetaVariable::Transient) {
        options.flags = ParserManager::ENTRY_TRANSIENT;
    }
    _manager->addMeta(variable.metaHandle, value, _session->first, &options, false);
    if (_debugLogging) {
        debugMeta(variable, textOf(value));
    }
}

void AppLogParse::createESMCallback(std::string const& deviceType, Variant const& source)
{
    if (deviceType.empty() || source.isUndefined() || source.size() == 0) {
        return;
    }
    Meta* const item = _manager->addMeta(_esmHandle, textOf(source) + deviceType, nullptr, nullptr, false);
    if (item != nullptr) {
        item->setFlags(item->getFlags() | ParserManager::ENTRY_TRANSIENT);
    }
}

void AppLogParse::updateEventSourceTable(std::string const& deviceType, std::string const& discovered,
                                         double confidence, uint8_t mappingFlags)
{
    if (!_eventSources->enabled()) {
        return;
    }
    bool const protobuf = _session->first != nullptr && (_session->first->getFlags() & PACKET_PROTOBUF) != 0;
    using PbVariant = com::ybn::kestrovane::tobren::structs::Variant;
    PbVariant const* sourceId = protobuf ? findEntry(LCSRCID, event().collection_meta()) : nullptr;
    PbVariant const* collectorId = protobuf ? findEntry(LCCID, event().collection_meta()) : nullptr;
    std::string const sourceIdText = entryText(sourceId);
    if ((source().isUndefined() || source().size() == 0) && sourceIdText.empty()) {
        if (_debugLogging) {
            Log::log(LogLevel::Debug, MODULE, fi18n("Encountered event without a source, logStats not updated."));
        }
        return;
    }
    if (deviceType == AGENT_TEST_DEVICE) {
        return;
    }
    _eventSourceKey.device = deviceType;
    _eventSourceKey.source = sourceId != nullptr ? sourceIdText : textOf(source());
    if (collectorId != nullptr) {
        _eventSourceKey.forwarder = entryText(collectorId);
    } else {
        _eventSourceKey.forwarder = forwarder().isUndefined() ? std::string() : textOf(forwarder());
    }
    _eventSourceKey.discoveredType = discovered.empty() ? _eventSourceKey.device : discovered;
    std::vector<std::string> groups;
    groups.reserve(_deviceGroups.size());
    for (Meta const* group : _deviceGroups) {
        groups.push_back(textOf(group->getValue()));
    }
    _eventSources->update(_eventSourceKey, int64_t(_session->firstTime), groups, confidence, mappingFlags,
                          collectionKinds());
}

} // namespace zt::lumivane
