#include "ZtParse/ParserManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtLogParse/ContentEngine.h"
#include "ZtLogParse/Selectors.h"
#include "ZtParse/AppLogParse.h"
#include "ZtLogParse/MetaVariable.h"
#include "ZtParse/ContentTokenLexer.h"
#include "ZtParse/IPScanningParser.h"
#include "ZtParse/IPv6ScanningParser.h"
#include "ZtParse/LogTokenParser.h"
#include "ZtParse/ParseRulesScanningParser.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/PostSessionScanner.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtParse/LookupData.h"
#include "ZtParse/NetworkParser.h"
#include "ZtParse/ParseUtils.h"
#include "ZtParse/PostParser.h"
#include "ZtParse/RootParser.h"
#include "ZtParse/TokenLexer.h"
#include "ZtParse/TokenParser.h"

#include <algorithm>
#include <cctype>

namespace zt {

namespace {

ParserInfo describeParser(Parser& parser)
{
    ParserInfo info;
    info.texts[0] = parser.getName();
    info.texts[1] = parser.getDescription();
    info.texts[2] = parser.getDefinition();
    info.texts[3] = parser.error();
    info.texts[4] = parser.getUUID();
    info.enabled = parser.enabled();
    return info;
}

} // namespace

std::atomic<bool> ParserManager::_blowOffValve{false};

ParserManager::ParserManager(std::string const& contentDirectory, unsigned int instance)
    : _lexer(std::make_unique<ContentTokenLexer>()), _contentDirectory(contentDirectory), _instance(instance)
{
    _rulesEngine.setMetaOutputHandler(
        [this](PacketRuleHelp const& rule, MetaCallbackOptions const& options) { addRuleMeta(rule, options); });
}

ParserManager::~ParserManager()
{
    try {
        unloadParsers();
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, "Parse", fi18n("Failed to unload parsers: %1%", e.what()));
    }
}

void ParserManager::managerLog(bool quiet, LogLevel level, std::string const& text) const
{
    if (_instance == 0 && !quiet) {
        Log::log(level, "Parse", text);
    }
}

void ParserManager::setLexer(std::unique_ptr<TokenLexer> lexer)
{
    ZtAssert(lexer != nullptr);
    _lexer = std::move(lexer);
    _lexer->setSingleByteTokens(_captureMode == CAPTURE_LOGS);
}

void ParserManager::allocate(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet)
{
    ZtAssert(factories != nullptr);
    if (!_parsers.empty()) {
        return;
    }
    if (!factories->loadFailure.empty()) {
        ThrowException(Exception(factories->loadFailure, "Parse", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    ZtAssert(_captureMode == CAPTURE_NETWORK || _captureMode == CAPTURE_LOGS || _captureMode == CAPTURE_CUSTOM);

    std::vector<std::unique_ptr<Parser>> list;
    auto root = std::make_unique<RootParser>(factories->transformType(), factories->transformSalt(),
                                             factories->transforms());
    auto network = std::make_unique<NetworkParser>();
    root->setDid(_settings.did);
    RootParser* rootPtr = root.get();
    NetworkParser* networkPtr = network.get();
    PostParser* postPtr = nullptr;
    list.push_back(std::move(root));
    list.push_back(std::move(network));
    if (factories->withPostParser) {
        auto post = std::make_unique<PostParser>(networkPtr, rootPtr);
        postPtr = post.get();
        list.push_back(std::move(post));
    }
    // Protocol, scanning, GeoIP2, Lua, XML-defined and feed parsers join the list as they are built.
    lumivane::AppLogParse* logParser = nullptr;
    std::shared_ptr<ScanningParserState> scanState;
    if (_captureMode == CAPTURE_LOGS && factories->withLogParser) {
        // A bad configuration throws here and the list is not built.
        TokenizerConfiguration const& tokenizer =
            factories->tokenizer() ? *factories->tokenizer() : TokenizerConfiguration::defaults();
        scanState = std::make_shared<ScanningParserState>(tokenizer.deviceSet);
        auto owned = std::make_unique<lumivane::AppLogParse>(scanState, factories->logParseFactory());
        logParser = owned.get();
        list.push_back(std::move(owned));
        auto const wrap = [&list](std::shared_ptr<ScanningParserBase> scanner) {
            list.push_back(std::make_unique<PostSessionScanner>(std::move(scanner)));
        };
        wrap(std::make_shared<ParseRulesScanningParser>(scanState, factories->parseRuleSource,
                                                        factories->parseRulesScanTree()));
        wrap(std::make_shared<IPScanningParser>(scanState));
        wrap(std::make_shared<IPv6ScanningParser>(scanState));
        wrap(std::make_shared<LogTokenParser>(tokenizer, scanState));
    } else if (_captureMode == CAPTURE_CUSTOM) {
        for (auto const& make : factories->parserMakers) {
            auto parser = make();
            ZtAssert(parser != nullptr);
            list.push_back(std::move(parser));
        }
    }

    _parserStats.assign(list.size(), ParserStats());
    _dependents.clear();
    std::string names;
    for (uint32_t n = 0; n < list.size(); ++n) {
        Parser& parser = *list[n];
        parser.setHandle(n);
        parser.init(this);
        names += parser.getName() + ",";
        std::string const lowered = parse::lowerAscii(parser.getName());
        for (auto const& dependency : parser.getParserDependencies()) {
            _dependents[parse::lowerAscii(dependency)].push_back(lowered);
        }
    }
    {
        std::lock_guard lock(_logParserLock);
        _logParser = logParser;
        _scanState = std::move(scanState);
        if (_logParser) {
            _logParser->enableLcContextMeta(uint8_t(_settings.lcContextMode), _settings.lcContext);
            if (_settings.selectors != nullptr) {
                _logParser->getContentEngine().setSelectors(_settings.selectors);
            }
            // The sources counted so far outlive a reload.
            if (_keptEventSources) {
                _logParser->setEventSourceTable(_keptEventSources);
                _keptEventSources.reset();
            }
        }
    }
    _rootParser = rootPtr;
    _networkParser = networkPtr;
    _postParserPtr = postPtr;
    _postParser = postPtr;
    {
        std::lock_guard lock(_parsersLock);
        _parsers.swap(list);
    }
    managerLog(quiet, LogLevel::Info, fi18n("Parser manager created parsers '%1%'", names));
    _factories = factories;
    _allocationTime = std::time(nullptr);
    _statsChanged = true;
}

void ParserManager::reload(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet)
{
    ZtAssert(factories != nullptr);
    rebuild(factories, quiet, true);
    ++_reloads;
}

void ParserManager::rebuild(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet, bool meet)
{
    bool const wasRunning = _running;
    std::pair<std::string, std::string> source;
    std::exception_ptr failure;
    // A failure here still lets go of the parsers and arrives at the barrier: the other parse
    // threads wait there for this one.
    try {
        if (_running) {
            stop();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        if (_postParserPtr != nullptr) {
            source = _postParserPtr->getSessionSource();
        }
        unloadParsers();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (meet) {
        factories->rendezvous();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    allocate(factories, quiet);
    setDisabledParsers(_settings.disabledParsers, factories->scanTreeFactory(), quiet);
    if (_postParserPtr != nullptr) {
        updateAppAndCollectionRules();
        _postParserPtr->setNetRules(_settings.netRules);
        if (!source.first.empty() && !source.second.empty()) {
            _postParserPtr->setSessionSource(source.first + "=" + source.second);
        } else if (!_settings.sessionSource.empty()) {
            _postParserPtr->setSessionSource(_settings.sessionSource);
        }
    }
    if (!_settings.adapterTable.empty()) {
        Log::log(LogLevel::Debug, "Parse", "Parser manager setting Adapter table for NETWORK parser.");
        _networkParser->setAdapterTable(_settings.adapterTable);
    }
    if (_settings.netFlowTemplates) {
        _networkParser->setNetFlowTemplateMap(_settings.netFlowTemplates);
    }
    _statsChanged = true;
    if (wasRunning) {
        start();
    }
}

void ParserManager::unloadParsers()
{
    if (_parsers.empty()) {
        return;
    }
    {
        std::lock_guard lock(_feedLock);
        // The feed parser goes with the list; the loaded feeds stay with the manager.
    }
    {
        std::lock_guard lock(_logParserLock);
        if (_logParser) {
            _keptEventSources = _logParser->getEventSourceTable();
        }
        _logParser = nullptr;
        _scanState.reset();
    }
    _postParser = nullptr;
    _postParserPtr = nullptr;
    _rootParser = nullptr;
    _networkParser = nullptr;
    _session = nullptr;
    _stream = nullptr;
    std::vector<std::unique_ptr<Parser>> list;
    {
        std::lock_guard lock(_parsersLock);
        _parsers.swap(list);
    }
    // Every parser is destroyed even when one's exit fails; the first failure is passed on.
    std::exception_ptr failure;
    for (auto& parser : list) {
        try {
            parser->exit();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
        parser.reset();
    }
    resetData();
    _metaEntries.clear();
    _callbacks.clear();
    _parsedBytes = 0;
    _totalBytes = 0;
    _blowOffCount = 0;
    _parserStats.clear();
    _notifyParsers.clear();
    _dependents.clear();
    _factories.reset();
    _statsChanged = true;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ParserManager::resetData()
{
    if (_tokenValues) {
        _tokenValues->clear();
    }
    _preSessionParsers.clear();
    _postSessionParsers.clear();
    _tokenParsers.clear();
    _alwaysParsers.clear();
    _portParsers.clear();
    _tokenGroupParsers.clear();
    _lexer->clearTokens();
    _notifyParsers.clear();
    for (auto& stats : _parserStats) {
        stats.portCallbacks = 0;
        stats.tokenCallbacks = 0;
    }
}

void ParserManager::start()
{
    if (_parsers.empty()) {
        // Nothing to start until parsers load; the parse stage may start before its first load.
        _running = true;
        return;
    }
    _running = true;
    _lexer->findReset();
    for (auto const& parser : _parsers) {
        parser->start();
    }
}

void ParserManager::stop()
{
    // Cleared first: a parser that fails to stop leaves a stopped manager behind.
    _running = false;
    for (auto const& parser : _parsers) {
        parser->stop();
    }
}

// ----- lookups -----

Parser* ParserManager::getParser(char const* name) const
{
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(_parsersLock);
    for (auto const& parser : _parsers) {
        if (parser->getName() == name) {
            return parser.get();
        }
    }
    return nullptr;
}

TokenParser* ParserManager::getTokenParser(uint16_t appType) const
{
    std::lock_guard lock(_parsersLock);
    for (auto const& parser : _parsers) {
        if (parser->getType() == Parser::TOKEN) {
            auto* token = static_cast<TokenParser*>(parser.get());
            if (token->getAppType() == appType) {
                return token;
            }
        }
    }
    return nullptr;
}

std::vector<Parser*> ParserManager::parsers() const
{
    std::lock_guard lock(_parsersLock);
    std::vector<Parser*> out;
    for (auto const& parser : _parsers) {
        out.push_back(parser.get());
    }
    return out;
}

uint16_t ParserManager::getAppType() const { return _session == nullptr ? 0 : _session->applicationType; }

StringParams ParserManager::getOptions(std::string const& parser) const
{
    std::string text;
    if (!_options.get(parser, text)) {
        return StringParams();
    }
    return StringParams(text);
}

// ----- settings -----

void ParserManager::setCaptureMode(CaptureMode mode)
{
    _captureMode = mode;
    _lexer->setSingleByteTokens(mode == CAPTURE_LOGS);
}

void ParserManager::setDid(std::string const& did)
{
    std::string lowered = did;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    _settings.did = lowered;
    // Taken at once: a decoder id applied after the first load still reaches the sessions.
    if (_rootParser != nullptr) {
        _rootParser->setDid(lowered);
    }
}

void ParserManager::setOptions(std::string const& options)
{
    _settings.options = options;
    _options = StringParams(options);
}

void ParserManager::setLanguage(Language* language)
{
    bool const changed = language != _settings.language;
    _settings.language = language;
    _tokenValues.reset();
    if (language != nullptr) {
        _tokenValues = std::make_unique<TokenValues>(*language, 5);
    }
    // Handles name keys of the language they were registered in: the parsers register again.
    if (changed && loaded() && _factories != nullptr) {
        auto const bundle = _factories;
        rebuild(bundle, true, false);
    }
}

void ParserManager::setNetRules(std::vector<std::string> const& rules)
{
    _settings.netRules = rules;
    if (_postParserPtr != nullptr) {
        _postParserPtr->setNetRules(rules);
    }
}

void ParserManager::setAppRules(RuleList const& rules)
{
    _settings.appRules = rules;
    updateAppAndCollectionRules();
}

void ParserManager::setCollectionRules(RuleList const& rules)
{
    _settings.collectionRules = rules;
    updateAppAndCollectionRules();
}

void ParserManager::updateAppAndCollectionRules()
{
    // Kept until a post parser exists; the next load installs them.
    if (_postParserPtr == nullptr) {
        return;
    }
    _rulesEngine.setAppRules(_settings.appRules, _settings.language);
    _rulesEngine.setCollectionRules(_settings.collectionRules, _settings.language);
    _rulesEngine.setAppRuleCallbacks(*_postParserPtr);
    if (_settings.language != nullptr && _tokenValues &&
        _tokenValues->totalKeys() != _settings.language->tokenCount()) {
        _tokenValues->updateTokens(*_settings.language, 5);
    }
    _appRulesActive = !_rulesEngine.empty() && _tokenValues != nullptr;
}

void ParserManager::setParsingSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries)
{
    _settings.minParserBytes = minBytes;
    _settings.maxParserBytes = maxBytes;
    _settings.maxMetaEntries = maxEntries;
}

void ParserManager::setSessionSource(std::string const& source)
{
    ZtAssert(_postParserPtr != nullptr);
    _settings.sessionSource = source;
    _postParserPtr->setSessionSource(source);
}

void ParserManager::setEnableDecrypt(bool enable)
{
    std::lock_guard lock(_parsersLock);
    _settings.enableDecrypt = enable;
    if (getTokenParser(443) == nullptr && _captureMode == CAPTURE_NETWORK) {
        Log::log(LogLevel::Warning, "Parse", "Unable to locate parser AppSSL to enable/disable decryption");
    }
}

void ParserManager::setNetFlowTemplateMap(NetFlowTemplateMapPtr templates)
{
    _settings.netFlowTemplates = templates;
    if (_networkParser != nullptr) {
        _networkParser->setNetFlowTemplateMap(std::move(templates));
    }
}

void ParserManager::setAdapterTable(std::vector<std::string> const& adapters)
{
    _settings.adapterTable = adapters;
    if (_networkParser != nullptr) {
        _networkParser->setAdapterTable(adapters);
    }
}

std::vector<std::string> ParserManager::getAdapterTable() const
{
    return _networkParser == nullptr ? std::vector<std::string>() : _networkParser->getAdapterTable();
}

void ParserManager::setSelectors(std::shared_ptr<lumivane::Selectors> selectors)
{
    std::lock_guard lock(_logParserLock);
    _settings.selectors = std::move(selectors);
    if (_logParser != nullptr && _settings.selectors != nullptr) {
        _logParser->getContentEngine().setSelectors(_settings.selectors);
    }
}

void ParserManager::enableLcContextMeta(int mode, bool context)
{
    std::lock_guard lock(_logParserLock);
    _settings.lcContextMode = mode;
    _settings.lcContext = context;
    if (_logParser) {
        _logParser->enableLcContextMeta(uint8_t(mode), context);
    }
}

// ----- feeds -----

bool ParserManager::addFeed(std::shared_ptr<LookupData> const& lookup)
{
    std::lock_guard lock(_feedLock);
    _feeds.erase(std::remove_if(_feeds.begin(), _feeds.end(), [&](auto const& f) { return f->name == lookup->name; }),
                 _feeds.end());
    _feeds.push_back(lookup);
    return true;
}

bool ParserManager::removeFeed(std::shared_ptr<LookupData> const& lookup)
{
    std::lock_guard lock(_feedLock);
    auto const before = _feeds.size();
    _feeds.erase(std::remove_if(_feeds.begin(), _feeds.end(), [&](auto const& f) { return f->name == lookup->name; }),
                 _feeds.end());
    return _feeds.size() != before;
}

bool ParserManager::dropFeeds()
{
    std::lock_guard lock(_feedLock);
    _feeds.clear();
    return true;
}

std::vector<std::string> ParserManager::feeds() const
{
    std::lock_guard lock(_feedLock);
    std::vector<std::string> names;
    for (auto const& feed : _feeds) {
        names.push_back(feed->name);
    }
    return names;
}

// ----- statistics and descriptions -----

void ParserManager::assignInactiveTime()
{
    auto const now = std::chrono::steady_clock::now();
    _inactiveTime += now - _mark;
    _mark = now;
}

void ParserManager::assignActiveTime()
{
    auto const now = std::chrono::steady_clock::now();
    _activeTime += now - _mark;
    _mark = now;
}

bool ParserManager::getParseStats(GlobalParseStats& stats, bool detailed)
{
    _timing = detailed;
    if (!_statsChanged) {
        return false;
    }
    _statsChanged = false;
    stats.sessions = _sessions;
    stats.metas = _metasTotal;
    stats.appRuleStats = _rulesEngine.getStats();
    stats.parsers.clear();
    std::lock_guard lock(_parsersLock);
    for (auto const& parser : _parsers) {
        ParserInfo info = describeParser(*parser);
        info.sessions = _sessions;
        if (detailed) {
            for (uint32_t handle : parser->getMetaHandles()) {
                MetaEntry const& entry = _metaEntries[handle - 1];
                MetaStats meta;
                meta.name = entry.meta.getType();
                meta.count = entry.count;
                meta.setStatus(entry.flags);
                info.metas += entry.count;
                info.metaStats.push_back(std::move(meta));
            }
        }
        stats.parsers.push_back(std::move(info));
    }
    return true;
}

void ParserManager::getDefaultParseStats(GlobalParseStats& stats) const
{
    std::lock_guard lock(_parsersLock);
    if (_parsers.empty()) {
        ParserInfo info;
        info.texts[0] = RootParser::SYSTEM;
        stats.parsers.push_back(info);
        return;
    }
    for (auto const& parser : _parsers) {
        ParserInfo info = describeParser(*parser);
        stats.parsers.push_back(std::move(info));
    }
}

void ParserManager::getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed) const
{
    bytesSeen = _totalBytes;
    bytesParsed = _parsedBytes;
}

void ParserManager::describeMemory(std::string& out, uint64_t& total, std::string const& separator) const
{
    out.clear();
    total = 0;
    out.reserve(_parsers.size() * 35);
    for (auto const& parser : _parsers) {
        uint64_t const memory = parser->getMemUsage();
        out += parser->getName() + "=" + std::to_string(memory) + separator;
        total += memory;
    }
}

void ParserManager::describeSchema(std::string& out, SchemaOptions const& /*options*/) const
{
    out.clear();
    std::lock_guard lock(_parsersLock);
    for (auto const& parser : _parsers) {
        out += parser->getName() + "\n";
    }
}

void ParserManager::describeDevices(std::string& out, bool /*detailed*/, std::string const& /*device*/) const
{
    std::lock_guard lock(_logParserLock);
    out.clear();
}

void ParserManager::describeLogParseMeta(std::vector<lumivane::MetaVariable>& out) const { out.clear(); }

std::vector<StringParams> ParserManager::describeDeviceHeaders(std::set<std::string> const& /*devices*/) const
{
    return {};
}

void ParserManager::enableEventSourceStats(bool enabled, uint32_t pruneMinutes)
{
    std::lock_guard lock(_logParserLock);
    if (_logParser) {
        _logParser->enableEventSourceStats(enabled, pruneMinutes);
    }
}

bool ParserManager::removeEventSourceStat(lumivane::DeviceHostAndForwarder const& key)
{
    std::lock_guard lock(_logParserLock);
    return _logParser && _logParser->removeEventSourceStat(key);
}

void ParserManager::clearEventSourceStats()
{
    std::lock_guard lock(_logParserLock);
    if (_logParser) {
        _logParser->clearEventSourceStats();
    }
}

std::shared_ptr<lumivane::EventSourceTable> ParserManager::getEventSourceTable() const
{
    std::lock_guard lock(_logParserLock);
    return _logParser ? _logParser->getEventSourceTable() : nullptr;
}

} // namespace zt
