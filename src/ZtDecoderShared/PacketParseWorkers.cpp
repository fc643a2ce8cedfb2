#include "ZtDecoderShared/PacketParseWorkers.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/EventSourceTable.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/ScanTreeFactory.h"
#include "ZtParse/TokenizerConfiguration.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <chrono>

namespace zt {

namespace {
char const* const MAPPING = "LogParse-Mapping";
int64_t const DEFAULT_MAPPING_MAX_AGE = 7 * 24 * 3600;
} // namespace

PacketParseWorkers::PacketParseWorkers(std::string const& parsersDirectory)
    : _feedLoader(parsersDirectory), _parsersDirectory(parsersDirectory)
{
    _feedLoader.addFeedAddedNotification([this](std::shared_ptr<LookupData> lookup) { feedUpdated(std::move(lookup)); });
    _feedLoader.addFeedRemovedNotification([this](std::shared_ptr<LookupData> lookup) { feedRemoved(std::move(lookup)); });
}

PacketParseWorkers::~PacketParseWorkers() { _feedLoader.stop(false); }

// ----- creation and life cycle -----

void PacketParseWorkers::createParseWorkers(PipelinePoolManager& manager, uint32_t count)
{
    if (!_parsers.empty()) {
        ThrowException(Exception(fi18n("Assembler workers can only be allocated once"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    init(&manager.getState());
    uint32_t const n = std::max<uint32_t>(count, 1);
    auto incoming = _parserSync.outgoingFuture();
    for (uint32_t i = 0; i < n; ++i) {
        _parsers.push_back(new PacketParseWork(i, _parsersDirectory, incoming));
    }
}

PacketParseWork& PacketParseWorkers::getInstance(uint32_t number)
{
    if (_parsers.empty()) {
        ThrowException(Exception(fi18n("Parsers not allocated"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    if (number >= _parsers.size()) {
        ThrowException(Exception(fi18n("Invalid parsers instance specified"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    return _parsers[number];
}

void PacketParseWorkers::init(StateManager* state)
{
    _state = state;
    bool valid = false;
    if (_feedStatsHandle != 0) {
        try {
            StateData* data = _state->get(_feedStatsHandle);
            data->lockedCallback<FeedStatsList>([](FeedStatsList&) { return false; });
            valid = true;
        } catch (std::exception const&) {
            valid = false;
        }
    }
    if (!valid) {
        _feedStatsHandle = _state->add<FeedStatsList>("assem.feed.stats", fi18n("Feed statistics object"));
    }
}

void PacketParseWorkers::start()
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.start();
}

void PacketParseWorkers::stop()
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.stop(false);
}

std::shared_ptr<ParserManagerFactories> PacketParseWorkers::makeFactories(uint64_t users) const
{
    StringParams options;
    options.add("disabledDevices", _disabledDevices);
    options.add("enabledDetectors", _enabledDetectors);
    options.add("transformType", _transformType);
    options.add("transformSalt", _transformSalt);
    std::string transforms;
    _transforms.encode(transforms, ' ');
    options.add("transforms", transforms);
    lumivane::LogParseParams params;
    params.flags = (_lumivaneDefinitions ? lumivane::LogParseParams::LumivaneDefinitions : 0u) |
                   (_strictDisabling ? lumivane::LogParseParams::StrictDisabling : 0u);
    params.headerThresholdPercent = _headerThresholdPercent;
    params.headerThresholdMinScore = _headerThresholdMinScore;
    params.headerPrioritizeThreshold = _headerPrioritizeThreshold;
    params.dynamicMappingMinutes = _dynamicMappingMinutes;
    auto factories = std::make_shared<ParserManagerFactories>(options, std::filesystem::path(_parsersDirectory),
                                                              params, _tokenizerConfig, users);
    if (!factories->sslPreMasterCallback) {
        factories->sslPreMasterCallback = _sslPreMasterCallback;
    }
    if (!factories->tls13SecretsCallback) {
        factories->tls13SecretsCallback = _tls13SecretsCallback;
    }
    return factories;
}

void PacketParseWorkers::allocateParsers()
{
    {
        boost::mutex::scoped_lock lock(_worksLock);
        for (auto& work : _parsers) {
            work.dropAllFeeds(false);
        }
    }
    {
        boost::mutex::scoped_lock lock(_feedLock);
        _feedLoader.loadData();
    }
    auto factories = makeFactories(1);
    {
        boost::mutex::scoped_lock lock(_worksLock);
        for (auto& work : _parsers) {
            work.allocateParsers(factories);
        }
    }
    refreshFeedStats();
}

void PacketParseWorkers::reloadParsers()
{
    auto factories = makeFactories(std::max<size_t>(_parsers.size(), 1));
    std::shared_ptr<FeedsReload> feeds;
    {
        boost::mutex::scoped_lock lock(_feedLock);
        feeds = _feedLoader.getReloadData(_parsers.size());
    }
    boost::mutex::scoped_lock lock(_worksLock);
    for (auto& work : _parsers) {
        work.signalReload(factories, feeds);
    }
}

// ----- settings -----

void PacketParseWorkers::setDefaultTransform(std::string const& type, std::string const& salt,
                                             StringParams const& transforms)
{
    _transformType = type;
    _transformSalt = salt;
    _transforms = transforms;
}

void PacketParseWorkers::setTokenizerConfig(TokenizerConfiguration const& config)
{
    _tokenizerConfig = std::make_shared<TokenizerConfiguration const>(config);
}

void PacketParseWorkers::setSslPreMasterCallback(ParserManagerFactories::SslPreMasterCallback callback)
{
    _sslPreMasterCallback = std::move(callback);
}

void PacketParseWorkers::setTLS13SecretsCallback(ParserManagerFactories::Tls13SecretsCallback callback)
{
    _tls13SecretsCallback = std::move(callback);
}

void PacketParseWorkers::setDynamicMappingMinutes(uint32_t minutes)
{
    _dynamicMappingMinutes = minutes;
    _parserSync.setMaxAge(int64_t(minutes) * 60);
}

template <class Fn>
void PacketParseWorkers::forEachWork(bool locked, Fn&& fn)
{
    boost::mutex::scoped_lock lock(_worksLock, boost::defer_lock);
    if (locked) {
        lock.lock();
    }
    for (auto& work : _parsers) {
        fn(work);
    }
}

void PacketParseWorkers::setDetailedStats(bool detailed)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setDetailedStats(detailed); });
    _detailedStats = detailed;
}

void PacketParseWorkers::setDataCollectionMap(DataCollectionMap const& collections)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setDataCollectionMap(collections); });
}

void PacketParseWorkers::setDisabledParsers(std::string const& parsers)
{
    auto factory = std::make_shared<ScanTreeFactory>();
    forEachWork(true, [&](PacketParseWork& w) { w.setDisabledParsers(parsers, factory); });
}

void PacketParseWorkers::setLegacyMetaEnabledParsers(std::string const& parsers)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setLegacyMetaEnabledParsers(parsers); });
}

void PacketParseWorkers::setLcContextMetaMode(std::string const& mode, std::string const& context)
{
    int const code = mode == "session" ? 2 : mode == "on" ? 1 : 0;
    bool const on = context == "on";
    forEachWork(false, [&](PacketParseWork& w) { w.setLcContextMeta(code, on); });
}

void PacketParseWorkers::setEnableDecrypt(bool enable)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setEnableDecryption(enable); });
}

void PacketParseWorkers::setParserSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setParserSizes(minBytes, maxBytes, maxEntries); });
}

void PacketParseWorkers::setScanConfig(ParserManager::ScanConfig const& config)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setScanConfig(config); });
}

void PacketParseWorkers::setParserFileType(uint32_t type)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setParserFileType(type); });
}

void PacketParseWorkers::setDeviceSelectors(std::shared_ptr<lumivane::Selectors> selectors)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setDeviceSelectors(selectors); });
}

void PacketParseWorkers::setParsersOptions(std::string const& options)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setParsersOptions(options); });
}

void PacketParseWorkers::setDid(std::string const& did)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setDid(did); });
}

void PacketParseWorkers::setAppRules(RuleList const& rules)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setAppRules(rules); });
}

void PacketParseWorkers::setNetRules(std::vector<std::string> const& rules)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setNetRules(rules); });
}

void PacketParseWorkers::setCollectionRules(RuleList const& rules)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setCollectionRules(rules); });
}

void PacketParseWorkers::setSessionSource(std::string const& source)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setSessionSource(source); });
}

void PacketParseWorkers::setVotingWeights(std::string const& weights)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setVotingWeights(weights); });
}

void PacketParseWorkers::setVozoLimit(uint32_t limit)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setVozoLimit(limit); });
}

void PacketParseWorkers::setVozoDisable(bool disable)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setVozoDisable(disable); });
}

void PacketParseWorkers::setLuaDisable(bool disable)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setLuaDisable(disable); });
}

void PacketParseWorkers::setLuaDefaultAllocator(bool on)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setLuaDefaultAllocator(on); });
}

void PacketParseWorkers::setLuaLimit(uint32_t limit)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setLuaLimit(limit); });
}

void PacketParseWorkers::setTransactionMode(TransactionMode mode)
{
    forEachWork(true, [&](PacketParseWork& w) { w.setTransactionMode(mode); });
}

void PacketParseWorkers::setTargetCollectionHandle(std::optional<uint8_t> collection)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setExplicitCollection(collection); });
}

void PacketParseWorkers::setNetFlowTemplateMap(ParserManager::NetFlowTemplateMapPtr templates)
{
    ZtAssert(templates);
    forEachWork(false, [&](PacketParseWork& w) { w.setNetFlowTemplateMap(templates); });
}

void PacketParseWorkers::setAdapterTable(std::vector<std::string> const& adapters)
{
    forEachWork(false, [&](PacketParseWork& w) { w.setAdapterTable(adapters); });
}

// ----- queries -----

GlobalParseStats PacketParseWorkers::getParseStats(bool withDefaults)
{
    boost::mutex::scoped_lock lock(_worksLock);
    GlobalParseStats sum;
    if (_parsers.empty()) {
        return sum;
    }
    sum = _parsers[0].getParseStats();
    for (size_t i = 1; i < _parsers.size(); ++i) {
        sum += _parsers[i].getParseStats();
    }
    if (sum.parsers.empty() && withDefaults) {
        _parsers[0].getDefaultParseStats(sum);
    }
    return sum;
}

void PacketParseWorkers::getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed)
{
    bytesSeen = 0;
    bytesParsed = 0;
    for (auto& work : _parsers) {
        uint64_t seen = 0;
        uint64_t parsed = 0;
        work.statsParse(seen, parsed);
        bytesSeen += seen;
        bytesParsed += parsed;
    }
}

std::pair<uint64_t, uint64_t> PacketParseWorkers::getParseFailureCounts() const
{
    std::pair<uint64_t, uint64_t> counts{0, 0};
    for (auto const& work : _parsers) {
        counts.first += work.discardedSessions();
        counts.second += work.truncatedSessions();
    }
    return counts;
}

void PacketParseWorkers::getParsersSchema(std::string& out, ParserManager::SchemaOptions const& options)
{
    boost::mutex::scoped_lock lock(_worksLock);
    if (!_parsers.empty()) {
        _parsers[0].describeSchema(out, options);
    }
}

void PacketParseWorkers::getDevicesSchema(std::string& out, bool detailed, std::string const& device)
{
    boost::mutex::scoped_lock lock(_worksLock);
    if (!_parsers.empty()) {
        _parsers[0].describeDevices(out, detailed, device);
    }
}

void PacketParseWorkers::describeLogParseMeta(std::vector<lumivane::MetaVariable>& out)
{
    boost::mutex::scoped_lock lock(_worksLock);
    if (!_parsers.empty()) {
        _parsers[0].describeLogParseMeta(out);
    }
}

Parser* PacketParseWorkers::getParser(std::string const& name)
{
    boost::mutex::scoped_lock lock(_worksLock);
    return _parsers.empty() ? nullptr : _parsers[0].getParser(name.c_str());
}

std::vector<StringParams> PacketParseWorkers::getDeviceHeaders(std::set<std::string> const& devices)
{
    boost::mutex::scoped_lock lock(_worksLock);
    return _parsers.empty() ? std::vector<StringParams>{} : _parsers[0].describeDeviceHeaders(devices);
}

// ----- feeds -----

void PacketParseWorkers::notifyFeedLoader()
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.notify();
}

void PacketParseWorkers::setFeedLoaderWaitTime(uint32_t seconds)
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.setWaitTime(seconds);
}

void PacketParseWorkers::setDisabledFeeds(std::string const& feeds)
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.setDisabledFeeds(feeds);
}

void PacketParseWorkers::setFeedIndices(std::string const& ipv4Keys, std::string const& ipv6Keys)
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.forceMetaCallbacks(ipv4Keys, ipv6Keys);
}

void PacketParseWorkers::enableFeed(std::string const& name, std::string& message)
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.enableFeed(name, message);
}

void PacketParseWorkers::disableFeed(std::string const& name, std::string& message)
{
    boost::mutex::scoped_lock lock(_feedLock);
    _feedLoader.disableFeed(name, message);
}

bool PacketParseWorkers::removeFeed(std::string const& name, std::string& message)
{
    boost::mutex::scoped_lock lock(_feedLock);
    return _feedLoader.removeFeed(name, message);
}

void PacketParseWorkers::dropFeeds()
{
    {
        boost::mutex::scoped_lock lock(_feedLock);
        _feedLoader.reloadData(true);
    }
    forEachWork(true, [](PacketParseWork& w) { w.dropAllFeeds(true); });
}

void PacketParseWorkers::refreshFeedStats()
{
    if (_state == nullptr) {
        return;
    }
    _state->get(_feedStatsHandle)->lockedCallback<FeedStatsList>([this](FeedStatsList& list) {
        return _feedLoader.getFeedStats(list);
    });
}

FeedStatsList PacketParseWorkers::getFeedStats() const
{
    FeedStatsList result("assem.feed.stats", "");
    result.setModified(false);
    StateData* data = _state->get(_feedStatsHandle);
    if (data->modified()) {
        data->get<FeedStatsList>(result, true);
    }
    return result;
}

void PacketParseWorkers::feedUpdated(std::shared_ptr<LookupData> lookup)
{
    refreshFeedStats();
    forEachWork(true, [&](PacketParseWork& w) { w.feedUpdated(lookup); });
}

void PacketParseWorkers::feedRemoved(std::shared_ptr<LookupData> lookup)
{
    refreshFeedStats();
    if (lookup) {
        forEachWork(true, [&](PacketParseWork& w) { w.feedRemoved(lookup); });
    }
}

// ----- learned device mappings -----

void PacketParseWorkers::sync() { _parserSync.sync(_parsers); }

void PacketParseWorkers::seedDeviceMappings(std::string const& persistLocation)
{
    _parserSync.seed(_parsers, persistLocation);
}

void PacketParseWorkers::persistDeviceMappings() { _parserSync.persist(_parsers); }

uint64_t PacketParseWorkers::getDynamicMappingsCount() { return _parserSync.getMappingsCount(); }

std::vector<StringParams> PacketParseWorkers::getCurrentMappings() { return _parserSync.getCurrentMappings(); }

void PacketParseWorkers::clearDynamicMappings() { _parserSync.clearMappings(); }

void PacketParseWorkers::saveDynamicMappings() { _parserSync.saveMappings(); }

PacketParseWorkers::ParserSynchronization::ParserSynchronization() : _maxAge(DEFAULT_MAPPING_MAX_AGE)
{
    Log* log = Log::get();
    _logging = log != nullptr && log->isLogging(MAPPING, LogLevel::Debug, false);
}

std::shared_future<std::shared_ptr<ParserSyncData>> PacketParseWorkers::ParserSynchronization::outgoingFuture()
{
    return _outgoing.get_future().share();
}

std::shared_ptr<lumivane::DeviceMap> PacketParseWorkers::ParserSynchronization::shared()
{
    boost::mutex::scoped_lock lock(_sharedLock);
    return _sharedMap;
}

void PacketParseWorkers::ParserSynchronization::logTask(char const* step, std::chrono::steady_clock::time_point start,
                                                        std::shared_ptr<lumivane::DeviceMap> const& map,
                                                        int64_t count) const
{
    if (!_logging) {
        return;
    }
    double const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Log::log(LogLevel::Debug, MAPPING,
             fi18n("%1% in %2% milliseconds for %3% sources from %4% delta(s).", step, ms, map ? map->size() : 0,
                   count));
}

void PacketParseWorkers::ParserSynchronization::seed(boost::ptr_vector<PacketParseWork>& works,
                                                     std::string const& persistLocation)
{
    auto map = lumivane::DeviceMap::make(persistLocation);
    map->load(_maxAge);
    {
        boost::mutex::scoped_lock lock(_sharedLock);
        _sharedMap = map;
    }
    for (auto& work : works) {
        work.seedDeviceMappings(map);
    }
}

void PacketParseWorkers::ParserSynchronization::sync(boost::ptr_vector<PacketParseWork>& works)
{
    auto const sharedMap = shared();
    if (!sharedMap) {
        return;
    }
    auto const start = std::chrono::steady_clock::now();
    boost::mutex::scoped_lock lock(_syncLock);
    if (!_cycleInProgress) {
        if (_clearRequested) {
            startCycle(sharedMap);
            logTask("Froze shared mappings", start, sharedMap, 0);
            return;
        }
        for (auto& work : works) {
            auto future = work.dataOutFuture();
            if (!ParserSyncData::ready(future)) {
                continue;
            }
            auto message = future.get();
            ZtAssert(message->_notification);
            work.setDeltasOutFuture(message->_next);
            logTask("Delta notification availabe", start, message->_map, 1);
            startCycle(sharedMap);
            logTask("Froze shared mappings", start, sharedMap, 0);
            return;
        }
        return;
    }
    pull(works, sharedMap);
    logTask("Accumulated deltas", start, _accumulator, _pulledCount);
    if (_pulledCount == static_cast<int32_t>(works.size())) {
        logTask("Finished delta pull", start, _accumulator, _pulledCount);
        finishCycle(sharedMap);
        logTask("Finished mappings sync", start, shared(), _pulledCount);
    }
}

void PacketParseWorkers::ParserSynchronization::startCycle(std::shared_ptr<lumivane::DeviceMap> const& sharedMap)
{
    _cycleInProgress = true;
    ParserSyncData::send(_outgoing, sharedMap, true);
}

void PacketParseWorkers::ParserSynchronization::pull(boost::ptr_vector<PacketParseWork>& works,
                                                     std::shared_ptr<lumivane::DeviceMap> const& sharedMap)
{
    if (!_accumulator) {
        _accumulator = lumivane::DeviceMap::make(sharedMap->persistLocation());
        _pullTable.clear();
        for (auto& work : works) {
            _pullTable.emplace_back(false, &work);
        }
        _pulledCount = 0;
    }
    for (auto& [pulled, work] : _pullTable) {
        while (!pulled) {
            auto future = work->dataOutFuture();
            if (!ParserSyncData::ready(future)) {
                break;
            }
            auto const taken = std::chrono::steady_clock::now();
            auto message = future.get();
            work->setDeltasOutFuture(message->_next);
            if (message->_notification) {
                logTask("Flushing delta notification", taken, message->_map, _pulledCount);
                continue;
            }
            pulled = true;
            ++_pulledCount;
            if (message->_map && !message->_map->empty()) {
                _accumulator->merge(*message->_map);
                logTask("Merged delta", taken, _accumulator, _pulledCount);
            }
        }
    }
}

void PacketParseWorkers::ParserSynchronization::finishCycle(std::shared_ptr<lumivane::DeviceMap> const& sharedMap)
{
    if (_clearRequested) {
        if (_logging) {
            Log::log(LogLevel::Debug, MAPPING, fi18n("Clearing all dynamically mapped event sources."));
        }
        _clearRequested = false;
        auto cleared = lumivane::DeviceMap::make(sharedMap->persistLocation());
        boost::mutex::scoped_lock lock(_sharedLock);
        _sharedMap = cleared;
    } else if (!_accumulator->empty()) {
        _accumulator->pruneMerge(*sharedMap, _maxAge);
        boost::mutex::scoped_lock lock(_sharedLock);
        _sharedMap = _accumulator;
    }
    _cycleInProgress = false;
    _accumulator.reset();
    ParserSyncData::send(_outgoing, shared(), false);
}

void PacketParseWorkers::ParserSynchronization::persist(boost::ptr_vector<PacketParseWork>& works)
{
    auto const sharedMap = shared();
    if (!sharedMap) {
        return;
    }
    boost::mutex::scoped_lock lock(_syncLock);
    lumivane::DeviceMap collected;
    for (auto& work : works) {
        for (;;) {
            auto future = work.dataOutFuture();
            if (!ParserSyncData::ready(future)) {
                break;
            }
            auto message = future.get();
            work.setDeltasOutFuture(message->_next);
            if (message->_notification || !message->_map) {
                continue;
            }
            collected.merge(*message->_map);
            break;
        }
        collected.merge(*work.getMappingDeltas());
    }
    sharedMap->merge(collected);
    sharedMap->persist(_maxAge);
}

void PacketParseWorkers::ParserSynchronization::saveMappings()
{
    auto const map = shared();
    if (map) {
        map->persist(_maxAge);
    }
}

uint64_t PacketParseWorkers::ParserSynchronization::getMappingsCount()
{
    auto const map = shared();
    return map ? map->size() : 0;
}

std::vector<StringParams> PacketParseWorkers::ParserSynchronization::getCurrentMappings()
{
    auto const map = shared();
    return map ? map->toStringParams(_maxAge) : std::vector<StringParams>{};
}

void PacketParseWorkers::ParserSynchronization::clearMappings()
{
    boost::mutex::scoped_lock lock(_syncLock);
    _clearRequested = true;
}

// ---------------------------------------------------------------------------
// Log event source statistics

std::shared_ptr<lumivane::EventSourceTable> PacketParseWorkers::seededEventSources() const
{
    boost::mutex::scoped_lock lock(_seedLock);
    return _seededEventSources;
}

void PacketParseWorkers::enableLogEventSourceStats(bool enable, uint32_t pruneMinutes)
{
    forEachWork(false, [&](PacketParseWork& w) {
        w.withParserManager([&](ParserManager& pm) { pm.enableEventSourceStats(enable, pruneMinutes); });
    });
    if (auto seeded = seededEventSources()) {
        seeded->setPruneInterval(pruneMinutes);
    }
}

bool PacketParseWorkers::removeLogEventSourceStat(std::string const& device, std::string const& source,
                                                  std::string const& forwarder, std::string const& discoveredType)
{
    lumivane::DeviceHostAndForwarder const key{device, source, forwarder, discoveredType};
    bool removed = false;
    forEachWork(false, [&](PacketParseWork& w) {
        removed |= w.withParserManager([&](ParserManager& pm) { return pm.removeEventSourceStat(key); });
    });
    if (auto seeded = seededEventSources()) {
        seeded->remove(key);
    }
    return removed;
}

void PacketParseWorkers::clearLogEventSourceStats()
{
    forEachWork(false, [&](PacketParseWork& w) {
        w.withParserManager([&](ParserManager& pm) { pm.clearEventSourceStats(); });
    });
    if (auto seeded = seededEventSources()) {
        seeded->clear();
    }
}

void PacketParseWorkers::seedLogEventSourceStats(std::vector<StringParams> const& stats, uint32_t pruneMinutes)
{
    auto seeded = std::make_shared<lumivane::EventSourceTable>(stats, pruneMinutes);
    boost::mutex::scoped_lock lock(_seedLock);
    _seededEventSources = std::move(seeded);
}

std::vector<StringParams> PacketParseWorkers::getLogEventSourceStats(bool timesAsText, bool prune)
{
    lumivane::EventSourceTable combined;
    lumivane::ConfidenceAccumulator accumulator;
    forEachWork(false, [&](PacketParseWork& w) {
        auto const table = w.withParserManager([](ParserManager& pm) { return pm.getEventSourceTable(); });
        if (table == nullptr) {
            return;
        }
        if (prune) {
            table->prune();
        }
        combined += *table;
        accumulator.addSummands(*table);
    });
    if (auto seeded = seededEventSources()) {
        if (prune) {
            seeded->prune();
        }
        combined += *seeded;
        accumulator.addAggregateSummands(*seeded);
    }
    accumulator.populateConfidences(combined);
    return combined.toStringParams(timesAsText);
}

std::vector<StringParams> PacketParseWorkers::getConfidenceBucketStats()
{
    std::vector<StringParams> result;
    uint32_t number = 0;
    forEachWork(false, [&](PacketParseWork& w) {
        auto const table = w.withParserManager([](ParserManager& pm) { return pm.getEventSourceTable(); });
        if (table != nullptr) {
            for (StringParams& params : table->getConfidenceBucketParams()) {
                params.setOrAdd("parserThread", number);
                result.push_back(std::move(params));
            }
        }
        ++number;
    });
    return result;
}

} // namespace zt
