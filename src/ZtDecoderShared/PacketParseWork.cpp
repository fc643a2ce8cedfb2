#include "ZtDecoderShared/PacketParseWork.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/LogSessionRewrite.h"
#include "ZtParse/AppLogParse.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtLogParse/MetaVariable.h"
#include "ZtLogParse/Selectors.h"
#include "ZtLua/LuaDebugger.h"
#include "ZtParse/DisabledParsersMap.h"
#include "ZtParse/FeedsReload.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/LookupData.h"
#include "ZtParse/Parser.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/ScanTreeFactory.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <mutex>
#include <sstream>

namespace zt {

namespace {

char const* const PARSE_WORK_MODULE = "LogParse";
char const* const PACKET = "Packet";

std::string const WORK_ASSEM_PARSE_TOTAL = "assem.parser.total";
std::string const WORK_ASSEM_PARSE_BYTES = "assem.parser.bytes";
std::string const WORK_ASSEM_PARSER_MIN = "assem.parser.minbytes";
std::string const WORK_ASSEM_PARSER_MAX = "assem.parser.maxbytes";
std::string const WORK_ASSEM_PARSER_MAXENTRIES = "assem.parser.maxentries";
std::string const WORK_ASSEM_PARSER_FILETYPE = "assem.parser.filetype";
std::string const WORK_ASSEM_VOTING_WEIGHTS = "assem.voting.weights";
std::string const WORK_ASSEM_VOZO_LIMIT = "assem.vozo.limit";
std::string const WORK_ASSEM_LUA_DISABLE = "assem.lua.disable";
std::string const WORK_ASSEM_LUA_LIMIT = "assem.lua.limit";
std::string const WORK_ASSEM_TRANS_MODE = "assem.trans.mode";
std::string const WORK_ASSEM_PARSER_STATS = "assem.parser.stats";
std::string const WORK_ASSEM_PARSER_DISCARDED = "assem.parser.discarded";
std::string const WORK_ASSEM_PARSER_TRUNCATED = "assem.parser.truncated";

bool isSetting(PacketParseWork::ConfigItem::Type type)
{
    using Item = PacketParseWork::ConfigItem;
    switch (type) {
    case Item::Reload:
    case Item::FeedUpdated:
    case Item::FeedRemoved:
    case Item::None:
        return false;
    default:
        return true;
    }
}

// Items of one setting; a later one makes an earlier one pointless.
int settingGroup(PacketParseWork::ConfigItem::Type type)
{
    using Item = PacketParseWork::ConfigItem;
    switch (type) {
    case Item::VozoDisable:
    case Item::VozoEnable:
        return Item::VozoDisable;
    case Item::LuaDisable:
    case Item::LuaEnable:
        return Item::LuaDisable;
    case Item::LuaDefaultAllocatorOn:
    case Item::LuaDefaultAllocatorOff:
        return Item::LuaDefaultAllocatorOn;
    default:
        return type;
    }
}

} // namespace

PacketParseWork::ConfigItem::ConfigItem(Type t, std::shared_ptr<LookupData> l) : type(t)
{
    lookups.push_back(std::move(l));
}

PacketParseWork::ConfigItem::ConfigItem(std::string s, std::shared_ptr<ScanTreeFactory> f)
    : type(DisabledParsers), text(std::move(s)), scanTreeFactory(std::move(f))
{
}

PacketParseWork::ConfigItem::ConfigItem(std::shared_ptr<ParserManagerFactories> f, std::shared_ptr<FeedsReload> r)
    : type(Reload), feedsReload(std::move(r)), factories(std::move(f))
{
}

PacketParseWork::PacketParseWork(unsigned int instance, std::string const& parserText,
                                 std::shared_future<std::shared_ptr<ParserSyncData>>& incoming)
    : PcsWork(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, false, fi18n("Parse Work %1%", instance + 1)),
      _parserManager(std::make_unique<ParserManager>(parserText, instance))
{
    _sync.incoming = incoming;
    _sync.dataOut = _sync.outgoing.get_future().share();
    Log* log = Log::get();
    _sync.logging = log != nullptr && log->isLogging("LogParse-Mapping", LogLevel::Debug, false);
    _sync.helper = std::make_shared<lumivane::DeviceMapHelper>();
    _sync.helper->setLogging(_sync.logging);
    _sync.helper->setInstance(instance);
    // This service captures log events: its parse threads run the log parser.
    _parserManager->setCaptureMode(ParserManager::CAPTURE_LOGS);
}

PacketParseWork::~PacketParseWork() = default;

void PacketParseWork::doInit(StateManager* state)
{
    _state = state;
    // Registered once per state: a capture start initialises the stage again, and registering
    // anew would add the keys again with their defaults, losing the settings they hold.
    if (state == _registeredIn) {
        return;
    }
    _registeredIn = state;
    std::string const suffix = std::to_string(instance());
    _maxParserBytesHandle =
        state->add(WORK_ASSEM_PARSER_MAX + suffix, fi18n("Specify maximum parser bytes"), uint64_t(524288));
    _maxMetaEntriesHandle =
        state->add(WORK_ASSEM_PARSER_MAXENTRIES + suffix, fi18n("Specify maximum number of meta entries"), uint64_t(8192));
    _minParserBytesHandle =
        state->add(WORK_ASSEM_PARSER_MIN + suffix, fi18n("Specify minimum parser bytes"), uint64_t(1024));
    _fileTypeHandle =
        state->add(WORK_ASSEM_PARSER_FILETYPE + suffix, fi18n("Specify how file meta is extracted"), uint64_t(2));
    _bytesSeenHandle =
        state->add(WORK_ASSEM_PARSE_TOTAL + suffix, fi18n("The number of bytes seen by the parser"), uint64_t(0));
    _bytesParsedHandle = state->add(WORK_ASSEM_PARSE_BYTES + suffix, fi18n("The number of bytes parsed"), uint64_t(0));
    _parserStatsHandle =
        state->add<GlobalParseStats>(WORK_ASSEM_PARSER_STATS + suffix, fi18n("Parser statistics object"));
    _votingWeightsHandle = state->add(WORK_ASSEM_VOTING_WEIGHTS + suffix,
                                      fi18n("Specify assembler client/server voting weights"), std::string());
    _vozoLimitHandle =
        state->add(WORK_ASSEM_VOZO_LIMIT + suffix, fi18n("Specify vozo instruction limit"), uint64_t(1000000));
    _luaDisableHandle = state->add(WORK_ASSEM_LUA_DISABLE + suffix, fi18n("Disable Lua parsing"), uint64_t(0));
    _luaLimitHandle = state->add(WORK_ASSEM_LUA_LIMIT + suffix, fi18n("Specify instruction limit"), uint64_t(1000000));
    _transactionModeHandle =
        state->add(WORK_ASSEM_TRANS_MODE + suffix, fi18n("Specify transaction mode"), uint64_t(0));
    _discardedHandle = state->add(WORK_ASSEM_PARSER_DISCARDED + suffix,
                                  fi18n("Sessions passed on without parser meta because parsing failed"), uint64_t(0));
    _truncatedHandle = state->add(WORK_ASSEM_PARSER_TRUNCATED + suffix,
                                  fi18n("Sessions truncated because no page was free for their meta"), uint64_t(0));
    // The parser manager reads the sizes, file type and limits at its first sync.
}

void PacketParseWork::start()
{
    PcsWork::start();
    setSessionSource("zar_thread=" + std::to_string(instance()));
    {
        std::lock_guard<std::mutex> const lock(_syncMutex);
        _threadLive = true;
    }
    sync();
    _parserManager->start();
}

void PacketParseWork::interrupt()
{
    if (IsLuaDebugAutoDetach()) {
        DeactivateLuaDebugger();
    }
    PcsWork::interrupt();
}

void PacketParseWork::stop()
{
    {
        std::lock_guard<std::mutex> const lock(_syncMutex);
        _threadLive = false;
    }
    _parserManager->stop();
    try {
        setSessionSource("");
    } catch (Exception const& e) {
        // Only a later sync would apply it; a full queue must not break the stop.
        Log::log(LogLevel::Warning, PARSE_WORK_MODULE, e.message());
    }
    PcsWork::stop();
}

bool PacketParseWork::flushStep()
{
    MemPage* page = _manager->get(pool(), pipeline(), 0, 0);
    if (page == nullptr) {
        return true;
    }
    uint32_t const next = work(page);
    if (next != KEEP_PAGE && !_manager->put(pool(), next, page)) {
        ThrowException(Exception(fi18n("Failed to put page, pages have been leaked!"), PACKET, 1), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return false;
}

uint32_t PacketParseWork::work(MemPage* page)
{
    _parserManager->assignInactiveTime();
    if (_configPending) {
        sync();
    }
    SessionData& session = page->header<SessionHeader>()->session;
    ZtAssert(session.first != NULL && session.last != NULL);
    ZtAssert(session.id == 0);

    // The first load of the parsers may come from another thread while this one runs.
    boost::shared_lock<boost::shared_mutex> parserLock(_parserLock);
    if (auto* logParser = _parserManager->_logParser) {
        if (!logrewrite::checkNoMetaIs5424(session)) {
            // The engine's event holds the decoded event for the parse; one slot writer per thread.
            static thread_local modules::PacketDataSink sink;
            bool const deserialized =
                logrewrite::rewriteProtobufLog(session, logParser->getEngine().getEvent(), sink);
            logParser->checkForTrailingMeta(session);
            logParser->getEngine().setEventDeserialized(deserialized);
        }
    }

    MemPageCollectionV<Meta> metas(*_manager, pool(), PCS::SESSION_EMPTY, PCS::SESSION_PARSED, _pageTries,
                                   _pageSleepMs);
    session.id = ++_tempSessionId;
    metas.append(page);
    bool failed = false;
    try {
        session.setClientServer(_weightFirst, _weightSize, _weightPort, _weightOctet, _weightRoutable);
        session.assembleSession(true);
        uint64_t const numMetas = _parserManager->parse(session, metas);
        ZtAssert(metas.pageCount() != 0);
        ZtAssert(numMetas == metas.size() || (numMetas == 0 && (session.flags & SessionData::FILTER) != 0));
        session.flags |= Session::PARSED;
    } catch (MemPageCollectionV<Meta>::PoolException const& e) {
        ++_truncatedSessions;
        logPoolException(e);
    } catch (Exception const& e) {
        failed = true;
        Log::log(LogLevel::Failure, PACKET, fi18n("Failed to parse session: (%1%) %2%", e.code(), e.message()));
    } catch (std::exception const& e) {
        failed = true;
        Log::log(LogLevel::Failure, PACKET, fi18n("Failed to parse session: %1%", e.what()));
    } catch (...) {
        failed = true;
        Log::log(LogLevel::Failure, PACKET, fi18n("Failed to parse session - unknown exception"));
    }
    parserLock.unlock();

    if (metas.empty()) {
        // Nothing was written before the failure (or a filtering rule left nothing): the session
        // still travels on, because its packet and its assembler refer to it, so it gets the
        // session-id meta that the page headers and the hand-over rely on.
        Variant id;
        id.setUInt64(session.id);
        ParserManager::addMeta(metas, session, "sessionid", id);
        session.setDiscarded(true);
        if (failed) {
            ++_discardedSessions;
        }
    }

    session.id = 0;
    for (auto it = metas.page_begin(); it != metas.page_end(); ++it) {
        (*it)->header<SessionHeader>()->session.id = 0;
    }

    if ((session.flags & Session::PARSED) != 0) {
        _tempSessionId = _splitter.split(session, metas, _parserManager->_transactionMode, _tempSessionId);
    } else {
        session.flags |= Session::PARSED;
    }
    updatePageHeaders(metas, metas.size());
    metas.flush();
    _parserManager->assignActiveTime();
    return KEEP_PAGE;
}

void PacketParseWork::updatePageHeaders(MemPageCollectionV<Meta>& metas, uint64_t numMetas)
{
    writeSessionPageHeaders(metas.page_begin(), metas.page_end(), numMetas);
}

void writeSessionPageHeaders(std::vector<MemPage*>::const_iterator first, std::vector<MemPage*>::const_iterator last,
                             uint64_t numMetas)
{
    uint64_t sumMeta = 0;
    while (first != last) {
        uint64_t const id = (*first)->header<SessionHeader>()->session.id;
        auto runEnd = first;
        uint64_t runMetas = 0;
        uint16_t index = 0;
        while (runEnd != last && (*runEnd)->header<SessionHeader>()->session.id == id) {
            ZtAssert(!(*runEnd)->empty() && (*runEnd)->read<Meta>(0)->isType("sessionid"));
            (*runEnd)->header<SessionHeader>()->pageNumber = ++index;
            runMetas += (*runEnd)->size();
            ++runEnd;
        }
        // The rules may have moved the session to another collection after its pages were made.
        uint8_t const collection = (*first)->header<SessionHeader>()->session.collectionHandle;
        for (auto it = first; it != runEnd; ++it) {
            SessionHeader* header = (*it)->header<SessionHeader>();
            header->handle = collection;
            header->_pageCount = index;
            header->numMetas = static_cast<uint32_t>(runMetas);
        }
        sumMeta += runMetas;
        first = runEnd;
    }
    ZtAssert(sumMeta == numMetas);
}

void PacketParseWork::logPoolException(std::exception const& e) const
{
    (void)e;
    std::ostringstream text;
    text << "Failed to parse session: could not acquire session page, session truncated. Capacity: "
         << _manager->capacity(pool());
    static std::pair<uint32_t, char const*> const labels[] = {
        {PCS::SESSION_EMPTY, ", Empty: "},       {PCS::SESSION_ASSEMBLED, ", Assem: "},
        {PCS::SESSION_PARSED, ", Parsed: "},     {PCS::SESSION_ID, ", ID: "},
        {PCS::SESSION_SORT, ", Sort: "},         {PCS::SESSION_COLLECTIONID, ", CollectionID: "},
        {PCS::SESSION_WRITE, ", Write: "},       {PCS::SESSION_INDEX, ", Index: "},
        {PCS::SESSION_PROCWRITE, ", ProcWrite: "}, {PCS::SESSION_PROCREAD, ", ProcRead: "},
    };
    for (auto const& [pipeline, label] : labels) {
        text << label << _manager->size(pool(), pipeline);
    }
    // A truncated session loses meta: worth a warning, not just a debug line.
    Log::log(LogLevel::Warning, PACKET, text.str());
}

void PacketParseWork::sync()
{
    std::lock_guard<std::mutex> const syncLock(_syncMutex);
    _parserManager->assignInactiveTime();
    _configPending = false;
    applyConfigQueue();
    readStateEntries();
    if (!_reloadFailed) {
        _state->get(_parserStatsHandle)->lockedCallback<GlobalParseStats>([this](GlobalParseStats& stats) {
            boost::unique_lock<boost::shared_mutex> lock(_parserLock);
            return _parserManager->getParseStats(stats, _detailedStats);
        });
    }
    publishStatistics();
    if (auto selectors = checkNewSelectors()) {
        boost::unique_lock<boost::shared_mutex> lock(_parserLock);
        _parserManager->setSelectors(std::move(selectors));
    }
    bool hasLogParser = false;
    {
        boost::shared_lock<boost::shared_mutex> lock(_parserLock);
        hasLogParser = _parserManager->_logParser != nullptr;
    }
    if (hasLogParser) {
        syncDeviceMappings();
    }
    _parserManager->assignActiveTime();
}

void PacketParseWork::publishStatistics()
{
    uint64_t seen = 0;
    uint64_t parsed = 0;
    _parserManager->getParsingStats(seen, parsed);
    _state->set(_bytesSeenHandle, seen);
    _state->set(_bytesParsedHandle, parsed);
    _state->set(_discardedHandle, _discardedSessions.load());
    _state->set(_truncatedHandle, _truncatedSessions.load());
}

// ----- configuration queue -----

void PacketParseWork::queue(ConfigItem item, bool pending)
{
    {
        boost::mutex::scoped_lock lock(_configLock);
        ConfigItem* back = _configQueue.empty() ? nullptr : &_configQueue.back();
        ConfigItem* sameSetting = nullptr;
        if (isSetting(item.type)) {
            // Settings of different kinds are independent of each other, so the newer value of a
            // setting may replace one still waiting behind the last reload or feed change.
            for (auto it = _configQueue.rbegin(); it != _configQueue.rend() && isSetting(it->type); ++it) {
                if (settingGroup(it->type) == settingGroup(item.type)) {
                    sameSetting = &*it;
                    break;
                }
            }
        }
        if (back != nullptr && (item.type == ConfigItem::FeedUpdated || item.type == ConfigItem::FeedRemoved) &&
            back->type == item.type) {
            // A burst of feed notifications shares one item, in order.
            back->lookups.insert(back->lookups.end(), item.lookups.begin(), item.lookups.end());
        } else if (sameSetting != nullptr) {
            *sameSetting = std::move(item);
        } else {
            // A reload is never refused: every work of the pool meets the others at the
            // factory set's barrier, so one work without it would hold all the others.
            if (_configQueue.size() >= CONFIG_QUEUE_LIMIT && item.type != ConfigItem::Reload) {
                lock.unlock();
                std::string const message =
                    fi18n("Parse work %1%: configuration queue is full (%2% changes waiting), change refused",
                          instance() + 1, CONFIG_QUEUE_LIMIT);
                Log::log(LogLevel::Warning, PARSE_WORK_MODULE, message);
                ThrowException(Exception(message, PARSE_WORK_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
            }
            _configQueue.push_back(std::move(item));
        }
    }
    if (pending) {
        _configPending = true;
    }
}

void PacketParseWork::applyConfigQueue()
{
    boost::mutex::scoped_lock lock(_configLock);
    while (!_configQueue.empty()) {
        ConfigItem item = std::move(_configQueue.front());
        _configQueue.pop_front();
        lock.unlock();
        try {
            boost::unique_lock<boost::shared_mutex> parserLock(_parserLock);
            applyItem(item);
        } catch (std::exception const& e) {
            // A change that fails is dropped, so the changes behind it still apply.
            Log::log(LogLevel::Failure, PARSE_WORK_MODULE,
                     fi18n("Parse work %1%: configuration change %2% failed and was dropped: %3%", instance() + 1,
                           static_cast<uint32_t>(item.type), e.what()));
        }
        lock.lock();
    }
}

void PacketParseWork::applyItem(ConfigItem& item)
{
    ParserManager& pm = *_parserManager;
    switch (item.type) {
    case ConfigItem::None:
        break;
    case ConfigItem::Reload:
        _reloadFailed = false;
        try {
            reload(item.factories, false);
            if (item.feedsReload) {
                for (auto const& lookup : item.feedsReload->getLookupData()) {
                    pm.addFeed(lookup);
                }
            }
        } catch (std::exception const&) {
            pm.unloadParsers();
            _reloadFailed = true;
            throw;
        }
        break;
    case ConfigItem::DisabledParsers:
        pm.setDisabledParsers(item.text, item.scanTreeFactory, false);
        break;
    case ConfigItem::LegacyMetaParsers:
        pm.setLegacyMetaEnabledParsers(item.text, false);
        break;
    case ConfigItem::NetRules:
        pm.setNetRules(item.names);
        break;
    case ConfigItem::AppRules:
        pm.setAppRules(item.rules);
        break;
    case ConfigItem::CollectionRules:
        pm.setCollectionRules(item.rules);
        break;
    case ConfigItem::FeedUpdated:
        for (auto const& lookup : item.lookups) {
            pm.addFeed(lookup);
        }
        break;
    case ConfigItem::FeedRemoved:
        for (auto const& lookup : item.lookups) {
            pm.removeFeed(lookup);
        }
        break;
    case ConfigItem::DropFeeds:
        pm.dropFeeds();
        break;
    case ConfigItem::SessionSource:
        if (pm._postParser) {
            pm.setSessionSource(item.text);
        }
        break;
    case ConfigItem::VozoDisable:
    case ConfigItem::VozoEnable:
        pm.setVozoDisabled(item.type == ConfigItem::VozoDisable);
        break;
    case ConfigItem::LuaDisable:
    case ConfigItem::LuaEnable:
        pm.setLuaDisabled(item.type == ConfigItem::LuaDisable);
        break;
    case ConfigItem::LuaDefaultAllocatorOn:
    case ConfigItem::LuaDefaultAllocatorOff:
        pm.setDefaultLuaAllocator(item.type == ConfigItem::LuaDefaultAllocatorOn);
        break;
    case ConfigItem::ScanConfig:
        pm.setScanConfig(*item.scanConfig);
        break;
    case ConfigItem::Did:
        pm.setDid(item.text);
        break;
    case ConfigItem::ParsersOptions:
        pm.setOptions(item.text);
        break;
    case ConfigItem::LcContextMeta:
        pm.enableLcContextMeta(item.code, item.flag);
        break;
    case ConfigItem::EnableDecrypt:
        pm.setEnableDecrypt(item.flag);
        break;
    case ConfigItem::ExplicitCollection:
        pm.setExplicitCollection(item.collection);
        break;
    case ConfigItem::DataCollections:
        if (item.collections->at(0) == nullptr) {
            ThrowException(Exception(fi18n("The default data collection is missing"), PARSE_WORK_MODULE, 1), __PRETTY_FUNCTION__,
                           __LINE__);
        }
        pm.setLanguage(item.collections->at(0)->getLanguage());
        pm.setDataCollectionMap(item.collections);
        break;
    case ConfigItem::NetFlowTemplates:
        pm.setNetFlowTemplateMap(item.netFlowTemplates);
        break;
    case ConfigItem::AdapterTable:
        pm.setAdapterTable(item.names);
        break;
    default:
        ZtAssert(false);
    }
}

void PacketParseWork::reload(std::shared_ptr<ParserManagerFactories> const& factories, bool firstTime)
{
    _parserManager->reload(factories, firstTime);
    if (_parserManager->_logParser) {
        _parserManager->_logParser->getEngine().setDeviceMapHelper(_sync.helper);
    }
    // The Snort shared state of the factory set goes into the statistics once Snort rules load.
}

void PacketParseWork::allocateParsers(std::shared_ptr<ParserManagerFactories> factories)
{
    {
        boost::unique_lock<boost::shared_mutex> lock(_parserLock);
        _parserManager->setVozoDisabled(_vozoDisabled);
        _parserManager->setLuaDisabled(_luaDisabled);
        _parserManager->setDefaultLuaAllocator(_defaultLuaAllocator);
        reload(factories, true);
    }
    bool deferred = false;
    {
        // Once the stage's thread runs, only it syncs (its sync and its parse share the parser
        // manager's timing and queue): it does so before its next session.
        std::lock_guard<std::mutex> const lock(_syncMutex);
        if (_threadLive) {
            _configPending = true;
            deferred = true;
        }
    }
    if (!deferred) {
        sync();
    }
    StateData* stats = _state->get(_parserStatsHandle);
    ZtAssert(stats != nullptr);
    stats->lockedCallback<GlobalParseStats>([this](GlobalParseStats& s) {
        boost::unique_lock<boost::shared_mutex> lock(_parserLock);
        return _parserManager->getParseStats(s, _detailedStats);
    });
}

void PacketParseWork::readStateEntries()
{
    ParserManager& pm = *_parserManager;
    boost::unique_lock<boost::shared_mutex> lock(_parserLock);
    if (_state->modified(_minParserBytesHandle) || _state->modified(_maxParserBytesHandle) ||
        _state->modified(_maxMetaEntriesHandle)) {
        uint32_t minBytes = 0;
        uint32_t maxBytes = 0;
        uint32_t maxEntries = 0;
        _state->get(_minParserBytesHandle, minBytes, true);
        _state->get(_maxParserBytesHandle, maxBytes, true);
        _state->get(_maxMetaEntriesHandle, maxEntries, true);
        pm.setParsingSizes(minBytes, maxBytes, maxEntries);
    }
    if (_state->modified(_fileTypeHandle)) {
        uint32_t type = 0;
        _state->get(_fileTypeHandle, type, true);
        pm.setParsingFileType(std::min<uint32_t>(type, 3));
    }
    if (_state->modified(_votingWeightsHandle)) {
        std::string text;
        _state->get(_votingWeightsHandle, text, true);
        _weightFirst = _weightSize = _weightPort = _weightOctet = _weightRoutable = 1;
        if (!text.empty()) {
            StringParams const params(text);
            auto weight = [&](char const* name, int& out) {
                std::string value;
                if (params.get(name, value)) {
                    try {
                        out = std::stoi(value);
                    } catch (std::exception const&) {
                        Log::log(LogLevel::Warning, PARSE_WORK_MODULE,
                                 fi18n("Ignoring voting weight %1%: '%2%' is not a number", name, value));
                    }
                }
            };
            weight("first", _weightFirst);
            weight("size", _weightSize);
            weight("port", _weightPort);
            weight("octet", _weightOctet);
            weight("routable", _weightRoutable);
        }
    }
    if (_state->modified(_vozoLimitHandle)) {
        uint64_t limit = 0;
        _state->get(_vozoLimitHandle, limit, true);
        pm.setVozoInstructionLimit(limit);
    }
    if (_state->modified(_luaLimitHandle)) {
        uint64_t limit = 0;
        _state->get(_luaLimitHandle, limit, true);
        pm.setLuaInstructionLimit(limit);
    }
    if (_state->modified(_transactionModeHandle)) {
        uint32_t mode = 0;
        _state->get(_transactionModeHandle, mode, true);
        pm._transactionMode = static_cast<TransactionMode>(std::min<uint32_t>(mode, 2));
    }
}

size_t PacketParseWork::configQueueSize() const
{
    boost::mutex::scoped_lock lock(_configLock);
    return _configQueue.size();
}

// ----- queueing operations -----

void PacketParseWork::signalReload(std::shared_ptr<ParserManagerFactories> factories,
                                   std::shared_ptr<FeedsReload> feeds)
{
    queue(ConfigItem(std::move(factories), std::move(feeds)), true);
}

void PacketParseWork::setSessionSource(std::string const& source)
{
    queue(ConfigItem(ConfigItem::SessionSource, source), true);
}

void PacketParseWork::setDisabledParsers(std::string const& parsers, std::shared_ptr<ScanTreeFactory> factory)
{
    queue(ConfigItem(parsers, std::move(factory)), false);
}

void PacketParseWork::setLegacyMetaEnabledParsers(std::string const& parsers)
{
    queue(ConfigItem(ConfigItem::LegacyMetaParsers, parsers), false);
}

void PacketParseWork::setNetRules(std::vector<std::string> const& rules)
{
    queue(ConfigItem(ConfigItem::NetRules, rules), false);
}

void PacketParseWork::setAppRules(RuleList const& rules) { queue(ConfigItem(ConfigItem::AppRules, rules), false); }

void PacketParseWork::setCollectionRules(RuleList const& rules)
{
    queue(ConfigItem(ConfigItem::CollectionRules, rules), false);
}

void PacketParseWork::feedUpdated(std::shared_ptr<LookupData> lookup)
{
    queue(ConfigItem(ConfigItem::FeedUpdated, std::move(lookup)), false);
}

void PacketParseWork::feedRemoved(std::shared_ptr<LookupData> lookup)
{
    queue(ConfigItem(ConfigItem::FeedRemoved, std::move(lookup)), false);
}

void PacketParseWork::dropAllFeeds(bool queued)
{
    if (queued) {
        queue(ConfigItem(ConfigItem::DropFeeds), false);
    } else {
        _parserManager->dropFeeds();
    }
}

void PacketParseWork::setVozoDisable(bool disable)
{
    _vozoDisabled = disable;
    queue(ConfigItem(disable ? ConfigItem::VozoDisable : ConfigItem::VozoEnable), false);
}

void PacketParseWork::setLuaDisable(bool disable)
{
    _luaDisabled = disable;
    queue(ConfigItem(disable ? ConfigItem::LuaDisable : ConfigItem::LuaEnable), false);
}

void PacketParseWork::setLuaDefaultAllocator(bool on)
{
    _defaultLuaAllocator = on;
    queue(ConfigItem(on ? ConfigItem::LuaDefaultAllocatorOn : ConfigItem::LuaDefaultAllocatorOff), false);
}

// The settings below once went straight into a running parser manager from the caller's thread;
// they wait for the stage's thread like every other change, before its next session.

void PacketParseWork::setParsersOptions(std::string const& options)
{
    queue(ConfigItem(ConfigItem::ParsersOptions, options), true);
}

void PacketParseWork::setScanConfig(ParserManager::ScanConfig const& config)
{
    ConfigItem item(ConfigItem::ScanConfig);
    item.scanConfig = std::make_shared<ParserManager::ScanConfig const>(config);
    queue(std::move(item), true);
}

void PacketParseWork::setDid(std::string const& did) { queue(ConfigItem(ConfigItem::Did, did), true); }

void PacketParseWork::setLcContextMeta(int mode, bool context)
{
    ConfigItem item(ConfigItem::LcContextMeta);
    item.code = mode;
    item.flag = context;
    queue(std::move(item), true);
}

void PacketParseWork::setEnableDecryption(bool enable)
{
    ConfigItem item(ConfigItem::EnableDecrypt);
    item.flag = enable;
    queue(std::move(item), true);
}

void PacketParseWork::setExplicitCollection(std::optional<uint8_t> collection)
{
    ConfigItem item(ConfigItem::ExplicitCollection);
    item.collection = collection;
    queue(std::move(item), true);
}

void PacketParseWork::setDataCollectionMap(DataCollectionMap const& collections)
{
    if (collections.empty()) {
        ThrowException(Exception(fi18n("The data collection map holds no collection"), PARSE_WORK_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    ConfigItem item(ConfigItem::DataCollections);
    item.collections = std::make_shared<DataCollectionMap const>(collections);
    queue(std::move(item), true);
}

void PacketParseWork::setNetFlowTemplateMap(ParserManager::NetFlowTemplateMapPtr templates)
{
    ConfigItem item(ConfigItem::NetFlowTemplates);
    item.netFlowTemplates = std::move(templates);
    queue(std::move(item), true);
}

void PacketParseWork::setAdapterTable(std::vector<std::string> const& adapters)
{
    queue(ConfigItem(ConfigItem::AdapterTable, adapters), true);
}

// ----- state entry writers -----

void PacketParseWork::setParserSizes(unsigned int minBytes, unsigned int maxBytes, unsigned int maxEntries)
{
    _state->set(_minParserBytesHandle, uint64_t(minBytes));
    _state->set(_maxParserBytesHandle, uint64_t(maxBytes));
    _state->set(_maxMetaEntriesHandle, uint64_t(maxEntries));
}

void PacketParseWork::setParserFileType(unsigned int type) { _state->set(_fileTypeHandle, uint64_t(type)); }

void PacketParseWork::setVotingWeights(std::string const& weights) { _state->set(_votingWeightsHandle, weights); }

void PacketParseWork::setVozoLimit(unsigned int limit) { _state->set(_vozoLimitHandle, uint64_t(limit)); }

void PacketParseWork::setLuaLimit(unsigned int limit) { _state->set(_luaLimitHandle, uint64_t(limit)); }

void PacketParseWork::setTransactionMode(TransactionMode mode)
{
    _state->set(_transactionModeHandle, uint64_t(static_cast<uint32_t>(mode)));
}

void PacketParseWork::setDeviceSelectors(std::shared_ptr<lumivane::Selectors> selectors)
{
    boost::mutex::scoped_lock lock(_selectorsLock);
    _selectors.swap(selectors);
}

std::shared_ptr<lumivane::Selectors> PacketParseWork::checkNewSelectors()
{
    std::shared_ptr<lumivane::Selectors> pending;
    boost::mutex::scoped_lock lock(_selectorsLock);
    pending.swap(_selectors);
    return pending;
}

// ----- statistics and descriptions -----

GlobalParseStats PacketParseWork::getParseStats() const
{
    GlobalParseStats stats;
    _state->get(_parserStatsHandle)->get<GlobalParseStats>(stats, true);
    {
        boost::mutex::scoped_lock lock(_configLock);
        if (!_configQueue.empty()) {
            // The parser set is about to change.
            stats.parsers.clear();
            return stats;
        }
    }
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    DisabledParsersMap const disabled(_parserManager->getDisabledParsers());
    for (auto& parser : stats.parsers) {
        parser.enabled = !disabled.isDisabled(parser.name(), "");
        for (auto& meta : parser.metaStats) {
            meta.status = disabled.isTransient(parser.name(), meta.name)  ? MetaStats::Transient
                          : disabled.isDisabled(parser.name(), meta.name) ? MetaStats::Disabled
                                                                          : MetaStats::Enabled;
        }
    }
    return stats;
}

void PacketParseWork::statsParse(uint64_t& bytesSeen, uint64_t& bytesParsed) const
{
    _state->get(_bytesSeenHandle, bytesSeen, true);
    _state->get(_bytesParsedHandle, bytesParsed, true);
}

void PacketParseWork::getDefaultParseStats(GlobalParseStats& stats) const
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    _parserManager->getDefaultParseStats(stats);
}

void PacketParseWork::describeSchema(std::string& out, ParserManager::SchemaOptions const& options)
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    _parserManager->describeSchema(out, options);
}

void PacketParseWork::describeDevices(std::string& out, bool detailed, std::string const& device)
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    _parserManager->describeDevices(out, detailed, device);
}

void PacketParseWork::describeLogParseMeta(std::vector<lumivane::MetaVariable>& out)
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    _parserManager->describeLogParseMeta(out);
}

std::vector<StringParams> PacketParseWork::describeDeviceHeaders(std::set<std::string> devices)
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    return _parserManager->describeDeviceHeaders(devices);
}

Parser* PacketParseWork::getParser(char const* name) const
{
    boost::shared_lock<boost::shared_mutex> lock(_parserLock);
    return _parserManager->getParser(name);
}

// ----- device mapping exchange, the stage's side -----

std::shared_ptr<lumivane::DeviceMap> PacketParseWork::getMappingDeltas() const { return _sync.helper->getDeltas(); }

void PacketParseWork::seedDeviceMappings(std::shared_ptr<lumivane::DeviceMap> shared)
{
    _sync.helper->setShared(std::move(shared));
}

void PacketParseWork::syncDeviceMappings()
{
    auto const threadId = [] {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return id.str();
    };
    if (ParserSyncData::ready(_sync.incoming)) {
        std::shared_ptr<ParserSyncData> message = _sync.incoming.get();
        if (message->_notification) {
            auto deltas = _sync.helper->pullDeltas(true);
            if (!deltas) {
                static auto const empty = lumivane::DeviceMap::make();
                deltas = empty;
            }
            if (_sync.logging) {
                Log::log(LogLevel::Debug, "LogParse-Mapping",
                         fi18n("Parser[%1%]: pulling %2% delta mappings to sync.", threadId(), deltas->size()));
            }
            ParserSyncData::send(_sync.outgoing, deltas, false);
        } else {
            _sync.reported = false;
            _sync.helper->setShared(message->_map);
            if (_sync.logging) {
                Log::log(LogLevel::Debug, "LogParse-Mapping",
                         fi18n("Parser[%1%]: received %2% shared mappings.", threadId(), message->_map->size()));
            }
            if (message->_map->empty() && !_sync.helper->getDeltas()->hasNewMappings()) {
                _sync.helper->setDeltas(lumivane::DeviceMap::make());
            }
        }
        _sync.incoming = message->_next;
        return;
    }
    if (!_sync.reported) {
        if (auto deltas = _sync.helper->pullDeltas(false)) {
            if (_sync.logging) {
                Log::log(LogLevel::Debug, "LogParse-Mapping",
                         fi18n("Parser[%1%]: reporting %2% delta mappings available.", threadId(), deltas->size()));
            }
            _sync.reported = true;
            ParserSyncData::send(_sync.outgoing, deltas, true);
        }
    }
}

} // namespace zt
