// The parse pass of one session, the token parser notifications and the charging of CPU time.

#include "ZtParse/ParserManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtParse/Parser.h"
#include "ZtParse/PostParser.h"
#include "ZtParse/RootParser.h"
#include "ZtParse/TokenLexer.h"
#include "ZtParse/TokenParser.h"
#include "ZtUtils/Threads/MemPageCollection.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace zt {

/// The parser currently running, for the length of one call into it.
class ParserManager::CallScope {
public:
    CallScope(ParserManager& manager, Parser* parser) : _stack(manager._callStack) { _stack.push_back(parser); }
    ~CallScope() { _stack.pop_back(); }
    CallScope(CallScope const&) = delete;
    CallScope& operator=(CallScope const&) = delete;

private:
    std::vector<Parser*>& _stack;
};

void adjustLexer(TokenLexer& lexer, ParserManager::ScanConfig const& config, uint16_t service, uint32_t defaultLimit)
{
    auto const entry = config.protocolLimits.find(service);
    bool const found = entry != config.protocolLimits.end();
    uint32_t const limit = found ? entry->second : defaultLimit;
    bool const relative = config.stepScanning && limit != 0;
    uint64_t const base = relative ? lexer.truePosition() : 0;
    // A limit that would pass the largest count reads to the end instead of wrapping to a small one.
    uint64_t const total = base + limit;
    lexer.setByteLimit(limit == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
}

void ParserManager::chargeTop()
{
    if (!_callStack.empty()) {
        charge(_callStack.back());
    }
}

void ParserManager::charge(Parser* parser)
{
    auto const now = std::chrono::steady_clock::now();
    if (_timing && parser != nullptr && parser->getHandle() < _parserStats.size()) {
        _parserStats[parser->getHandle()].time += std::chrono::nanoseconds(now - _mark).count();
        _mark = now;
    }
}

uint64_t ParserManager::parse(SessionData& session, MemPageCollectionV<Meta>& metas)
{
    ZtAssert(metas.empty());
    ++_sessions;
    _statsChanged = true;
    if (_factories && _factories->parseScript) {
        uint64_t const count = _factories->parseScript(*this, session, metas);
        _metasTotal += metas.size();
        return count;
    }
    _metas = &metas;
    if (_appRulesActive && _tokenValues) {
        _tokenValues->clear();
    }
    _session = &session;
    _stream = &session.streams[0];
    if (_blowOffValve.load(std::memory_order_relaxed)) {
        session.flags &= ~SESSION_PARSE_PAYLOAD;
        ++_blowOffCount;
    }
    _numMeta = 0;
    _payloadOffsets.clear();
    _activeParsers.clear();
    _pageLeads.clear();
    _callStack.clear();
    _callbackDepth = 0;
    _callbacksArmed = false;
    Finalisation finalisation;

    // The session's clean-up runs on every way out, the pool shortage that leaves as an
    // exception included: nothing of this session may stay behind for the next.
    struct CleanUp {
        ParserManager& manager;
        ~CleanUp()
        {
            manager._payloadOffsets.report();
            manager._callbacksArmed = false;
            manager._activeParsers.clear();
            manager._callStack.clear();
            manager._metasTotal += manager._numMeta;
            manager._metas = nullptr;
            manager._session = nullptr;
            manager._stream = nullptr;
        }
    } const cleanUp{*this};

    try {
        parseSteps(session, finalisation);
    } catch (MemPageCollectionV<Meta>::PoolException const&) {
        handlePoolShortage();
        throw;
    } catch (Exception const& e) {
        if (e.code() == MAX_META_CODE && e.module() == "Parse") {
            alertOnFailure("Parse: " + e.message());
        } else {
            alertOnFailure("Parse: Failure");
        }
        Log::log(LogLevel::Failure, "Parse", fi18n("Meta processing failed for session with: %1%", e.message()));
    } catch (std::bad_cast const& e) {
        alertOnFailure("Parse: Failure bad_cast");
        Log::log(LogLevel::Debug, "Parse", fi18n("Meta processing failed for session with: %1%", e.what()));
    } catch (std::exception const& e) {
        alertOnFailure("Parse: Failure");
        Log::log(LogLevel::Failure, "Parse", fi18n("Meta processing failed for session with: %1%", e.what()));
    } catch (...) {
        alertOnFailure("Parse: Unknown");
        Log::log(LogLevel::Failure, "Parse", "Meta processing failed for session with an unknown exception");
    }
    finalizeSessionParse(session, finalisation);
    ZtAssert(metas.size() == _numMeta);
    return _numMeta;
}

void ParserManager::alertOnFailure(std::string const& alert)
{
    if (_numMeta == 0) {
        return;
    }
    try {
        addAlert(alert);
    } catch (MemPageCollectionV<Meta>::PoolException const&) {
        handlePoolShortage();
        throw;
    }
}

void ParserManager::handlePoolShortage()
{
    static std::string const TRUNCATE = "Parse: Truncate";
    try {
        MemPageCollectionV<Meta>& metas = *_metas;
        ZtAssert(metas.pageCount() != 0);
        while (!metas.empty() && (*(metas.page_end() - 1))->freeBytes() < TRUNCATE.size() + META_MEMORY_NO_PAYLOAD) {
            metas.pop_back();
            --_numMeta;
            ZtAssert(metas.pageCount() != 0);
        }
        addAlert(TRUNCATE);
    } catch (...) {
        // The shortage itself is what the parse stage hears about.
    }
}

void ParserManager::parseSteps(SessionData& session, Finalisation& finalisation)
{
    for (auto const& parser : _parsers) {
        ZtAssert(parser != nullptr);
        parser->sessionInit();
    }
    for (PreSessionParser* parser : _preSessionParsers) {
        CallScope const scope(*this, parser);
        parser->parse(session);
        charge(parser);
    }
    runDelayedCallbacks();
    if ((session.flags & SESSION_PARSE_PAYLOAD) != 0) {
        parseStream(session.streams[0]);
        if ((session.flags & SESSION_TWO_STREAMS) != 0) {
            _activeParsers.clear();
            parseStream(session.streams[1]);
        }
    }
    auto const now = std::chrono::steady_clock::now();
    _scanTime += now - _mark;
    _mark = now;
    for (size_t i = finalisation.next; i < _postSessionParsers.size(); ++i) {
        // Past it before it runs: an interface that throws is not called again at finalisation.
        finalisation.next = i + 1;
        PostSessionInterface* post = _postSessionParsers[i];
        auto* parser = dynamic_cast<Parser*>(post);
        CallScope const scope(*this, parser);
        post->sessionEnd(session);
        charge(parser);
    }
    finalisation.done = true;
    runAppRules(session);
}

void ParserManager::runDelayedCallbacks()
{
    _callbacksArmed = true;
    MemPageCollectionV<Meta>& metas = *_metas;
    uint64_t const count = metas.size();
    // The root parser's own session items and the page leads never reach callbacks; they are
    // told apart by identity, so a disabled root key moves no other item out of the run.
    std::vector<Meta*> items;
    items.reserve(count);
    uint64_t n = 0;
    for (auto it = metas.begin(); it != metas.end() && n < count; ++it, ++n) {
        Meta* item = &*it;
        bool const lead = std::find(_pageLeads.begin(), _pageLeads.end(), item) != _pageLeads.end();
        if (!lead && (_rootParser == nullptr || !_rootParser->isSessionItem(item))) {
            items.push_back(item);
        }
    }
    for (Meta* item : items) {
        fireCallbacks(item, nullptr);
    }
}

void ParserManager::checkForNewParser(TokenParser* parser)
{
    auto const at = std::lower_bound(_activeParsers.begin(), _activeParsers.end(), parser,
                                     [](TokenParser* a, TokenParser* b) { return a->getHandle() < b->getHandle(); });
    if (at != _activeParsers.end() && *at == parser) {
        return;
    }
    {
        CallScope const scope(*this, parser);
        parser->foundBegin(_session, _stream);
    }
    auto const place = std::lower_bound(_activeParsers.begin(), _activeParsers.end(), parser,
                                        [](TokenParser* a, TokenParser* b) { return a->getHandle() < b->getHandle(); });
    _activeParsers.insert(place, parser);
}

void ParserManager::parseStream(StreamData& stream)
{
    _stream = &stream;
    uint16_t client = 0;
    uint16_t server = 0;
    _session->getSessionPort(client, server);
    for (TokenParser* parser : _alwaysParsers) {
        CallScope const scope(*this, parser);
        checkForNewParser(parser);
        charge(parser);
    }
    if ((_session->flags & SESSION_HEADER_MATCHED) == 0) {
        bool const claimed = performPortNotify(client, server);
        if (!claimed || _alwaysScan) {
            performScanNotify();
        }
    }
    // Copied: a parser's end may begin no new parser, but the list must not move under us.
    std::vector<TokenParser*> const active = _activeParsers;
    for (TokenParser* parser : active) {
        uint32_t const before = _numMeta;
        CallScope const scope(*this, parser);
        parser->foundEnd();
        if (_session->applicationType == 0 && _numMeta > before) {
            _session->applicationType = parser->getAppType();
        }
        charge(parser);
    }
}

bool ParserManager::performPortNotify(uint16_t client, uint16_t server)
{
    bool result = false;
    auto found = _portParsers.find(client);
    if (found != _portParsers.end()) {
        result = firePortNotify(client, found->second);
    }
    if (server == client) {
        return result;
    }
    found = _portParsers.find(server);
    if (found != _portParsers.end() && firePortNotify(server, found->second)) {
        result = true;
    }
    return result;
}

bool ParserManager::firePortNotify(uint16_t port, std::vector<TokenParser*> const& parsers)
{
    bool result = false;
    for (TokenParser* parser : parsers) {
        checkForNewParser(parser);
        CallScope const scope(*this, parser);
        uint16_t const appType = _session->applicationType;
        uint32_t const before = _numMeta;
        ZtAssert(parser->getHandle() < _parserStats.size());
        ++_parserStats[parser->getHandle()].portCallbacksCount;
        parser->foundPort(port);
        if (_session->applicationType != appType) {
            if (_session->applicationType == 0 && _numMeta > before) {
                _session->applicationType = parser->getAppType();
            }
            result = true;
        }
        charge(parser);
    }
    return result;
}

uint64_t ParserManager::performScanNotify()
{
    StreamData& stream = *_stream;
    _totalBytes += stream.payloadBytes;
    TokenLexer& lexer = *_lexer;
    lexer.setPacket(stream.first);
    lexer.setByteLimit(_settings.minParserBytes);
    bool adjusted = false;
    uint16_t lastService = 0;
    ScanConfig const& config = _settings.scanConfig;
    while (ScanToken const* token = lexer.findNext()) {
        if (!adjusted || config.stepScanning) {
            adjusted = true;
            adjustLexer(lexer, config, _session->applicationType, _settings.maxParserBytes);
        }
        auto const owner = _tokenGroupParsers.find(lexer.groupId(*token));
        if (owner != _tokenGroupParsers.end()) {
            TokenParser* parser = owner->second;
            CallScope const scope(*this, parser);
            checkForNewParser(parser);
            uint32_t const before = _numMeta;
            ZtAssert(parser->getHandle() < _parserStats.size());
            ++_parserStats[parser->getHandle()].tokenCallbacksCount;
            parser->foundToken(*token);
            if (_session->applicationType == 0 && _numMeta > before) {
                _session->applicationType = parser->getAppType();
            }
            charge(parser);
        }
        uint16_t const service = _session->applicationType;
        if (service != lastService && config.protocolLimits.count(service) != 0) {
            adjustLexer(lexer, config, service, lexer.byteLimit());
            lastService = service;
        }
    }
    uint64_t const consumed = lexer.truePosition();
    if (stream.payloadBytes != 0) {
        _parsedBytes += std::min<uint64_t>(consumed, stream.payloadBytes);
    }
    lexer.findReset();
    return consumed;
}

void ParserManager::runAppRules(SessionData& session)
{
    if (_numMeta == 0) {
        return;
    }
    auto const [processing, record] = _rulesEngine.runAppRules(session, _tokenValues.get());
    session.flagsNoSave = processing;
    // The keep/filter/truncate decision travels with the record: the storage stages leave a
    // filtered session out and the assembler hands the decision on to the session's packets.
    session.flags = record;
    if (_settings.explicitCollection) {
        ZtAssert(_captureMode == CAPTURE_LOGS);
        session.collectionHandle = *_settings.explicitCollection;
        if (session.first != nullptr) {
            session.first->setCollectionHandle(*_settings.explicitCollection);
        }
        return;
    }
    std::string const collection = _rulesEngine.runCollectionRules(session, _tokenValues.get());
    if (!collection.empty() && _settings.collections) {
        auto const& map = *_settings.collections;
        if (map.exists(collection)) {
            session.collectionHandle = map[collection];
        }
    }
}

void ParserManager::finalizeSessionParse(SessionData& session, Finalisation& finalisation)
{
    // Each step is guarded on its own: one failing parser does not keep the others, or the
    // rules, from finishing the session.
    auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (MemPageCollectionV<Meta>::PoolException const&) {
            handlePoolShortage();
            throw;
        } catch (...) {
        }
    };
    while (finalisation.next < _postSessionParsers.size()) {
        PostSessionInterface* post = _postSessionParsers[finalisation.next++];
        guarded([&] {
            CallScope const scope(*this, dynamic_cast<Parser*>(post));
            post->sessionEnd(session);
        });
    }
    if (!finalisation.done) {
        finalisation.done = true;
        guarded([&] { runAppRules(session); });
    }
}

// ----- notifications and decoders -----

bool ParserManager::queueDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range)
{
    return _lexer->queueDecoder(type, offset, length, range);
}

bool ParserManager::installDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range)
{
    return _lexer->installDecoder(type, offset, length, range);
}

bool ParserManager::installDecodedBuffer(uint32_t length, ByteRange range)
{
    return _lexer->installDecodedBuffer(length, range);
}

uint32_t ParserManager::getPacketCount() const { return _lexer->packetCount(); }

void ParserManager::fireNotifications(uint32_t source, Notification const& notification, ScanToken const* token,
                                      MetaCallbackOptions const* options)
{
    if (_notifyParsers.empty()) {
        return;
    }
    chargeTop();
    for (TokenParser* parser : _notifyParsers) {
        CallScope const scope(*this, parser);
        parser->onNotify(source, notification, token, options);
        charge(parser);
    }
}

void ParserManager::notify(uint32_t source, HttpNotifications value, ScanToken const* token,
                           MetaCallbackOptions const* options)
{
    fireNotifications(source, HttpNotification(value), token, options);
}

void ParserManager::notify(uint32_t source, Notification const& notification, ScanToken const* token,
                           MetaCallbackOptions const* options)
{
    fireNotifications(source, notification, token, options);
}

void ParserManager::notify(uint32_t source, OpenAppIDFlowFlag flag)
{
    fireNotifications(source, OpenAppIDNotification(flag), nullptr, nullptr);
}

void ParserManager::notifyHTTP2Headers(std::string_view headers, std::string_view text, bool flag)
{
    if (_notifyParsers.empty()) {
        return;
    }
    chargeTop();
    for (TokenParser* parser : _notifyParsers) {
        CallScope const scope(*this, parser);
        checkForNewParser(parser);
        parser->onNotifyHttp2Headers(headers, text, flag);
        charge(parser);
    }
}

} // namespace zt
