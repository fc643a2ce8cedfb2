#pragma once

// The front object of the capture and processing pipeline: the one way the decoder node sets up,
// starts and stops the capture system, imports data into it and reaches the settings and
// statistics of its stages.

#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/CaptureWorkers.h"
#include "ZtDecoderShared/DataApp.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/ExportRealTimeConfig.h"
#include "ZtDecoderShared/DecoderSessionExportWork.h"
#include "ZtDecoderShared/ExportConfig.h"
#include "ZtDecoderShared/PacketCaptureSystem.h"
#include "ZtDecoderShared/PacketParseWorkers.h"
#include "ZtDecoderShared/PacketStreamWork.h"
#include "ZtCore/LogLevel.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zt {

struct AssembleRateStats;
struct AssembleStats;
class CaptureDeviceImport;
class CollectionIdWork;
class CorrLang;
class DecoderPacketExportWork;
class PacketData;
class PacketWriteWork;
class SessionCorrelateWork;
class SessionIndexWork;
class SessionWriteWork;

/// The owner's decoder options; the capture mode comes first.
struct DecoderOptions {
    CaptureMode captureMode = CaptureMode::NETWORK;
};

class Decoder : public DataApp {
public:
    enum PcsStatus : uint32_t { stopped = 0, stopping = 1, started = 2, starting = 3, importing = 4 };

    /// Import formats: a packet record stream through the pipeline, or collection files.
    static constexpr uint32_t IMPORT_PACKETS = 0;
    static constexpr uint32_t IMPORT_COLLECTION_FILES = 1;

    Decoder(File workingDirectory, std::string const& fileName, DecoderOptions const& options,
            std::shared_ptr<boost::asio::ssl::context> tls, std::string const& contentPath,
            std::string moduleName);
    /// With the given capture workers in place of those of every device of the system.
    Decoder(File workingDirectory, std::string const& fileName, DecoderOptions const& options,
            std::unique_ptr<CaptureWorkers> captureWorkers, std::string const& contentPath,
            std::string moduleName);
    ~Decoder() override;

    /// Called by stopPcs just before the capture system stops.
    std::function<void()> captureStopHook;

    // Life cycle.
    void init(DataCollection* collection) override;
    void deinit() override;
    /// Opens the packet write stage; logs and swallows a failure.
    void ready() override;

    // Set-up.
    void setupFirstTime(uint32_t parseThreads, uint32_t packetPages, uint32_t packetPageSizeKiB,
                        uint32_t sessionPages, uint32_t sessionPageSizeKiB, uint32_t assemblerSessionPool,
                        uint32_t assemblerPoolRatio, uint32_t assemblerSessionFlush, std::string const& numaBindings,
                        std::string const& captureInterface, DataCollectionMap const& collections);
    /// Applies the settings that may change while capture runs; restarts nothing.
    void setupRealTime(uint32_t statInterval, uint32_t packetTimeout, uint32_t sessionTimeout, uint32_t sessionSizeMin,
                       uint32_t sessionSizeMax, std::string const& votingWeights, bool parseAfterTcpClose,
                       bool parseBlowOffValve, std::string const& deviceParameters);
    void updateWorkersCollectionMap(DataCollectionMap const& collections);

    // Capture.
    /// False, with a logged reason, when capture cannot start now; the capture system's own
    /// failure to start is thrown after the status went back to stopped.
    bool startPcs(CaptureOptions options, DataCollectionMap const& collections);
    /// Stops capture when it runs, or always when forced. Stops never overlap.
    void stopPcs(bool force, bool fast);
    PcsStatus pcsStatus() const { return static_cast<PcsStatus>(_status.load()); }
    /// Why the last start that returned false declined (the text it logged).
    std::string startRefusal() const;
    void preStop();
    /// The capture system's error callback, on the failing pipeline thread: schedules at most one
    /// forced stop on the decoder's stop pool and never waits for it.
    void onPcsError(std::string const& message);
    /// Blocks until no error-driven stop is queued or running.
    void waitForErrorStops() const;

    // Accessors.
    CaptureMode captureMode() const { return _options.captureMode; }
    std::string const& moduleName() const { return _moduleName; }
    void setFastShutdown(bool fast) { _fastShutdown = fast; }
    bool isImporting() const { return _importing; }
    template <class Work>
    Work* getPipelineWorker();
    PacketParseWorkers& getParseWorkers() { return _pcs.getParseWorkers(); }
    PacketCaptureSystem::NUMABindings const& getNumaBindings() const { return _pcs.getNumaBindings(); }
    void whyAmIDropping() const { _pcs.whyAmIDropping(); }
    time_t getStartTime() const { return _pcs.getStartTime(); }
    PacketCaptureSystem& captureSystem() { return _pcs; }

    // Import.
    /// Opens an import; throws zt::Exception when it is refused.
    virtual void importStart(uint32_t version, uint32_t format, CaptureOptions const& options,
                             DataCollectionMap const& collections, std::optional<unsigned char> targetCollection);
    /// Closes the import and gives the number of objects taken.
    virtual void importEnd(uint64_t& count);
    /// One block of import data; never throws: a failure is logged through failImport.
    virtual void importProcess(uint32_t version, uint32_t format, std::string const& data);
    /// One packet of a packet import; never throws.
    virtual void importProcess(PacketData const& packet);
    std::string const& getImportedFilename() const { return _importedFilename; }
    void failImport(std::string const& message);
    /// Waits until the import device handed on every queued packet, at most 30 minutes.
    void stopImportPcs();

    // Settings and statistics: the parse workers.
    void setDisabledParsers(std::string const& parsers) { parse().setDisabledParsers(parsers); }
    void setLegacyMetaEnabledParsers(std::string const& parsers) { parse().setLegacyMetaEnabledParsers(parsers); }
    void setParsersOptions(std::string const& options) { parse().setParsersOptions(options); }
    void setDid(std::string const& did) { parse().setDid(did); }
    void setDisabledFeeds(std::string const& feeds) { parse().setDisabledFeeds(feeds); }
    void setFeedIndices(std::string const& ipv4, std::string const& ipv6) { parse().setFeedIndices(ipv4, ipv6); }
    void setDisabledDevices(std::string const& devices) { parse().setDisabledDevices(devices); }
    void setEnabledOpenAppId(std::string const& detectors) { parse().setEnabledOpenAppId(detectors); }
    void setLcContextMetaMode(std::string const& mode, std::string const& context)
    {
        parse().setLcContextMetaMode(mode, context);
    }
    void setParserFileType(uint32_t type) { parse().setParserFileType(type); }
    void setStrictDisabling(bool strict) { parse().setStrictDisabling(strict); }
    void setHeaderThresholdPercent(uint32_t value) { parse().setHeaderThresholdPercent(value); }
    void setHeaderThresholdMinScore(uint32_t value) { parse().setHeaderThresholdMinScore(value); }
    void setHeaderPrioritizeThreshold(uint32_t value) { parse().setHeaderPrioritizeThreshold(value); }
    void setDynamicMappingMinutes(uint32_t minutes) { parse().setDynamicMappingMinutes(minutes); }
    void setTokenizerConfig(TokenizerConfiguration const& config) { parse().setTokenizerConfig(config); }
    void setDeviceSelectors(std::shared_ptr<lumivane::Selectors> selectors)
    {
        parse().setDeviceSelectors(std::move(selectors));
    }
    void setSslPreMasterCallback(ParserManagerFactories::SslPreMasterCallback callback)
    {
        parse().setSslPreMasterCallback(std::move(callback));
    }
    void setTLS13SecretsCallback(ParserManagerFactories::Tls13SecretsCallback callback)
    {
        parse().setTLS13SecretsCallback(std::move(callback));
    }
    void setDefaultTransform(std::string const& type, std::string const& salt, StringParams const& transforms)
    {
        parse().setDefaultTransform(type, salt, transforms);
    }
    void setParserSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries)
    {
        parse().setParserSizes(minBytes, maxBytes, maxEntries);
    }
    void setScanConfig(ParserManager::ScanConfig const& config) { parse().setScanConfig(config); }
    void setVozoLimit(uint32_t limit) { parse().setVozoLimit(limit); }
    void setVozoDisable(bool disable) { parse().setVozoDisable(disable); }
    void setLuaDisable(bool disable) { parse().setLuaDisable(disable); }
    void setLuaDefaultAllocator(bool on) { parse().setLuaDefaultAllocator(on); }
    void setLuaLimit(uint32_t limit) { parse().setLuaLimit(limit); }
    void setTransactionMode(TransactionMode mode) { parse().setTransactionMode(mode); }
    void setEnableDecrypt(bool enable) { parse().setEnableDecrypt(enable); }
    void setDetailedStats(bool detailed) { parse().setDetailedStats(detailed); }
    void setApplicationRules(PacketParseWorkers::RuleList const& rules) { parse().setAppRules(rules); }
    void setCollectionRules(PacketParseWorkers::RuleList const& rules) { parse().setCollectionRules(rules); }
    /// Kept for the correlation stage; their texts are not read into correlations yet.
    void setCorrelationRules(std::vector<std::string> const& rules);
    std::vector<std::string> getCorrelationRules() const;
    /// Raised on the stream stage's thread for each meta item that a real-time rule alert marked.
    using RealTimeAlert = boost::signals2::signal<void(SessionData const&, Meta const&)>;
    RealTimeAlert& getRealTimeAlert() { return _streamWork->ruleAlertSignal; }
    FeedStatsList getFeedStats() { return parse().getFeedStats(); }
    void enableFeed(std::string const& name, std::string& message) { parse().enableFeed(name, message); }
    void disableFeed(std::string const& name, std::string& message) { parse().disableFeed(name, message); }
    bool removeFeed(std::string const& name, std::string& message) { return parse().removeFeed(name, message); }
    void reloadParsers() { parse().reloadParsers(); }
    void getParsersSchema(std::string& out, ParserManager::SchemaOptions const& options)
    {
        parse().getParsersSchema(out, options);
    }
    void getDevicesSchema(std::string& out, bool detailed, std::string const& device)
    {
        parse().getDevicesSchema(out, detailed, device);
    }
    Parser* getParser(char const* name) { return parse().getParser(name); }
    GlobalParseStats getParseStats(bool withDefaults);
    void persistDeviceMappings() { parse().persistDeviceMappings(); }
    void notifyFeedLoader() { parse().notifyFeedLoader(); }
    void seedDeviceMappings(std::string const& location) { parse().seedDeviceMappings(location); }
    void enableLogEventSourceStats(bool enable, uint32_t pruneInterval)
    {
        parse().enableLogEventSourceStats(enable, pruneInterval);
    }
    bool removeLogEventSourceStat(std::string const& device, std::string const& source, std::string const& forwarder,
                                  std::string const& discoveredType)
    {
        return parse().removeLogEventSourceStat(device, source, forwarder, discoveredType);
    }
    void clearLogEventSourceStats() { parse().clearLogEventSourceStats(); }
    void setLogEventSourceStats(std::vector<StringParams> const& stats, uint32_t pruneInterval)
    {
        parse().seedLogEventSourceStats(stats, pruneInterval);
    }
    std::vector<StringParams> getLogEventSourceStats(bool timeForm, bool prune)
    {
        return parse().getLogEventSourceStats(timeForm, prune);
    }
    std::vector<StringParams> getConfidenceBucketStats() { return parse().getConfidenceBucketStats(); }
    void allocateParsers();
    void reloadFeeds(std::string& message);
    void getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed, uint32_t& assembledQueued,
                         uint32_t& parsedQueued, uint32_t& inParse, uint32_t& pagesOnParse);
    std::vector<uint32_t> getParseQueueStats() { return _pcs.getParseQueueStats(); }

    // Settings and statistics: the capture workers.
    std::vector<std::string> getInterfaces() const { return _captureWorkers->interfaces(true); }
    std::vector<CaptureDeviceInfo*> getDevices(bool visibleOnly) const;
    std::vector<std::pair<std::string, std::string>> getActiveAdapters() const
    {
        return _captureWorkers->getActiveAdapters();
    }
    void captureStats(uint64_t& received, uint64_t& dropped, uint64_t& kept, uint64_t& filtered,
                      uint64_t& filteredBytes, uint32_t& avgSize, uint64_t& totalBytes, uint64_t& headerBytes,
                      uint64_t& payloadBytes, uint64_t& protobufBytes, uint32_t& captureQueue)
    {
        _captureWorkers->stats(received, dropped, kept, filtered, filteredBytes, avgSize, totalBytes, headerBytes,
                               payloadBytes, protobufBytes, captureQueue);
    }
    void captureStatsRate(uint32_t& captureRate, uint32_t& captureRateMax, uint32_t& packetRate,
                          uint32_t& packetRateMax)
    {
        _captureWorkers->statsRate(captureRate, captureRateMax, packetRate, packetRateMax);
    }
    CaptureWorkers::InterfaceStats captureWorkersStats() { return _captureWorkers->stats(); }
    void setCorruptPackets(bool corrupt) { _captureWorkers->setCorruptPackets(corrupt); }
    /// Gives the device that carries TLS key logs in its input (the packet stream device) the
    /// function that takes them; without one, every device of the capture workers gets it.
    void setupCaptureDeviceSecretsCallbacks(CaptureDevice::SecretsCallback const& callback);
    /// Whether the first device of that name is installed; false when no device has it.
    bool getDeviceStatus(std::string const& deviceName) const;

    // Settings and statistics: the other stages.
    void setNetworkRules(std::vector<std::string> const& rules);
    /// The network rules last set; every capture start hands them to the capture stages again.
    std::vector<std::string> getNetworkRules() const;
    void setNetFlowCollector(std::string const& host, uint16_t port);
    void setWriteNetFlowPackets(bool write);
    /// The export stages' settings that may change while capture runs; kept for the stages.
    void setConfig(PacketExportRealTimeConfig const& config);
    void setConfig(SessionExportRealTimeConfig const& config);
    PacketExportRealTimeConfig getPacketExportConfig() const;
    SessionExportRealTimeConfig getSessionExportConfig() const;
    void setDisablePacketWrites(bool disable);
    void setSuppressWarningLogs(bool suppress) { _pcs.setSuppressWarningLogs(suppress); }
    void resetMaxStats();
    /// The packet write stage's rate limit (bytes per second in network mode, packets per second in
    /// log mode); the largest value means none. No effect before the stages are set up.
    void setMaxThroughput(uint64_t limit);
    void setConfig(SessionStreamWork::UpdateConfig const& config);
    void setConfig(SessionStreamWork::InitialConfig const& config);
    /// The export stages' one-time settings, handed over before capture first starts.
    void setConfig(PacketExportOneTimeConfig const& config);
    void setConfig(DecoderSessionExportWork::InitialConfig const& config);
    SessionStreamWork::Stats getStreamStats() const;
    SessionAlertsStream::Stats getStreamAlertStats() const;
    void statsCorrelation(uint32_t& queueSize, uint64_t& created, uint64_t& dropped) const;
    /// The assemblers' figures, summed (the timespan is the largest).
    AssembleStats statsAssem();
    AssembleRateStats statsAssemRate();
    /// Pages waiting for the session and packet write stages, and the meta and packet bytes
    /// written since capture started.
    void statsWritePages(uint32_t& sessionPages, uint32_t& packetPages, uint64_t& metaBytes,
                         uint64_t& packetBytes) const;
    /// Bytes the write stage dropped for rules, cut for rules, and processed.
    void statsAppFilter(uint64_t& bytes) const;
    void statsAppTruncated(uint64_t& bytes) const;
    void statsAppProcessed(uint64_t& bytes) const;
    /// Seconds since 1970 of the first and last packet written; 0 when none.
    void statsTime(int64_t& first, int64_t& last) const;
    /// Whether the write stage's limiter held pages back since the last read, its rate and maximum.
    void statsPacketThroughput(uint32_t& engaged, uint32_t& current, uint32_t& maximum) const;
    /// Pages waiting for the packet and session sort stages.
    uint32_t getPacketSortStats();
    uint32_t getSessionSortStats();
    /// Pages waiting for the packet and session export stages.
    uint32_t getPacketExportStats() const;
    uint32_t getSessionExportStats() const;
    uint32_t getSessionIndexStats() const;
    uint32_t getPacketCollectionIdStats() const;
    uint32_t getSessionCollectionIdStats() const;
    std::pair<uint32_t, uint32_t> getProcStats() const { return _pcs.getProcStats(); }
    /// While capture runs the correlation stage calls `callback` once, after its next session;
    /// on a stopped decoder it is called at once with the reason.
    void dumpCorrelationStats(std::shared_ptr<std::function<void(std::string const&)>> callback);
    /// Throws zt::Exception on a platform without filter support.
    bool isValidLibpcapFilter(std::string const& filter) const;
    bool setLibpcapFilter(std::string const& filter);

private:
    using StopPool = WorkerThreadPool;

    PacketParseWorkers& parse() { return _pcs.getParseWorkers(); }
    std::shared_ptr<CaptureDeviceImport> importDevice() const;
    /// Queues `packet` on the import device, retrying while its queue is full and capture runs;
    /// true when the device took it.
    bool addImportPacket(CaptureDeviceImport* device, PacketData& packet);
    void importPackets(uint32_t version, std::string const& data);
    /// Runs an import step; whatever it throws ends in failImport, never with the caller.
    template <class Step>
    void failingImport(Step&& step);
    void takeShortcuts();
    bool declineStart(LogLevel level, std::string const& reason);

    PacketCaptureSystem _pcs;
    CaptureWorkers* _captureWorkers = nullptr;
    PacketWriteWork* _packetWriteWork = nullptr;
    DecoderPacketExportWork* _packetExportWork = nullptr;
    DecoderSessionExportWork* _sessionExportWork = nullptr;
    SessionCorrelateWork* _correlateWork = nullptr;
    SessionWriteWork* _sessionWriteWork = nullptr;
    SessionIndexWork* _sessionIndexWork = nullptr;
    SessionStreamWork* _streamWork = nullptr;
    CollectionIdWork* _collectionIdWork = nullptr;
    std::shared_ptr<CorrLang> _corrLang;
    uint64_t _importCount = 0;
    std::string _importedFilename;
    bool _importing = false;
    /// The capture buffer (MiB) of the running capture; its import device queues that much.
    uint32_t _captureBufferMb = 0;
    std::atomic<uint32_t> _status{stopped};
    DecoderOptions const& _options;
    /// Serialises stops: an error-driven stop and one from the node may come at once.
    std::mutex _stopMutex;
    /// Set while an error-driven stop is queued or running: at most one is queued.
    std::atomic<bool> _errorStopQueued{false};
    /// An error reported while capture was starting, acted on once it has started.
    mutable std::mutex _startErrorMutex;
    std::optional<std::string> _startError;
    std::string _startRefusal;
    /// The network rules and export settings last given; under their own mutex.
    mutable std::mutex _settingsMutex;
    std::vector<std::string> _networkRules;
    PacketExportRealTimeConfig _packetExportConfig;
    SessionExportRealTimeConfig _sessionExportConfig;
    mutable std::mutex _correlationRulesMutex;
    std::vector<std::string> _correlationRules;
    bool _fastShutdown = false;
    std::string _moduleName;
    /// Last: destroyed first, so that a queued stop ends before the members it uses.
    std::unique_ptr<StopPool> _stopPool;
};

template <>
inline SessionStreamWork* Decoder::getPipelineWorker<SessionStreamWork>()
{
    return _streamWork;
}

} // namespace zt
