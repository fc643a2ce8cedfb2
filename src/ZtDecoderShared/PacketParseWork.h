#pragma once

// The parse stage: takes assembled sessions from the session pool, runs its own parser manager
// over each, splits transactions and hands the session with its meta pages to "parsed".
// Everything that changes the parser manager reaches it through the configuration queue and is
// applied by the stage's own thread between two sessions, so parsing takes no lock.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/ParserSyncData.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/TransactionSplitter.h"
#include "ZtParse/ParserManager.h"

#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zt {

class GlobalParseStats;
class MemPage;
class Parser;
struct FeedsReload;
struct LookupData;
class ParserManagerFactories;
class ScanTreeFactory;
class StringParams;
template <class T>
class MemPageCollectionV;
class Meta;

namespace lumivane {
class DeviceMap;
class DeviceMapHelper;
class Selectors;
struct MetaVariable;
} // namespace lumivane

/// Writes the page index, page count, meta count and collection into the headers of every run of
/// pages that carry one session id; the runs' meta counts must add up to `numMetas`. The
/// collection is the one the parse chose for the run's session (its `collectionHandle`), which
/// the storage stages read from the page header.
void writeSessionPageHeaders(std::vector<MemPage*>::const_iterator first, std::vector<MemPage*>::const_iterator last,
                             uint64_t numMetas);

class PacketParseWork : public PcsWork {
public:
    using RuleList = std::vector<std::tuple<unsigned long, std::string>>;

    /// One queued change of the parser manager, applied on the stage's own thread.
    struct ConfigItem {
        enum Type : uint32_t {
            None = 0,
            Reload = 1,
            DisabledParsers = 2,
            LegacyMetaParsers = 3,
            NetRules = 4,
            AppRules = 5,
            CollectionRules = 6,
            FeedUpdated = 7,
            FeedRemoved = 8,
            DropFeeds = 9,
            SessionSource = 10,
            VozoDisable = 11,
            VozoEnable = 12,
            LuaDisable = 13,
            LuaEnable = 14,
            LuaDefaultAllocatorOn = 15,
            LuaDefaultAllocatorOff = 16,
            // Settings that other threads once wrote straight into a running parser manager.
            ScanConfig = 17,
            Did = 18,
            ParsersOptions = 19,
            LcContextMeta = 20,
            EnableDecrypt = 21,
            ExplicitCollection = 22,
            DataCollections = 23,
            NetFlowTemplates = 24,
            AdapterTable = 25,
        };

        explicit ConfigItem(Type t) : type(t) {}
        ConfigItem(Type t, std::string s) : type(t), text(std::move(s)) {}
        ConfigItem(Type t, std::vector<std::string> n) : type(t), names(std::move(n)) {}
        ConfigItem(Type t, RuleList r) : type(t), rules(std::move(r)) {}
        ConfigItem(Type t, std::shared_ptr<LookupData> l);
        ConfigItem(std::string s, std::shared_ptr<ScanTreeFactory> f);
        ConfigItem(std::shared_ptr<ParserManagerFactories> f, std::shared_ptr<FeedsReload> r);

        Type type;
        std::string text;
        std::vector<std::string> names;
        RuleList rules;
        /// Feeds of a FeedUpdated or FeedRemoved item; consecutive notifications share one item.
        std::vector<std::shared_ptr<LookupData>> lookups;
        std::shared_ptr<FeedsReload> feedsReload;
        std::shared_ptr<ParserManagerFactories> factories;
        std::shared_ptr<ScanTreeFactory> scanTreeFactory;
        std::shared_ptr<ParserManager::ScanConfig const> scanConfig;
        std::shared_ptr<DataCollectionMap const> collections;
        ParserManager::NetFlowTemplateMapPtr netFlowTemplates;
        std::optional<uint8_t> collection;
        int code = 0;
        bool flag = false;
    };

    /// Items the queue may hold; a change that finds it full is refused, except a reload.
    static constexpr size_t CONFIG_QUEUE_LIMIT = 1000;

    PacketParseWork(unsigned int instance, std::string const& parserText,
                    std::shared_future<std::shared_ptr<ParserSyncData>>& incoming);
    ~PacketParseWork() override;

    void doInit(StateManager* state) override;
    void start() override;
    uint32_t work(MemPage* page) override;
    void sync() override;
    bool flushStep() override;
    void interrupt() override;
    void stop() override;

    // First load and reload of the parsers.
    void allocateParsers(std::shared_ptr<ParserManagerFactories> factories);
    void signalReload(std::shared_ptr<ParserManagerFactories> factories, std::shared_ptr<FeedsReload> feeds);

    // Queued changes, applied by the stage's thread; each may be called from any thread and
    // throws zt::Exception when the queue is full.
    void setSessionSource(std::string const& source);
    void setDisabledParsers(std::string const& parsers, std::shared_ptr<ScanTreeFactory> factory);
    void setLegacyMetaEnabledParsers(std::string const& parsers);
    void setNetRules(std::vector<std::string> const& rules);
    void setAppRules(RuleList const& rules);
    void setCollectionRules(RuleList const& rules);
    void feedUpdated(std::shared_ptr<LookupData> lookup);
    void feedRemoved(std::shared_ptr<LookupData> lookup);
    /// False drops the feeds at once on the caller's thread (only before the stage runs).
    void dropAllFeeds(bool queue);
    void setVozoDisable(bool disable);
    void setLuaDisable(bool disable);
    void setLuaDefaultAllocator(bool on);
    void setParsersOptions(std::string const& options);
    void setScanConfig(ParserManager::ScanConfig const& config);
    void setDid(std::string const& did);
    void setLcContextMeta(int mode, bool context);
    void setEnableDecryption(bool enable);
    void setExplicitCollection(std::optional<uint8_t> collection);
    void setDataCollectionMap(DataCollectionMap const& collections);
    void setNetFlowTemplateMap(ParserManager::NetFlowTemplateMapPtr templates);
    void setAdapterTable(std::vector<std::string> const& adapters);

    // Settings written to state entries, read by sync().
    void setParserSizes(unsigned int minBytes, unsigned int maxBytes, unsigned int maxEntries);
    void setParserFileType(unsigned int type);
    void setVotingWeights(std::string const& weights);
    void setVozoLimit(unsigned int limit);
    void setLuaLimit(unsigned int limit);
    void setTransactionMode(TransactionMode mode);

    void setDeviceSelectors(std::shared_ptr<lumivane::Selectors> selectors);
    std::shared_ptr<lumivane::Selectors> checkNewSelectors();

    void setDetailedStats(bool detailed) { _detailedStats = detailed; }
    GlobalParseStats getParseStats() const;
    void statsParse(uint64_t& bytesSeen, uint64_t& bytesParsed) const;
    void getDefaultParseStats(GlobalParseStats& stats) const;
    /// Sessions returned to "empty" because parsing failed before any meta, and sessions cut
    /// short because no page was free for their meta.
    uint64_t discardedSessions() const { return _discardedSessions; }
    uint64_t truncatedSessions() const { return _truncatedSessions; }

    void describeSchema(std::string& out, ParserManager::SchemaOptions const& options);
    void describeDevices(std::string& out, bool detailed, std::string const& device);
    void describeLogParseMeta(std::vector<lumivane::MetaVariable>& out);
    std::vector<StringParams> describeDeviceHeaders(std::set<std::string> devices);
    Parser* getParser(char const* name) const;

    // The stage's side of the device mapping exchange.
    std::shared_future<std::shared_ptr<ParserSyncData>> dataOutFuture() const { return _sync.dataOut; }
    void setDeltasOutFuture(std::shared_future<std::shared_ptr<ParserSyncData>> future)
    {
        _sync.dataOut = std::move(future);
    }
    std::shared_ptr<lumivane::DeviceMap> getMappingDeltas() const;
    void seedDeviceMappings(std::shared_ptr<lumivane::DeviceMap> shared);
    std::shared_ptr<lumivane::DeviceMapHelper> deviceMapHelper() const { return _sync.helper; }

    /// Client/server voting weights in the order first, size, port, octet, routable.
    std::array<int, 5> votingWeights() const
    {
        return {_weightFirst, _weightSize, _weightPort, _weightOctet, _weightRoutable};
    }
    size_t configQueueSize() const;
    /// How long a session waits for a free page for more meta before it is truncated.
    void setPageWait(uint32_t tries, uint32_t sleepMs)
    {
        _pageTries = tries;
        _pageSleepMs = sleepMs;
    }

    /// The stage's parser manager; only its own thread may change it.
    ParserManager& parserManager() { return *_parserManager; }
    /// Runs `fn` on the parser manager from any thread, under the lock the stage's thread takes
    /// to change it.
    template <class Fn>
    auto withParserManager(Fn&& fn) const
    {
        boost::shared_lock<boost::shared_mutex> lock(_parserLock);
        return fn(*_parserManager);
    }
    unsigned int instance() const { return _parserManager->getInstanceId(); }

private:
    struct ParserSynchronization {
        bool reported = false;
        std::shared_future<std::shared_ptr<ParserSyncData>> incoming;
        ParserSyncPromise outgoing;
        std::shared_future<std::shared_ptr<ParserSyncData>> dataOut;
        bool logging = false;
        std::shared_ptr<lumivane::DeviceMapHelper> helper;
    };

    void queue(ConfigItem item, bool pending);
    void applyConfigQueue();
    void applyItem(ConfigItem& item);
    void reload(std::shared_ptr<ParserManagerFactories> const& factories, bool firstTime);
    void readStateEntries();
    void syncDeviceMappings();
    void updatePageHeaders(MemPageCollectionV<Meta>& metas, uint64_t numMetas);
    void logPoolException(std::exception const& e) const;
    void publishStatistics();

    std::unique_ptr<ParserManager> _parserManager;
    uint64_t _maxParserBytesHandle = 0;
    uint64_t _maxMetaEntriesHandle = 0;
    uint64_t _minParserBytesHandle = 0;
    uint64_t _fileTypeHandle = 0;
    uint64_t _bytesSeenHandle = 0;
    uint64_t _bytesParsedHandle = 0;
    uint64_t _parserStatsHandle = 0;
    uint64_t _votingWeightsHandle = 0;
    uint64_t _vozoLimitHandle = 0;
    uint64_t _luaDisableHandle = 0;
    uint64_t _luaLimitHandle = 0;
    uint64_t _transactionModeHandle = 0;
    uint64_t _discardedHandle = 0;
    uint64_t _truncatedHandle = 0;
    StateManager* _registeredIn = nullptr; // the state the keys are registered in
    int _weightFirst = 1;
    int _weightSize = 1;
    int _weightPort = 1;
    int _weightOctet = 1;
    int _weightRoutable = 1;
    uint64_t _tempSessionId = 0;
    uint32_t _pageTries = 5000;
    uint32_t _pageSleepMs = 1;
    std::atomic<bool> _detailedStats{false};
    std::atomic<bool> _vozoDisabled{false};
    std::atomic<bool> _luaDisabled{false};
    std::atomic<bool> _defaultLuaAllocator{true};
    std::atomic<bool> _reloadFailed{false};
    mutable boost::mutex _configLock;
    std::deque<ConfigItem> _configQueue;
    std::atomic<bool> _configPending{false};
    // One sync at a time; while the stage's thread runs (between its start and stop) only it syncs.
    std::mutex _syncMutex;
    bool _threadLive = false;
    // Held exclusively by the stage's thread while it changes the parser manager, shared by the
    // describe and statistics calls of other threads.
    mutable boost::shared_mutex _parserLock;
    boost::mutex _selectorsLock;
    std::shared_ptr<lumivane::Selectors> _selectors;
    TransactionSplitter _splitter;
    std::atomic<uint64_t> _discardedSessions{0};
    std::atomic<uint64_t> _truncatedSessions{0};
    ParserSynchronization _sync;
};

} // namespace zt
