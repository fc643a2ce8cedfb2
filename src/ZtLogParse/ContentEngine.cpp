#include "ZtLogParse/ContentEngine.h"

#include "ZtLogParse/CefExtension.h"
#include "ZtLogParse/CefLookup.h"
#include "ZtLogParse/CefVariableCallback.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtLogParse/LogParseFactory.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/Selectors.h"
#include "ZtLogParse/StructuredEvent.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtProtoBuf/StructuredIPv6.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace zt::lumivane {

namespace structs = com::ybn::kestrovane::tobren::structs;

std::string const ContentEngine::UNKNOWN = "unknown";

ContextMetaCallbacks::~ContextMetaCallbacks() = default;

namespace {

bool logging(char const* module)
{
    auto* log = Log::get();
    return log != nullptr && log->isLogging(module, LogLevel::Debug, false);
}

std::vector<std::string> const& noDevices()
{
    static std::vector<std::string> const none;
    return none;
}

// Drops every value: an engine without a receiver still resolves its matches.
class NullVariableCallback : public VariableCallback {
public:
    void operator()(VariableType const&, CharRange, CharRange) override {}
    void operator()(VariableType const&, std::string const&) override {}
    void operator()(VariableType const&, long) override {}
    void operator()(VariableType const&, Variant const&, CharRange) override {}
    void operator()(ScannerType, CharRange) override {}
};

NullVariableCallback& nullCallback()
{
    static NullVariableCallback callback;
    return callback;
}

// A non-text dictionary value as a typed value; false for formats that carry no meta value.
bool protoToVariant(structs::Variant const& value, Variant& out)
{
    switch (value.format()) {
    case structs::Variant::Int8:
        out = Variant(static_cast<int8>(value.int32()), ztInt8);
        return true;
    case structs::Variant::UInt8:
        out = Variant(static_cast<uint8>(value.uint32()), ztUInt8);
        return true;
    case structs::Variant::Int16:
        out = Variant(static_cast<int16>(value.int32()), ztInt16);
        return true;
    case structs::Variant::UInt16:
        out = Variant(static_cast<uint16>(value.uint32()), ztUInt16);
        return true;
    case structs::Variant::Int32:
        out = Variant(static_cast<int32>(value.int32()), ztInt32);
        return true;
    case structs::Variant::UInt32:
        out = Variant(static_cast<uint32>(value.uint32()), ztUInt32);
        return true;
    case structs::Variant::Int64:
        out = Variant(static_cast<int64>(value.int64()), ztInt64);
        return true;
    case structs::Variant::UInt64:
        out = Variant(static_cast<uint64>(value.uint64()), ztUInt64);
        return true;
    case structs::Variant::Float32:
        out = Variant(static_cast<float32>(value.float32()), ztFloat32);
        return true;
    case structs::Variant::Float64:
        out = Variant(static_cast<float64>(value.float64()), ztFloat64);
        return true;
    case structs::Variant::TimeT:
        out = Variant(static_cast<uint64>(value.has_time() ? value.time() : value.uint64()), ztTimeT);
        return true;
    case structs::Variant::Bool:
        out = Variant(std::string(value.bool_() ? "true" : "false"), ztText);
        return true;
    case structs::Variant::IPv4:
        if (!value.has_uint32())
            return false;
        out = Variant(boost::asio::ip::address_v4(value.uint32()).to_string(), ztIPv4);
        return true;
    case structs::Variant::IPv6: {
        if (!value.has_uint128())
            return false;
        out = Variant(boost::asio::ip::address_v6(structuredIPv6Bytes(value.uint128().lo(), value.uint128().hi()))
                          .to_string(),
                      ztIPv6);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// The functions of a CEF header or message cannot read message variables by position.
class CefMatchResolutionState : public MatchResolutionState {
public:
    using MatchResolutionState::MatchResolutionState;
    Function::ArgVariant getMessageVariable(std::uint16_t) override { return CharRange(); }
};

// The functions of a structured message read their arguments from the event's dictionaries.
class StructuredMatchArgsCallbacks : public FunctionArgCallbacks {
public:
    StructuredMatchArgsCallbacks(ContentEngine::Event const& event, TZVariant const& timezone)
        : _event(event), _timezone(timezone)
    {
    }
    Function::ArgVariant getFieldVariable(std::string const& name) override
    {
        return getStructuredMatchVariable(name, _event);
    }
    TZVariant const& timezone() const override { return _timezone; }

private:
    ContentEngine::Event const& _event;
    TZVariant const& _timezone;
};

ContentEngine::ContentEngine(std::shared_ptr<LogParseFactory> factory)
    : _factory(std::move(factory)), _trace(_headers), _headers(_trace),
      _spMatchResults(std::make_shared<MatchResults>()), _spHeldMatchResults(std::make_shared<MatchResults>())
{
    _confidence.setDeviceNamer([](ParseFile const* file) { return file != nullptr ? file->type() : std::string(); });
}

ContentEngine::~ContentEngine() = default;

void ContentEngine::load(MetaRegistrationCallback const& callback)
{
    auto content = _factory->acquire(callback, _messages);
    if (!content.headerGroup) {
        _definitions.reset();
        _messages.clear();
        ThrowException(Exception(fi18n("header group initialize error"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    _definitions = std::move(content.definitions);
    _messageIds = std::move(content.messageIds);
    _headers.initialize(content.headerGroup);
    _debugLogging = logging("LogParse");
    _trace.enable(logging("LogParse-Trace"));
    _parserInfo.setDebugLogging(_debugLogging);
    if (auto const* variable = _definitions->parserInfoVariable()) {
        _parserInfo.setInfoSink([this, variable](std::string const& text) { (*callbacks())(*variable, text); });
    } else {
        _parserInfo.setInfoSink({});
    }
    reset();
}

void ContentEngine::start()
{
    _confidence.setDebug(logging("LogParse-Confidence"));
}

VariableCallback* ContentEngine::callbacks() const
{
    return _variableCallbacks != nullptr ? _variableCallbacks : &nullCallback();
}

void ContentEngine::setSelectors(std::shared_ptr<Selectors const> selectors)
{
    _selectors = std::move(selectors);
}

VariableMapBase const& ContentEngine::variables() const
{
    ZtAssert(valid());
    return *_definitions->variables();
}

std::vector<ParseFile*> const& ContentEngine::files() const
{
    ZtAssert(valid());
    return _definitions->available();
}

void ContentEngine::reset()
{
    _separatorPending = false;
    _pendingSeparator = CharRange();
    _payload = CharRange();
    if (valid())
        _headers.resetHeaderState();
    _timezone = TZVariant();
    _confidence.reset();
    _bypassLexHeaderParsing = false;
    _directedGroup.reset();
    _discoveredType.clear();
    _dynamicDelta = false;
    _contentMappedDevices = nullptr;
}

void ContentEngine::setData(CharRange const& payload, CharRange const& context, CharRange const& messageIdHint)
{
    _payload = payload;
    _context = context;
    _messageIdHint = messageIdHint;
    _headers.setData(payload);
}

void ContentEngine::handPendingSeparator()
{
    _headers.foundLiteral(0, _pendingSeparator);
    _separatorPending = false;
    _pendingSeparator = CharRange();
}

void ContentEngine::match(std::uint32_t tokenId, CharRange const& found)
{
    if (_separatorPending && tokenId == 0 && found.begin() == _pendingSeparator.end()) {
        _pendingSeparator = CharRange(_pendingSeparator.begin(), found.end());
        return;
    }
    if (_separatorPending) {
        handPendingSeparator();
        processMatches();
    }
    if (tokenId != 0) {
        _headers.foundLiteral(tokenId, found);
    } else {
        _pendingSeparator = found;
        _separatorPending = true;
    }
}

void ContentEngine::processMatches()
{
    _headers.processLexicalMatches(_messages, false);
}

void ContentEngine::processLastMatch()
{
    if (!_bypassLexHeaderParsing)
        _headers.processLexicalMatches(_messages, !_separatorPending);
}

HeaderGroup::HeaderMatchResult ContentEngine::processDeviceMappings(EventSource const& source,
                                                                    DeviceMapHelper& helper, bool cefLabelSeen)
{
    _deviceType.clear();
    _directedGroup.reset();
    DeviceMapping const mapped = _selectors ? _selectors->findDeviceTypeAndTz(source, _timezone) : DeviceMapping();
    bool const hasContext = !_context.empty();
    bool const isHard = mapped.isHardMapped();
    bool const isSoft = mapped.isSoftMapped();
    DeviceMapping const dynamic = isHard ? DeviceMapping() : helper.query(source, _headers.contentMappingTimeout());
    bool const isContent = dynamic.isContentMapped();
    _contentMappedDevices = isContent ? &dynamic.devices() : nullptr;
    _dynamicDelta = isContent && dynamic.dynamicDelta();

    bool dynamicUsed = false;
    if (hasContext || isHard || isContent) {
        auto const& candidates = isHard ? mapped.devices() : isContent ? dynamic.devices() : noDevices();
        if (_trace.enabled())
            Log::log(LogLevel::Debug, "LogParse-Trace",
                     fi18n("Directed parsing: %1%%2%",
                           isContent ? "content-mapped" : isHard ? "hard-mapped" : "no-mapping",
                           hasContext ? " w/ context" : " w/o context"));
        auto [type, name, cef, group] =
            _headers.findHeaderMatch(_messages, _context, _messageIdHint, candidates, _timezone, cefLabelSeen);
        if (group) {
            _deviceType = name;
            _directedGroup = std::move(group);
        } else if (cefLabelSeen && cef) {
            _deviceType = name;
            _bypassLexHeaderParsing = true;
            return HeaderGroup::HeaderMatchResult::makeResult(true, true);
        } else {
            dynamicUsed = isContent && type == HeaderGroup::MappedDeviceMatch;
            auto const& devices = isHard || dynamicUsed ? candidates : noDevices();
            if (hasContext || !devices.empty())
                _deviceType = _headers.prioritizeMatches(_context, devices, std::string(), true);
        }
        _bypassLexHeaderParsing = !_deviceType.empty();
    }
    if (isSoft && !_bypassLexHeaderParsing)
        _deviceType = mapped.devices().front();
    _confidence.setMappingType(dynamicUsed ? dynamic.type() : mapped.type());
    _confidence.setContext(_bypassLexHeaderParsing && hasContext);
    return HeaderGroup::HeaderMatchResult::makeHeaderMatch(_bypassLexHeaderParsing);
}

MessageDefinition const* ContentEngine::doDirectedMessageMatch()
{
    if (!_directedGroup)
        return nullptr;
    if (_directedGroup->match(_payload, *_spMatchResults) != nullptr)
        return _spMatchResults->getDefinition();
    _directedGroup->reset();
    return nullptr;
}

ContentEngine::Resolution ContentEngine::resolveMatches()
{
    _spMatchResults->reset(_timezone);
    if (auto const* message = doDirectedMessageMatch()) {
        _confidence.setMessageMatch(true);
        _confidence.setDirectedMsgMatch(true);
        _confidence.setMatchedDevice(message->file());
        _discoveredType = message->file() != nullptr ? message->file()->type() : _deviceType;
        return Resolution{nullptr, message};
    }

    Resolution result;
    HeaderGroup::Match* firstValid = nullptr;
    bool singleDevice = true;
    bool held = false;
    auto take = [&](HeaderGroup::Match& candidate) {
        result.header = &candidate;
        result.message = _spMatchResults->getDefinition();
        held = false;
    };
    for (auto& candidate : _headers.matches()) {
        auto const& pattern = candidate.pattern();
        auto const* definition = candidate.definition();
        _trace.init(pattern);
        _trace.append("Complete Match");
        ZtAssert(pattern.group() < _messages.size());
        bool const known = candidate.validated.has_value();
        if (!candidate.validate(_payload)) {
            _trace.log("Invalid");
            if (!known)
                _headers.invalidateConfidenceMatch(definition->file(), pattern.priority());
            continue;
        }
        if (firstValid == nullptr)
            firstValid = &candidate;
        else if (definition->file() != firstValid->definition()->file())
            singleDevice = false;
        auto const part = candidate.state->getPayload(candidate.path, _payload);
        bool const hardcoded = definition->hasHardcodedMessageID();
        if (!candidate.group) {
            _trace.log("No Group");
            continue;
        }
        if (held && hardcoded) {
            _trace.log("Hardcoded ID, IGNORE");
            continue;
        }
        if (candidate.group->match(part, *_spMatchResults) == nullptr) {
            _trace.log("No Match");
            candidate.group->reset();
            candidate.group.reset();
            continue;
        }
        if (!hardcoded) {
            _trace.log("Match, STOP");
            take(candidate);
            break;
        }
        auto const prioritize = definition->prioritize();
        if (prioritize && *prioritize) {
            _trace.log("Match, Hardcoded ID, Allowed, STOP");
            take(candidate);
            break;
        }
        if (!prioritize && _headers.abovePrioritizeShortcut(pattern.matchPriority())) {
            _trace.log("Match, Hardcoded ID, Shortcut, STOP");
            take(candidate);
            break;
        }
        _trace.log("Match, hardcoded ID, CONTINUE");
        take(candidate);
        std::swap(_spMatchResults, _spHeldMatchResults);
        _spMatchResults->reset(_timezone);
        held = true;
        candidate.group->reset();
    }
    if (held)
        std::swap(_spMatchResults, _spHeldMatchResults);
    ZtAssert(_spMatchResults != nullptr);
    ZtAssert(result.message == nullptr || result.message == _spMatchResults->getDefinition());

    if (result.message == nullptr && firstValid != nullptr) {
        bool single = singleDevice;
        if (!singleDevice) {
            _headers.processThresholds();
            single = _headers.matches().size() == 1;
        }
        if (single) {
            // Thresholds rebuild the candidate list: take the one left, not a pointer into the old list.
            result.header = singleDevice ? firstValid : &_headers.matches().front();
            _trace.init(result.header->pattern());
            _trace.log("Complete Match - Single Device Match");
        }
    }

    _confidence.setMessageMatch(result.message != nullptr);
    if (result.header != nullptr) {
        _confidence.setPriority(result.header->pattern().matchPriority());
        _confidence.setMatchedDevice(result.header->definition()->file());
    }
    // A structured event's selector name may name no device: bypassed, yet without a type.
    auto const* file = _confidence.matchedDevice();
    _discoveredType = file != nullptr                                     ? file->type()
                      : _bypassLexHeaderParsing && !_deviceType.empty() ? _deviceType
                                                                        : UNKNOWN;
    return result;
}

MatchResult ContentEngine::completeMatch(bool structured, EventSource const& source, Event const* event)
{
    if (_separatorPending) {
        handPendingSeparator();
        processLastMatch();
    }
    bool override = false;
    TZVariant timezone = _timezone;
    if (_bypassLexHeaderParsing) {
        override = !_deviceType.empty();
    } else if (structured && _selectors && event != nullptr) {
        std::string buffer;
        Selector::VidProperty property = Selector::VID_NONE;
        auto const& name = _selectors->getMessageId(*event, buffer, property);
        if (name.empty())
            _headers.sortMatch();
        else
            override = _headers.filterMatch(name, true);
        timezone = _selectors->findDeviceTz(source);
    } else {
        _headers.sortMatch();
        bool const contentMapped = _contentMappedDevices != nullptr && !_contentMappedDevices->empty();
        if (contentMapped || !_deviceType.empty())
            _headers.prioritizeMatches(CharRange(), contentMapped ? *_contentMappedDevices : noDevices(), _deviceType,
                                       false);
    }
    if (!timezone.interface() && _selectors)
        timezone.setInterface(_selectors->getTzInterface());

    auto resolution = resolveMatches();
    if (_debugLogging)
        debugMatch(resolution.header, resolution.message);
    if (_bypassLexHeaderParsing && !_messageIdHint.empty() && !_deviceType.empty())
        override = true;
    auto const* matchedFile = _confidence.matchedDevice();
    if (!override && !_deviceType.empty() && (matchedFile == nullptr || matchedFile->type() != _deviceType)) {
        resolution = Resolution{};
        override = true;
    }

    MatchResult result;
    if (resolution.header != nullptr || (resolution.message != nullptr && !_messageIdHint.empty())) {
        auto const* header = resolution.header;
        auto const* message = resolution.message;
        auto const* device = header != nullptr ? header->definition() : message;
        if (_staticMetaCallbacks)
            _staticMetaCallbacks->addDeviceMatchMeta(message, device);
        if (structured && header != nullptr && event != nullptr)
            createProtobufMetas(*event, device, true);
        PatternState::FunctorErrors errors;
        auto const part = header != nullptr ? header->state->getPayload(header->path, _payload) : _payload;
        MatchResolutionState state(header != nullptr ? header->state : nullptr, header != nullptr ? header->path : 0,
                                   _payload, *_spMatchResults, part, timezone);
        if (header != nullptr)
            header->state->generateValues(state, *callbacks(), errors);
        if (message != nullptr) {
            _spMatchResults->generateValues(state, *callbacks(), errors);
            if (_staticMetaCallbacks)
                _staticMetaCallbacks->addMessageDefinitionMeta(*message);
        }
        if (header != nullptr && !_confidence.isHardMapped() && !_confidence.context() &&
            _headers.contentMappingEnabled() &&
            (device->isContentMapped() || (message != nullptr && message->isContentMapped())) &&
            device->file() != nullptr) {
            auto& mapping = result.contentMapping;
            mapping.deviceType = device->file()->type();
            mapping.alreadyMapped =
                _contentMappedDevices != nullptr &&
                std::find(_contentMappedDevices->begin(), _contentMappedDevices->end(), mapping.deviceType) !=
                    _contentMappedDevices->end();
            mapping.dynamicDelta = _dynamicDelta;
        }
        if (errors.hasError() && _staticMetaCallbacks)
            _staticMetaCallbacks->addFunctorErrorsMeta(errors);
    } else {
        if (_staticMetaCallbacks) {
            if (override) {
                auto const* file = _definitions ? _definitions->getFileFromDeviceType(_deviceType) : nullptr;
                auto const* legacy = dynamic_cast<LumivaneFile const*>(file);
                _staticMetaCallbacks->addDeviceOverrideMeta(_deviceType,
                                                            legacy != nullptr ? legacy->category() : std::string());
            } else {
                _staticMetaCallbacks->addDeviceMatchMeta(nullptr, nullptr);
            }
        }
        if (structured && event != nullptr)
            createProtobufMetas(*event, nullptr, true);
    }
    computeScore(result);
    return result;
}

void ContentEngine::computeScore(MatchResult& result)
{
    try {
        result.score = _confidence.confidence(_headers.getAllHeaderMatches(), _payload);
    } catch (DiscoveryScoreException const& e) {
        Log::log(LogLevel::Debug, "LogParse-Confidence", e.message());
        result.score = 0.0;
    }
}

void ContentEngine::debugMatch(HeaderGroup::Match const* header, MessageDefinition const* message) const
{
    std::string line = "Log starting '";
    line.append(_payload.begin(), _payload.begin() + std::min<std::size_t>(100, _payload.size()));
    line += "'";
    auto const& matches = _headers.matches();
    if (matches.empty()) {
        line += " Matched NO headers.";
        Log::log(LogLevel::Debug, "LogParse", line);
        return;
    }
    line += " matched headers: ";
    for (auto const& match : matches) {
        auto const* file = match.definition()->file();
        line += "device '" + (file != nullptr ? file->type() : std::string()) + "' header '" + match.pattern().id() +
                "',";
    }
    line.back() = '.';
    auto describe = [](MessageDefinition const& definition, char const* lead) {
        std::string text = definition.file() != nullptr
                               ? lead + std::string("Device: '") + definition.file()->type() + "' ID: '"
                               : std::string("ID: '");
        return text + definition.id() + "'";
    };
    if (header != nullptr)
        line += " Final header match: '" + describe(*header->definition(), " ") + ". ";
    else
        line += " No final header match. ";
    if (message != nullptr)
        line += " Final message match: " + describe(*message, "") + ".";
    else
        line += " No final message match.";
    Log::log(LogLevel::Debug, "LogParse", line);
}

HeaderGroup::HeaderMatchResult ContentEngine::processCefHeaderMatch()
{
    auto const* cef = _definitions ? _definitions->getCefDefinition() : nullptr;
    if (cef == nullptr)
        return HeaderGroup::HeaderMatchResult::makeResult(false, false);
    _deviceType.clear();
    _directedGroup.reset();
    auto const* file = dynamic_cast<ParseFile const*>(cef);
    if (file != nullptr && file->discoverable())
        _bypassLexHeaderParsing = _headers.findCefDeviceMatch(_messages, _deviceType);
    return HeaderGroup::HeaderMatchResult::makeCefMatch(_bypassLexHeaderParsing);
}

void ContentEngine::completeCef(EventSource const& source, bool structured, Event const* event)
{
    auto& matches = _headers.matches();
    auto const* cef = _definitions ? _definitions->getCefDefinition() : nullptr;
    if (matches.size() != 1 || cef == nullptr) {
        // The header group's search decides this from the event's text: refuse the event, not the thread.
        _discoveredType = UNKNOWN;
        ThrowException(Exception(fi18n("CEF event without exactly one CEF header match (%1% matches)", matches.size()),
                                 "LogParse", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    auto& header = matches.front();
    auto const extension = header.state->getPayload(header.path, _payload);
    auto const* headerDefinition = header.definition();
    std::string messageId = _deviceType;
    std::string device = _deviceType;
    MessageDefinition const* message = nullptr;
    TZVariant const timezone = _selectors ? _selectors->findDeviceTz(source) : TZVariant();
    auto& results = freshResults(timezone);
    // The CEF message is the group's only message; no pattern runs on the extension part.
    auto const* scan = dynamic_cast<ScanGroup const*>(header.group.get());
    if (scan != nullptr && scan->setManualMatch(results, extension) != nullptr) {
        message = results.getDefinition();
        messageId = message->id();
        if (device.empty())
            device = messageId;
    }
    processCefBody(extension, messageId);

    PatternState::FunctorErrors errors;
    CefVariableCallback callback(*callbacks());
    CefMatchResolutionState state(header.state, header.path, _payload, results, extension, timezone);
    if (message != nullptr || !messageId.empty()) {
        if (_staticMetaCallbacks)
            _staticMetaCallbacks->addCefDeviceMatchMeta(device, headerDefinition->id(), cef->findDeviceGroup(messageId),
                                                        message == nullptr);
        header.state->generateValues(state, callback, errors);
        if (message != nullptr) {
            results.generateValues(state, callback, errors);
            if (errors.hasError() && _staticMetaCallbacks)
                _staticMetaCallbacks->addFunctorErrorsMeta(errors);
            if (_staticMetaCallbacks)
                _staticMetaCallbacks->addMessageDefinitionMeta(*message);
        } else {
            results.generateMeta(callback, *headerDefinition);
        }
    } else {
        if (_staticMetaCallbacks)
            _staticMetaCallbacks->addDeviceOverrideMeta(UNKNOWN, std::string());
        header.state->generateValues(state, callback, errors);
        results.generateMeta(callback, *headerDefinition);
    }
    _discoveredType = device;
    if (structured && event != nullptr)
        createProtobufMetas(*event, message, true);
}

MatchResults& ContentEngine::freshResults(TZVariant const& timezone)
{
    // Neither the nodes nor the chosen message of an earlier event may reach this one.
    _spMatchResults->reset(timezone);
    _spMatchResults->clear();
    return *_spMatchResults;
}

void ContentEngine::processCefBody(CharRange const& extension, std::string const& messageId)
{
    auto const* cef = _definitions ? _definitions->getCefDefinition() : nullptr;
    if (cef == nullptr)
        return;
    auto view = [](CharRange const& range) { return std::string_view(range.begin(), range.size()); };
    auto const* cefFile = dynamic_cast<LumivaneFile const*>(cef);
    auto& results = *_spMatchResults;
    for (auto const& field : splitCefExtension(extension)) {
        auto const* variable = cef->findExtVar(view(field.key), messageId, view(field.label));
        if (variable == nullptr) {
            if (!field.isLabel)
                logParserInfo(std::string(field.key.begin(), field.key.end()), nullptr, true);
            continue;
        }
        auto value = field.value;
        if (cefFile != nullptr && results.typeCaptures() != nullptr &&
            !cefFile->isVarTypeMatch(variable->name, value, *results.typeCaptures()))
            continue;
        MatchNode node;
        node.type = Pattern::Node::VARIABLE;
        node.name = StringRange(variable->name.begin(), variable->name.end());
        node.range = value;
        node.variableTypeId = variable->variableIndex;
        results.push_back(node);
    }
}

void ContentEngine::logParserInfo(std::string const& name, MessageDefinition const* definition, bool cef)
{
    _parserInfo.report(name, definition != nullptr ? &definition->id() : nullptr, cef);
}

bool ContentEngine::processProtobufMatch(Event const& event)
{
    _deviceType.clear();
    _directedGroup.reset();
    if (_selectors) {
        std::string buffer;
        Selector::VidProperty property = Selector::VID_NONE;
        auto const& name = _selectors->getMessageId(event, buffer, property);
        if (!name.empty()) {
            auto const found = _headers.findHeaderMatch(_messages, Ranges::makeCharRange(name), CharRange(),
                                                        noDevices(), TZVariant(), false);
            _deviceType = std::get<1>(found);
            _bypassLexHeaderParsing = true;
        }
    }
    return _bypassLexHeaderParsing;
}

void ContentEngine::completeProtoBuf(Event const& event)
{
    TZVariant timezone;
    if (_selectors)
        timezone.setInterface(_selectors->getTzInterface());
    std::string buffer;
    static std::string const none;
    auto const& id = _selectors ? _selectors->getMessageId(event, buffer) : none;
    if (id.empty())
        ThrowException(Exception(fi18n("Error processing protobuf message because unresolved message id"), "LogParse", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    auto const* message = _definitions ? _definitions->message(id) : nullptr;
    if (message != nullptr && message->getParseType() != MessageDefinition::PROTOBUF)
        ThrowException(LogicError(fi18n("The structured definition %1% is not of type protobuf", id), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    bool const functors = message != nullptr && !message->content().functors.empty();
    if (_staticMetaCallbacks)
        _staticMetaCallbacks->addDeviceMatchMeta(message, message);
    StructuredMatchArgsCallbacks arguments(event, timezone);
    PatternState::FunctorErrors errors;
    auto& results = freshResults(timezone);
    if (functors) {
        results.setManualMessageMatch(message, CharRange());
        results.executeFunctors(arguments, errors);
    }
    createProtobufMetas(event, message, false);
    if (functors)
        results.generateFunctorMeta(arguments, *callbacks(), errors);
    if (message != nullptr && _staticMetaCallbacks) {
        _staticMetaCallbacks->addMessageDefinitionMeta(*message);
        if (errors.hasError())
            _staticMetaCallbacks->addFunctorErrorsMeta(errors);
    }
    if (message != nullptr && message->file() != nullptr)
        _discoveredType = message->file()->type();
    else
        _discoveredType = _deviceType.empty() ? UNKNOWN : _deviceType;
}

void ContentEngine::createProtobufMetas(Event const& event, MessageDefinition const* definition, bool collection)
{
    createProtobufMetas(event.collection_meta(), definition, true);
    createProtobufMetas(event.content_meta(), definition, collection);
}

void ContentEngine::createProtobufMetas(Dictionary const& dictionary, MessageDefinition const* definition,
                                        bool collection)
{
    for (auto const& entry : dictionary.entry())
        createProtoBufMeta(definition, entry.key(), entry.value(), collection);
}

void ContentEngine::createProtoBufMeta(MessageDefinition const* definition, std::string const& key,
                                       ProtoVariant const& value, bool collection)
{
    VariableType const* variable = nullptr;
    if (definition == nullptr)
        variable = _definitions && _definitions->variables() ? _definitions->variables()->find(key) : nullptr;
    else if (collection)
        variable = definition->file() != nullptr ? definition->file()->variable(key) : nullptr;
    else
        variable = definition->field(key);
    if (variable == nullptr) {
        if (!collection && definition != nullptr)
            logParserInfo(key, definition, false);
        return;
    }
    if (value.format() == structs::Variant::Text) {
        (*callbacks())(*variable, value.sval());
        return;
    }
    Variant typed;
    if (protoToVariant(value, typed))
        (*callbacks())(*variable, typed, CharRange());
}

} // namespace zt::lumivane
