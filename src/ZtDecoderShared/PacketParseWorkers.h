#pragma once

// The pool of parse works: creates them once, builds the parser factory set they share, passes
// every parser setting on to every work, owns the feed loader and keeps the works' learned
// device mappings in step.

#include "ZtCore/StringParams.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PacketParseWork.h"
#include "ZtDecoderShared/ParserSyncData.h"
#include "ZtParse/FeedLoader.h"
#include "ZtParse/FeedStatsList.h"
#include "ZtParse/ParserManager.h"

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class GlobalParseStats;
class PipelinePoolManager;
class Parser;
class TokenizerConfiguration;

namespace lumivane {
class DeviceMap;
class EventSourceTable;
class Selectors;
struct MetaVariable;
} // namespace lumivane

class PacketParseWorkers {
public:
    using RuleList = PacketParseWork::RuleList;

    explicit PacketParseWorkers(std::string const& parsersDirectory);
    virtual ~PacketParseWorkers();
    PacketParseWorkers(PacketParseWorkers const&) = delete;
    PacketParseWorkers& operator=(PacketParseWorkers const&) = delete;

    void createParseWorkers(PipelinePoolManager& manager, uint32_t count);
    PacketParseWork& getInstance(uint32_t number);
    size_t size() const { return _parsers.size(); }
    void init(StateManager* state);
    void start();
    void stop();
    void allocateParsers();
    void reloadParsers();

    // Kept for the next allocation or reload.
    void setDisabledDevices(std::string const& devices) { _disabledDevices = devices; }
    void setEnabledOpenAppId(std::string const& detectors) { _enabledDetectors = detectors; }
    void setStrictDisabling(bool strict) { _strictDisabling = strict; }
    void setDefaultTransform(std::string const& type, std::string const& salt, StringParams const& transforms);
    void setTokenizerConfig(TokenizerConfiguration const& config);
    void setSslPreMasterCallback(ParserManagerFactories::SslPreMasterCallback callback);
    void setTLS13SecretsCallback(ParserManagerFactories::Tls13SecretsCallback callback);
    void setSuppressOutOfOrderLogs(bool suppress) { _suppressOutOfOrderLogs = suppress; }
    void setHeaderThresholdPercent(uint32_t value) { _headerThresholdPercent = value; }
    void setHeaderThresholdMinScore(uint32_t value) { _headerThresholdMinScore = value; }
    void setHeaderPrioritizeThreshold(uint32_t value) { _headerPrioritizeThreshold = value; }
    void setDynamicMappingMinutes(uint32_t minutes);

    // Passed to every work.
    void setDetailedStats(bool detailed);
    void setDataCollectionMap(DataCollectionMap const& collections);
    void setDisabledParsers(std::string const& parsers);
    void setLegacyMetaEnabledParsers(std::string const& parsers);
    void setLcContextMetaMode(std::string const& mode, std::string const& context);
    void setEnableDecrypt(bool enable);
    void setParserSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries);
    void setScanConfig(ParserManager::ScanConfig const& config);
    void setParserFileType(uint32_t type);
    void setDeviceSelectors(std::shared_ptr<lumivane::Selectors> selectors);
    void setParsersOptions(std::string const& options);
    void setDid(std::string const& did);
    void setAppRules(RuleList const& rules);
    void setNetRules(std::vector<std::string> const& rules);
    void setCollectionRules(RuleList const& rules);
    void setSessionSource(std::string const& source);
    void setVotingWeights(std::string const& weights);
    void setVozoLimit(uint32_t limit);
    void setVozoDisable(bool disable);
    void setLuaDisable(bool disable);
    void setLuaDefaultAllocator(bool on);
    void setLuaLimit(uint32_t limit);
    void setTransactionMode(TransactionMode mode);
    void setTargetCollectionHandle(std::optional<uint8_t> collection);
    void setNetFlowTemplateMap(ParserManager::NetFlowTemplateMapPtr templates);
    void setAdapterTable(std::vector<std::string> const& adapters);

    // Queries over the works.
    GlobalParseStats getParseStats(bool withDefaults);
    void getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed);
    /// Sessions given back unparsed and sessions cut short, over all works.
    std::pair<uint64_t, uint64_t> getParseFailureCounts() const;
    void getParsersSchema(std::string& out, ParserManager::SchemaOptions const& options);
    void getDevicesSchema(std::string& out, bool detailed, std::string const& device);
    void describeLogParseMeta(std::vector<lumivane::MetaVariable>& out);
    Parser* getParser(std::string const& name);
    std::vector<StringParams> getDeviceHeaders(std::set<std::string> const& devices);

    // Feeds.
    void notifyFeedLoader();
    void setFeedLoaderWaitTime(uint32_t seconds);
    void setDisabledFeeds(std::string const& feeds);
    void setFeedIndices(std::string const& ipv4Keys, std::string const& ipv6Keys);
    void enableFeed(std::string const& name, std::string& message);
    void disableFeed(std::string const& name, std::string& message);
    bool removeFeed(std::string const& name, std::string& message);
    void dropFeeds();
    FeedStatsList getFeedStats() const;
    void feedUpdated(std::shared_ptr<LookupData> lookup);
    void feedRemoved(std::shared_ptr<LookupData> lookup);
    FeedLoader& feedLoader() { return _feedLoader; }

    // Log event source statistics: every work's table, and a seeded table of an earlier run.
    void enableLogEventSourceStats(bool enable, uint32_t pruneMinutes);
    /// True when at least one work knew the source; the seeded table loses it all the same.
    bool removeLogEventSourceStat(std::string const& device, std::string const& source,
                                  std::string const& forwarder, std::string const& discoveredType);
    void clearLogEventSourceStats();
    void seedLogEventSourceStats(std::vector<StringParams> const& stats, uint32_t pruneMinutes);
    /// The works' tables and the seeded one combined, with merged confidences.
    std::vector<StringParams> getLogEventSourceStats(bool timesAsText, bool prune);
    /// Every work's confidence buckets, each list marked "parserThread" with the work's number.
    std::vector<StringParams> getConfidenceBucketStats();

    // Learned device mappings.
    void sync();
    void seedDeviceMappings(std::string const& persistLocation);
    void persistDeviceMappings();
    uint64_t getDynamicMappingsCount();
    std::vector<StringParams> getCurrentMappings();
    void clearDynamicMappings();
    void saveDynamicMappings();

private:
    class ParserSynchronization {
    public:
        ParserSynchronization();
        void sync(boost::ptr_vector<PacketParseWork>& works);
        void seed(boost::ptr_vector<PacketParseWork>& works, std::string const& persistLocation);
        void persist(boost::ptr_vector<PacketParseWork>& works);
        void saveMappings();
        uint64_t getMappingsCount();
        std::vector<StringParams> getCurrentMappings();
        void clearMappings();
        void setMaxAge(int64_t seconds) { _maxAge = seconds; }
        int64_t maxAge() const { return _maxAge; }
        std::shared_future<std::shared_ptr<ParserSyncData>> outgoingFuture();

    private:
        void startCycle(std::shared_ptr<lumivane::DeviceMap> const& shared);
        void pull(boost::ptr_vector<PacketParseWork>& works, std::shared_ptr<lumivane::DeviceMap> const& shared);
        void finishCycle(std::shared_ptr<lumivane::DeviceMap> const& shared);
        std::shared_ptr<lumivane::DeviceMap> shared();
        void logTask(char const* step, std::chrono::steady_clock::time_point start,
                     std::shared_ptr<lumivane::DeviceMap> const& map, int64_t count) const;

        boost::mutex _sharedLock;
        boost::mutex _syncLock;
        std::shared_ptr<lumivane::DeviceMap> _accumulator;
        std::vector<std::pair<bool, PacketParseWork*>> _pullTable;
        int32_t _pulledCount = 0;
        ParserSyncPromise _outgoing;
        std::shared_ptr<lumivane::DeviceMap> _sharedMap;
        std::atomic<int64_t> _maxAge;
        bool _logging;
        bool _clearRequested = false;
        bool _cycleInProgress = false;
    };

    std::shared_ptr<ParserManagerFactories> makeFactories(uint64_t users) const;
    std::shared_ptr<lumivane::EventSourceTable> seededEventSources() const;
    void refreshFeedStats();
    template <class Fn>
    void forEachWork(bool locked, Fn&& fn);

    StateManager* _state = nullptr;
    std::string _disabledDevices;
    std::string _enabledDetectors;
    mutable boost::mutex _feedLock;
    FeedLoader _feedLoader;
    uint64_t _feedStatsHandle = 0;
    bool _detailedStats = false;
    bool _lumivaneDefinitions = true;
    bool _strictDisabling = false;
    uint32_t _headerThresholdPercent = 0;
    uint32_t _headerThresholdMinScore = 0;
    uint32_t _headerPrioritizeThreshold = 0;
    uint32_t _dynamicMappingMinutes = 0;
    std::string _parsersDirectory;
    std::string _transformType;
    std::string _transformSalt;
    StringParams _transforms;
    std::shared_ptr<TokenizerConfiguration const> _tokenizerConfig;
    ParserManagerFactories::SslPreMasterCallback _sslPreMasterCallback;
    ParserManagerFactories::Tls13SecretsCallback _tls13SecretsCallback;
    mutable boost::mutex _worksLock;
    boost::ptr_vector<PacketParseWork> _parsers;
    bool _suppressOutOfOrderLogs = false;
    ParserSynchronization _parserSync;
    mutable boost::mutex _seedLock;
    std::shared_ptr<lumivane::EventSourceTable> _seededEventSources;
};

} // namespace zt
