#include "ZtLogParse/ParseEngine.h"

#include "ZtContent/ScanResult.h"
#include "ZtContent/ScanToken.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtLogParse/ContentEngine.h"
#include "ZtLogParse/DeviceMeta.h"
#include "ZtLogParse/EventSourceTable.h"
#include "ZtLogParse/LogEventMeta.h"
#include "ZtLogParse/MetaScrubber.h"
#include "ZtLogParse/Selectors.h"
#include "ZtLogParse/StructuredData.h"
#include "ZtLogParse/StructuredEvent.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Grammar/IPGrammarsFwd.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>

namespace zt::lumivane {

namespace pbs = com::ybn::kestrovane::tobren::structs;

namespace {

char const* const PARSE_ENGINE_MODULE = "LogParse";
std::size_t const CEF_WINDOW = 300;

[[noreturn]] void throwEventError(char const* text)
{
    ThrowException(Exception(fi18n(text), PARSE_ENGINE_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
}

/// "ZT", version 1, "ZTCP" at the start of at least 16 bytes.
bool isLogEventHeader(uint8_t const* data, std::size_t size)
{
    if (data == nullptr || size < sizeof(LogEventHeader)) {
        return false;
    }
    uint16_t version = 0;
    std::memcpy(&version, data + 2, sizeof(version));
    return data[0] == 'Z' && data[1] == 'T' && version == 1 && std::memcmp(data + 4, "ZTCP", 4) == 0;
}

std::string textOf(Variant const& value)
{
    std::string text;
    Variant::getValueText(value.format(), value.size(), value.value, text);
    return text;
}

bool rangeEquals(CharRange range, std::string_view text)
{
    return std::string_view(range.begin(), std::size_t(range.size())) == text;
}

} // namespace

ParseEngine::ParseEngine(std::shared_ptr<ScanStateCallbacks> scanState, std::shared_ptr<LogParseFactory> factory,
                         MetaVariableCallbacks* callbacks)
    : _mapped(std::make_unique<MappedVariables>())
    , _scrubber(std::make_unique<MetaScrubber>())
    , _content(std::make_unique<ContentEngine>(std::move(factory)))
    , _hit(std::make_unique<ScanResult>())
    , _event(std::make_unique<Event>())
    , _confidenceMeta(confidenceSettings().save)
    , _deviceMapHelper(std::make_shared<DeviceMapHelper>())
{
    _deviceMeta = std::make_unique<DeviceMeta>(*_scrubber, *_mapped);
    _deviceMapHelper->setShared(DeviceMap::make());
    _scrubber->setVariables(_mapped.get());
    _scrubber->setMetaCallbacks(callbacks);
    _scrubber->setSharedState(std::move(scanState));
    _content->setStaticMetaCallbacks(_deviceMeta.get());
    _content->setVariableCallbacks(_scrubber.get());
}

ParseEngine::~ParseEngine() = default;

VariableCallback& ParseEngine::metaCallbacks() { return *_scrubber; }

std::string const& ParseEngine::deviceTypeMeta() const { return _deviceMeta->deviceType(); }

std::vector<ParseFile*> const& ParseEngine::getFiles() const { return _content->files(); }

void ParseEngine::load(std::vector<ScanToken>& tokens,
                       std::function<uint32_t(char const*, ZtVariantFormat)> const& registration)
{
    _loaded = false;
    _content->load(registration);
    buildScanTokens(tokens);
    _content->reset();
    *_mapped = MappedVariables();
    _mapped->resolve(_content->variables(), *_scrubber);
    _loaded = true;
}

void ParseEngine::buildScanTokens(std::vector<ScanToken>& tokens)
{
    auto const& texts = _content->getHeaderTokens();
    ZtAssert(!texts.empty() && texts[0].empty());
    for (char const* separator : {"\n", "\v", "\r", " "}) {
        tokens.emplace_back(TOKEN_GROUP, 0, std::string_view(separator, 1), 0, _hit.get());
    }
    for (std::size_t n = 1; n < texts.size(); ++n) {
        std::size_t const length = std::size_t(texts[n].size());
        if (length == 0 || length > ScanToken::MaxLength) {
            // Such a literal can never be reported: its headers only match through mappings.
            Log::log(LogLevel::Warning, PARSE_ENGINE_MODULE,
                     fi18n("Header literal %1% of %2% bytes cannot be scanned for", n, length));
            continue;
        }
        tokens.emplace_back(TOKEN_GROUP, uint32_t(n), std::string_view(&*texts[n].begin(), length), 0, _hit.get());
    }
}

void ParseEngine::start() { _content->start(); }

void ParseEngine::reset()
{
    _content->reset();
    _scrubber->resetSingletons();
}

// ---------------------------------------------------------------------------
// Trailing meta

void ParseEngine::readTrailingItems(CharRange items, CharRange& range, Variant& value)
{
    char const* at = items.begin();
    char const* const end = items.end();
    while (at < end) {
        uint8_t const type = uint8_t(at[0]);
        if (type == logevent::ITEM_END || end - at < 2) {
            return;
        }
        std::size_t const length = uint8_t(at[1]);
        char const* const bytes = at + 2;
        // The last item is followed by at least the end byte.
        if (std::size_t(end - bytes) <= length) {
            return;
        }
        switch (type) {
        case logevent::ITEM_IPV4:
            if (length == 4) {
                uint32_t v4 = 0;
                for (int i = 0; i < 4; ++i) {
                    v4 |= uint32_t(uint8_t(bytes[i])) << (8 * i);
                }
                value.setIPv4(v4);
            }
            break;
        case logevent::ITEM_IPV6:
            if (length == 16) {
                uint64_t low = 0;
                uint64_t high = 0;
                for (int i = 0; i < 8; ++i) {
                    low |= uint64_t(uint8_t(bytes[i])) << (8 * i);
                    high |= uint64_t(uint8_t(bytes[8 + i])) << (8 * i);
                }
                value.setIPv6(uint128(low, high));
            }
            break;
        case logevent::ITEM_HOST:
            value.setText(bytes, length);
            break;
        case logevent::ITEM_DEVICE_TYPE:
            range = CharRange(bytes, bytes + length);
            break;
        default:
            break;
        }
        at = bytes + length;
    }
}

bool ParseEngine::checkForTrailingMeta(PacketData& packet)
{
    if (_trailingHandled) {
        return false;
    }
    _trailingHandled = true;
    _trailingRange = CharRange();
    _trailingValue.reset();
    if ((packet.getFlags() & PACKET_PROTOBUF) != 0 || packet.getDataSize() <= 15 ||
        !isLogEventHeader(packet.getData(), packet.getDataSize())) {
        return false;
    }
    auto const* header = reinterpret_cast<LogEventHeader const*>(packet.getData());
    uint16_t const messageLength = header->messageLength;
    // A payload shorter than the message has no trailing part to take away.
    if (packet.getPayloadSize() <= messageLength) {
        return false;
    }
    packet.setAppSize(messageLength);
    auto const* items = reinterpret_cast<char const*>(packet.getAppPayload());
    readTrailingItems(CharRange(items, items + packet.getAppPayloadSize()), _trailingRange, _trailingValue);
    packet.removeAppPayload();
    packet.setAppSize(0);
    return true;
}

// ---------------------------------------------------------------------------
// Event begin

bool ParseEngine::hasCefLabel(CharRange text)
{
    std::string_view const window(text.begin(), std::min<std::size_t>(std::size_t(text.size()), CEF_WINDOW));
    return window.find("CEF:0|") != std::string_view::npos;
}

CharRange ParseEngine::protobufText(std::string const& raw)
{
    char const* begin = raw.data();
    char const* const end = raw.data() + raw.size();
    if (raw.size() > 4 && raw[0] == '<') {
        if (raw[2] == '>') {
            begin += 3;
        } else if (raw[3] == '>') {
            begin += 4;
        }
    }
    while (begin != end && (*begin == ' ' || (*begin >= 9 && *begin <= 13))) {
        ++begin;
    }
    return CharRange(begin, end);
}

uint32_t ParseEngine::protobufPriority(pbs::Variant const* value)
{
    if (value == nullptr) {
        return 0;
    }
    if (value->has_uint32()) {
        return value->uint32();
    }
    if (value->has_sval()) {
        std::string const& text = value->sval();
        uint32_t number = 0;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size()) {
            return number;
        }
        Log::log(LogLevel::Debug, PARSE_ENGINE_MODULE, fi18n("Invalid text value in syslog.pri field: %1%", text));
        return 0;
    }
    Log::log(LogLevel::Debug, PARSE_ENGINE_MODULE, fi18n("Unexpected syslog.pri format: %1%", int(value->format())));
    return 0;
}

EventSource ParseEngine::eventSource() const
{
    EventSource source;
    if (_source.format() == ztIPv4 || _source.format() == ztIPv6 || _source.format() == ztText) {
        source.format = Variant::getFormatText(_source.format());
        source.address = textOf(_source);
    }
    if (!_forwarder.isUndefined()) {
        source.forwarder = textOf(_forwarder);
    }
    return source;
}

void ParseEngine::setCollectionContext(pbs::Variant const* protobufSource, uint32_t priority,
                                       Zt5424ParseHelper const* helper)
{
    if (_header != nullptr) {
        LogEventSource const found = applyLogEventMeta(*_header, _packet->getDataSize(), *_scrubber, *_mapped,
                                                       priority, protobufSource, helper);
        _source = found.source;
        _forwarder = found.forwarder;
    }
    if (!_trailingValue.isUndefined()) {
        writeDeviceValue(*_scrubber, *_mapped, _trailingValue);
    }
}

ParseEngine::BeginResult ParseEngine::foundBegin(PacketData& packet)
{
    BeginResult result;
    checkForTrailingMeta(packet);
    _trailingHandled = false;
    _packet = &packet;
    auto const* payload = reinterpret_cast<char const*>(packet.getPayload());
    _payload = CharRange(payload, payload + packet.getPayloadSize());
    _application = CharRange(payload + packet.getAppSize(), _payload.end());
    // Data that does not hold a log event header (an imported raw line) has no header meta.
    _header = isLogEventHeader(packet.getData(), packet.getDataSize())
                  ? reinterpret_cast<LogEventHeader*>(const_cast<uint8_t*>(packet.getData()))
                  : nullptr;
    _collectionKinds = 0;
    _source.reset();
    _forwarder.reset();
    _deviceMeta->clear();
    _protobuf = (packet.getFlags() & PACKET_PROTOBUF) != 0;
    _rfc5424 = (packet.getFlags() & PACKET_RFC5424) != 0;
    _cef = false;
    if (!_loaded) {
        return result;
    }

    if (_protobuf) {
        result = processProtobufMessages(_payload);
        _collectionKinds |= PROTOBUF;
        return result;
    }
    CharRange appName;
    CharRange messageId;
    int64_t collectionTime = 0;
    // Lives until the event's context is written: its ranges point into it.
    Zt5424ParseHelper helper;
    if (_rfc5424) {
        if (helper.parse(_payload, sharedMessageParse())) {
            collectionTime = helper.collectionTime;
            appName = helper.device;
            messageId = helper.messageId;
            setCollectionContext(nullptr, helper.prival, &helper);
            processCollectionContextMeta(helper.getContext());
        }
        if (helper.hasMeta()) {
            processZt5424MetaElements(helper.getMeta());
        }
        _collectionKinds |= KESTROVANE;
    } else {
        setCollectionContext(nullptr, 0, nullptr);
        _collectionKinds |= _forwarder.isUndefined() ? SYSLOG : LUMIVANE;
    }
    _lastScanPosition = 0;
    _content->setData(_application, appName.empty() ? _trailingRange : appName, messageId);

    bool const cefLabel = hasCefLabel(_application);
    EventSource const source = eventSource();
    HeaderGroup::HeaderMatchResult match;
    if (cefLabel && _content->selectors() != nullptr) {
        TZVariant timezone;
        if (_content->selectors()->findDeviceTypeAndTz(source, timezone).empty()) {
            match = _content->processCefHeaderMatch();
        }
    }
    if (!match.matched()) {
        match = _content->processDeviceMappings(source, *_deviceMapHelper, cefLabel);
    }
    result.matched = match.matched();
    result.lexed = match.isLexed();
    _cef = match.isCef();
    result.cef = _cef;
    if (_cef) {
        packet.addFlags(PACKET_CEF);
    }
    if (_rfc5424 && collectionTime != 0) {
        result.collectionTime = collectionTime;
    }
    return result;
}

ParseEngine::BeginResult ParseEngine::processProtobufMessages(CharRange payload)
{
    BeginResult result;
    if (!_eventDeserialized) {
        _event->Clear();
        _lastScanPosition = 0;
        if (!_event->ParseFromArray(payload.begin(), int(payload.size()))) {
            throwEventError("Error serializing protobuf message for parsing");
        }
    }
    pbs::Variant const* const type = findEntry(MSGTYPE, _event->collection_meta());
    if (type == nullptr) {
        throwEventError("Error processing protobuf message because of missing message type");
    }
    if (type->format() != pbs::Variant_Format_UInt8) {
        throwEventError("Error processing protobuf message because message type is incorrect format");
    }
    pbs::Variant const* const sourceId = findEntry(LCSRCID, _event->collection_meta());
    uint32_t const priority = protobufPriority(findEntry(LCSYSPRI, _event->content_meta()));
    setCollectionContext(sourceId, priority, nullptr);
    if (type->uint32() != 0) {
        return result;
    }
    std::string const& raw = _event->raw_message();
    if (raw.empty()) {
        throwEventError("Error processing protobuf message because raw message is empty");
    }
    // The raw message is one field of the encoded event, so it is always the shorter of the two.
    if (raw.size() >= std::size_t(payload.size())) {
        throwEventError("Error processing protobuf message because raw message size is not less than protobuf size");
    }
    CharRange const text = protobufText(raw);
    result.decoded = text;
    result.hasDecoded = true;
    _content->setData(text, CharRange(), CharRange());
    result.matched = _content->processProtobufMatch(*_event);
    result.lexed = !_content->bypassLexHeaderParsing();
    return result;
}

void ParseEngine::writeText(VariableType const* variable, std::string_view, CharRange value, bool escaped)
{
    if (variable == nullptr) {
        return;
    }
    if (escaped) {
        std::string text;
        rfc5424::StructuredData::unescape(std::string_view(value.begin(), std::size_t(value.size())), true, text,
                                          true);
        (*_scrubber)(*variable, text);
    } else {
        (*_scrubber)(*variable, value, CharRange());
    }
}

void ParseEngine::processCollectionContextMeta(std::vector<rfc5424::SDParam> const& params)
{
    bool cidSeen = false;
    for (rfc5424::SDParam const& param : params) {
        CharRange const name(param.name.begin(), param.name.end());
        CharRange const value(param.value.begin(), param.value.end());
        if (rangeEquals(name, "lc.src")) {
            std::string text;
            if (param.escaped) {
                rfc5424::StructuredData::unescape(std::string_view(value.begin(), std::size_t(value.size())), true,
                                                  text, true);
            } else {
                text.assign(value.begin(), value.end());
            }
            Variant address;
            if (auto const v4 = parseIPv4(text)) {
                address.setIPv4(*v4);
            } else if (auto const v6 = parseIPv6(text)) {
                address.setIPv6(*v6);
            } else {
                address.setText(text.data(), text.size());
            }
            writeDeviceValue(*_scrubber, *_mapped, address);
            continue;
        }
        if (rangeEquals(name, "lc.cid")) {
            if (cidSeen && _lcContext) {
                writeText(_mapped->lcCid, "lc.cid", value, param.escaped);
            }
            cidSeen = true;
            continue;
        }
        if (rangeEquals(name, "lc.pn") || rangeEquals(name, "lc.msgid") ||
            rangeEquals(name, "lc.srcid") || rangeEquals(name, "lc.ctime")) {
            continue;
        }
        if (rangeEquals(name, "lc.ctype") && rangeEquals(value, "logstash")) {
            _collectionKinds |= LOGSTASH;
        } else if (rangeEquals(name, "lc.uuid")) {
            _collectionKinds |= ENDPOINT;
        }
        if (!_lcContext) {
            continue;
        }
        auto const found = _mapped->context.find(std::string(name.begin(), name.end()));
        if (found != _mapped->context.end() && found->second != nullptr) {
            writeText(found->second, found->first, value, param.escaped);
        }
    }
}

void ParseEngine::processZt5424MetaElements(std::vector<rfc5424::SDParam> const& params)
{
    // Only the legacy table maps meta keys back to its variables.
    auto const* table = dynamic_cast<LumivaneVariables const*>(&_content->variables());
    if (table == nullptr) {
        return;
    }
    for (rfc5424::SDParam const& param : params) {
        VariableType const* const variable = table->findZtKey(std::string(param.name.begin(), param.name.end()));
        if (variable != nullptr) {
            writeText(variable, {}, CharRange(param.value.begin(), param.value.end()), param.escaped);
        }
    }
}

// ---------------------------------------------------------------------------
// Tokens and end

void ParseEngine::foundToken(ScanToken const& token)
{
    if (!_loaded || _content->bypassLexHeaderParsing() || _packet == nullptr) {
        return;
    }
    CharRange range;
    if (token.isDecodeResult()) {
        auto const* begin = reinterpret_cast<char const*>(token.decodeTokenBegin());
        auto const* end = reinterpret_cast<char const*>(token.decodeTokenEnd());
        auto const* bufferBegin = reinterpret_cast<char const*>(token.decodeBufferBegin());
        auto const* bufferEnd = reinterpret_cast<char const*>(token.decodeBufferEnd());
        if (begin < bufferBegin || end > bufferEnd || begin > end) {
            return;
        }
        range = CharRange(begin, end);
    } else {
        ScanResult const* hit = token.getResult();
        if (hit == nullptr) {
            return;
        }
        std::size_t const endOffset = std::size_t(hit->getPacketPos()) + 1;
        if (endOffset < token.getLength() || endOffset > std::size_t(_payload.size())) {
            return;
        }
        range = CharRange(_payload.begin() + endOffset - token.getLength(), _payload.begin() + endOffset);
        if (_packet->getAppSize() != 0 && range.begin() < _application.begin()) {
            return;
        }
    }
    uint64_t const position = token.scanPosition();
    if (position != _lastScanPosition) {
        _content->processMatches();
        _lastScanPosition = position;
    }
    _content->match(token.getTokenId(), range);
}

std::tuple<double, uint8_t, std::string const&> ParseEngine::foundEnd()
{
    static std::string const none;
    if (!_loaded) {
        return {0.0, uint8_t(0), none};
    }
    if (_mapped->medium != nullptr) {
        (*_scrubber)(*_mapped->medium, long(32));
    }
    bool const structured = _protobuf || _eventDeserialized;
    EventSource const source = eventSource();
    MatchResult match;
    uint8_t flags = 0;
    if (!_content->bypassLexHeaderParsing()) {
        _content->processLastMatch();
        match = _content->completeMatch(structured, source, structured ? _event.get() : nullptr);
    } else if (_cef) {
        _content->completeCef(source, _eventDeserialized, _event.get());
        match.score = 1.0;
        flags |= CEF;
    } else if (_protobuf) {
        _content->completeProtoBuf(*_event);
    } else {
        match = _content->completeMatch(structured, source, structured ? _event.get() : nullptr);
    }
    if (!match.contentMapping.deviceType.empty() && !source.format.empty()) {
        _deviceMapHelper->learn(source, match.contentMapping.deviceType, int64_t(std::time(nullptr)));
    }
    LogConfidenceScore const confidence = _content->getConfidenceScore();
    if (confidence.context()) {
        flags |= CONTEXT;
    }
    if (confidence.isContentMapped()) {
        flags |= CONTENT;
    }
    if (confidence.isHardMapped()) {
        flags |= MANUAL;
    }
    if (confidence.isSoftMapped()) {
        flags |= AUTO;
    }
    std::string const& discovered = _content->getDiscoveredType();
    if (_confidenceMeta) {
        if (_mapped->deviceDisc != nullptr) {
            (*_scrubber)(*_mapped->deviceDisc, LogConfidenceScore::toVariant(match.score), CharRange());
        }
        if (!discovered.empty() && _mapped->deviceDiscType != nullptr) {
            (*_scrubber)(*_mapped->deviceDiscType, discovered);
        }
    }
    return {match.score, flags, discovered};
}

} // namespace zt::lumivane
