#include "ZtParse/ParserManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtLogParse/AppLogParse.h"
#include "ZtLogParse/MetaVariable.h"
#include "ZtParse/LookupData.h"
#include "ZtParse/Parser.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>
#include <cstring>

namespace zt {

ParserManager::ParserManager(std::string const& text, unsigned int instance) : _text(text), _instance(instance) {}

ParserManager::~ParserManager() = default;

Meta* ParserManager::addMeta(MemPageCollectionV<Meta>& metas, SessionData const& session, char const* key,
                             Variant const& value)
{
    Meta meta(0, key, session.id, value, 0);
    uint32_t const size = MetaMemorySize(meta);
    bool const isSessionId = meta.isType("sessionid");
    MemPage* last = metas.pageCount() == 0 ? nullptr : *(metas.page_end() - 1);
    if (!isSessionId && last != nullptr && !last->empty() && last->nextNoMax<Meta>(size) == nullptr) {
        // The item opens a new page, which must begin with the session-id meta: that meta is
        // given more room than the old page has left, so it lands on the new page.
        Variant id;
        id.setUInt64(session.id);
        Meta sessionId(0, "sessionid", session.id, id, 0);
        uint32_t const idSize = std::max(MetaMemorySize(sessionId), last->freeBytes() + 1);
        Meta* place = metas.push_back(sessionId, idSize, false);
        if (place == nullptr) {
            ThrowException(LogicError(fi18n("Meta item does not fit into a page"), "Parse", 1), __PRETTY_FUNCTION__,
                           __LINE__);
        }
        std::memcpy(static_cast<void*>(place), &sessionId, MetaMemorySize(sessionId));
        last = *(metas.page_end() - 1);
    }
    size_t const pages = metas.pageCount();
    Meta* placed = metas.push_back(meta, size, true);
    if (placed == nullptr || (!isSessionId && pages != 0 && metas.pageCount() != pages)) {
        ThrowException(LogicError(fi18n("Meta item does not fit into a page"), "Parse", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    // The page holds a bitwise copy now; a separate value buffer belongs to it.
    if (meta.getSize() > ztVariantMaxSize) {
        std::memset(static_cast<void*>(&meta.value), 0, sizeof(meta.value));
        meta.value.format = ztUndefined;
    }
    return placed;
}

uint64_t ParserManager::parse(SessionData& session, MemPageCollectionV<Meta>& metas)
{
    ZtAssert(metas.empty());
    ++_sessions;
    for (int i = 0; i < session.getStreamCount(); ++i) {
        _bytesSeen += session.getStream(i)->payloadBytes;
    }
    _statsChanged = true;
    if (_factories && _factories->parseScript) {
        uint64_t const count = _factories->parseScript(*this, session, metas);
        _metas += metas.size();
        return count;
    }
    Variant sessionId;
    sessionId.setUInt64(session.id);
    addMeta(metas, session, "sessionid", sessionId);
    if (_postParser && !_sessionSourceKey.empty()) {
        Variant value;
        value.setText(_sessionSourceValue);
        addMeta(metas, session, _sessionSourceKey.c_str(), value);
    }
    if (metas.size() > _settings.maxMetaEntries) {
        ThrowException(LogicError("Max Meta Reached", "Parse", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    _metas += metas.size();
    return metas.size();
}

void ParserManager::reload(std::shared_ptr<ParserManagerFactories> const& factories, bool firstTime)
{
    ZtAssert(factories != nullptr);
    bool const wasRunning = _running;
    if (_running) {
        stop();
    }
    unloadParsers();
    if (factories->barrier().wait()) {
        factories->runOneTimeInit();
    }
    factories->barrier().wait();
    if (!factories->loadFailure.empty()) {
        ThrowException(Exception(factories->loadFailure, "Parse", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    for (auto const& name : factories->parserNames) {
        _parsers.push_back(std::make_unique<Parser>(name));
    }
    if (factories->withLogParser) {
        _logParser = std::make_unique<lumivane::AppLogParse>();
        _logParser->enableLcContextMeta(_settings.lcContextMode, _settings.lcContext);
    }
    if (factories->withPostParser) {
        _postParser = std::make_unique<Parser>("post");
    }
    _factories = factories;
    ++_reloads;
    _statsChanged = true;
    (void)firstTime;
    if (wasRunning) {
        start();
    }
}

void ParserManager::unloadParsers()
{
    _parsers.clear();
    _logParser.reset();
    _postParser.reset();
    _factories.reset();
    _statsChanged = true;
}

void ParserManager::start() { _running = true; }

void ParserManager::stop() { _running = false; }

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

bool ParserManager::getParseStats(GlobalParseStats& stats, bool /*detailed*/)
{
    if (!_statsChanged) {
        return false;
    }
    _statsChanged = false;
    stats.sessions = _sessions;
    stats.metas = _metas;
    stats.parsers.clear();
    for (auto const& parser : _parsers) {
        ParserInfo info;
        info.texts[0] = parser->getName();
        info.sessions = _sessions;
        stats.parsers.push_back(std::move(info));
    }
    return true;
}

void ParserManager::getDefaultParseStats(GlobalParseStats& stats) const
{
    ParserInfo info;
    info.texts[0] = "sessionid";
    stats.parsers.push_back(info);
}

void ParserManager::getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed) const
{
    bytesSeen = _bytesSeen;
    bytesParsed = _bytesParsed;
}

void ParserManager::describeSchema(std::string& out, SchemaOptions const& /*options*/) const
{
    out.clear();
    for (auto const& parser : _parsers) {
        out += parser->getName() + "\n";
    }
}

void ParserManager::describeDevices(std::string& out, bool /*detailed*/, std::string const& /*device*/) const
{
    out.clear();
}

void ParserManager::describeLogParseMeta(std::vector<lumivane::MetaVariable>& out) const { out.clear(); }

std::vector<StringParams> ParserManager::describeDeviceHeaders(std::set<std::string> const& /*devices*/) const
{
    return {};
}

Parser* ParserManager::getParser(char const* name) const
{
    for (auto const& parser : _parsers) {
        if (parser->getName() == name) {
            return parser.get();
        }
    }
    return nullptr;
}

void ParserManager::addFeed(std::shared_ptr<LookupData> const& lookup)
{
    boost::mutex::scoped_lock lock(_lock);
    _feeds.erase(std::remove_if(_feeds.begin(), _feeds.end(), [&](auto const& f) { return f->name == lookup->name; }),
                 _feeds.end());
    _feeds.push_back(lookup);
}

void ParserManager::removeFeed(std::shared_ptr<LookupData> const& lookup)
{
    boost::mutex::scoped_lock lock(_lock);
    _feeds.erase(std::remove_if(_feeds.begin(), _feeds.end(), [&](auto const& f) { return f->name == lookup->name; }),
                 _feeds.end());
}

void ParserManager::dropFeeds()
{
    boost::mutex::scoped_lock lock(_lock);
    _feeds.clear();
}

std::vector<std::string> ParserManager::feeds() const
{
    boost::mutex::scoped_lock lock(_lock);
    std::vector<std::string> names;
    for (auto const& feed : _feeds) {
        names.push_back(feed->name);
    }
    return names;
}

void ParserManager::setDisabledParsers(std::string const& text, std::shared_ptr<ScanTreeFactory> factory, bool log)
{
    _settings.disabledParsers = text;
    _settings.scanTreeFactory = std::move(factory);
    _statsChanged = true;
    if (log && _instance == 0) {
        Log::log(LogLevel::Info, "Parse", fi18n("Disabled parsers: %1%", text));
    }
}

void ParserManager::setLegacyMetaEnabledParsers(std::string const& text, bool log)
{
    _settings.legacyMetaParsers = text;
    if (log && _instance == 0) {
        Log::log(LogLevel::Info, "Parse", fi18n("Legacy meta enabled parsers: %1%", text));
    }
}

void ParserManager::setParsingSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries)
{
    _settings.minParserBytes = minBytes;
    _settings.maxParserBytes = maxBytes;
    _settings.maxMetaEntries = maxEntries;
}

void ParserManager::enableLcContextMeta(int mode, bool context)
{
    boost::mutex::scoped_lock lock(_lock);
    _settings.lcContextMode = mode;
    _settings.lcContext = context;
    if (_logParser) {
        _logParser->enableLcContextMeta(mode, context);
    }
}

void ParserManager::enableEventSourceStats(bool enabled, uint32_t pruneMinutes)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_logParser) {
        _logParser->enableEventSourceStats(enabled, pruneMinutes);
    }
}

bool ParserManager::removeEventSourceStat(lumivane::DeviceHostAndForwarder const& key)
{
    boost::mutex::scoped_lock lock(_lock);
    return _logParser && _logParser->removeEventSourceStat(key);
}

void ParserManager::clearEventSourceStats()
{
    boost::mutex::scoped_lock lock(_lock);
    if (_logParser) {
        _logParser->clearEventSourceStats();
    }
}

std::shared_ptr<lumivane::EventSourceTable> ParserManager::getEventSourceTable() const
{
    boost::mutex::scoped_lock lock(_lock);
    return _logParser ? _logParser->getEventSourceTable() : nullptr;
}

void ParserManager::setSessionSource(std::string const& source)
{
    _settings.sessionSource = source;
    _sessionSourceKey.clear();
    _sessionSourceValue.clear();
    if (source.empty()) {
        return;
    }
    size_t const equals = source.find('=');
    if (equals == std::string::npos || equals == 0) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Session source type '%1%' was not recognized or is wrong type, ignoring", source));
        return;
    }
    _sessionSourceKey = source.substr(0, equals);
    _sessionSourceValue = source.substr(equals + 1);
}

} // namespace zt
