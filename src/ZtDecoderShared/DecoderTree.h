#pragma once

// "/decoder": the operators' and other services' handle on the capture and parse engine. It builds
// its subtree (statistics, configuration, rules, packet filter), starts, stops and selects capture,
// publishes the engine's statistics and queues the decoder's export directories on a data reset.

#include "ZtDecoderShared/CaptureOptions.h"
#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/DecoderConfigTree.h"
#include "ZtDecoderShared/DecoderPoolStats.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SSLKeysCache.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/StringParams.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerNodeFactory.h"
#include "ZtNetwork/StatsFolder.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt {

class DataCollection;
class Meta;
class NetworkAggregation;
class SessionData;
struct DecoderOptions;
class Decoder;
class File;
class HostedProcessesFolder;
class Language;
class LogStatPersistence;
class RulesFolder;
struct AppRuleStats;
class AmqpServiceNode;
class CaptureDevicesFolder;
class SessionStreamWork;
class Throttle;
template <class Owner, class Stage, class ServiceNode>
class ServicesMonitor;

/// The libpcap filter setting ("/decoder/config/rules/bpf"): an expression that does not compile is
/// refused before it is stored.
class PacketFilterConfigNode : public ConfigNode {
public:
    static constexpr char const* INSTANCE = "packet.filter";

    PacketFilterConfigNode(std::string const& name, std::string const& display, std::string const& role,
                           ValidationPtr const& validation = nullptr);
    ~PacketFilterConfigNode() override;

    std::string getInstance() const override { return INSTANCE; }
    using ConfigNode::setValue;
    bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel) override;
};

/// Re-creates stored packet filter settings when the configuration is loaded.
class PacketFilterNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

class DecoderFolder : public StatsFolder {
public:
    static constexpr char const* NAME = "decoder";
    static constexpr char const* ROLE_DECODER = "decoder.manage";
    using RecursiveMutexPtr = std::shared_ptr<std::recursive_mutex>;
    using Handler = std::function<void(net::Message const&, net::Message&, ChannelNodePtr)>;

    DecoderFolder(CaptureMode mode, char const* serviceName);
    ~DecoderFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    /// At level 3 and above: "metrics" with the parsers and, in logs mode, the log devices.
    TelemetryResult doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const override;
    void finalInit() override;
    void postFinalInit() override;
    void defaultConfigInit(StringParams const& params) override;
    /// Loads the stored subtree and adapts values older versions wrote.
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;

    /// Builds the decoder over the service's data collection, sizes its pools from the
    /// configuration, loads the parsers and wires the node to it. On any failure nothing of the
    /// decoder is left behind. `recoveryDirectory` empty means the service's recovery directory.
    virtual void init(DataCollection* collection, File const& recoveryDirectory);
    /// Stops capture, lets go of the decoder and its wiring; never throws.
    virtual void deinit();

    /// Takes over a decoder built and set up by the caller (its parsers loaded by the caller when
    /// it needs them): follows the configuration from now on and applies the run-time settings.
    /// `init` does this with the decoder it builds.
    void attachDecoder(std::shared_ptr<Decoder> decoder);
    /// Lets go of the decoder: stops capture, cuts the configuration links.
    void detachDecoder();
    /// Read without the decoder mutex by handlers and the statistics thread.
    std::shared_ptr<Decoder> getDecoder() const { return std::atomic_load(&_decoder); }
    RecursiveMutexPtr getStartMutex() const { return _startMutex; }
    RecursiveMutexPtr getDecoderMutex() const { return _decoderMutex; }
    bool isRunning() const;
    CaptureMode captureMode() const { return _mode; }
    std::string const& serviceName() const { return _serviceName; }
    bool isReprocessingService() const { return _isReprocessingService; }
    bool restartRequired() const { return _restartRequired; }

    DecoderConfigFolderPtr const& config() const { return _config; }
    CaptureOptions getCaptureOptions() const;
    /// "devices"; throws when it is missing.
    std::shared_ptr<CaptureDevicesFolder> getDevices() const;
    /// The collection table handed to capture: the decoder's own collection at index 0, named "".
    DataCollectionMap getCollectionItems() const;
    void setupDecoderRealTime(bool fromChange);
    void verifyPacketFilter(std::string const& expression) const;
    void configureBpf();

    // Data reset.
    void addResetMessage(char const* name, char const* description, Handler handler);
    void deleteResetMessage(char const* name);
    /// Queues the local export directories for deletion at shutdown; only directories below the
    /// data root, reached without a symbolic link, are queued.
    void resetData();

    // Handlers.
    virtual void onResetMax(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onStart(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onStop(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onSelect(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    // Log source statistics.
    /// The comparison a "lastReceived" or "lastUpdated" parameter asks for: an operator, and an
    /// absolute time or an age from now.
    struct ParseLastReceivedOrUpdatedResult {
        std::string op;
        boost::posix_time::ptime time;
        boost::posix_time::time_duration age{0, 0, 0};
    };
    virtual void onLogStats(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    /// The cut-off of a "timeFilter"; a blank text leaves it unchanged.
    static void parseTimeFilter(std::string const& text, boost::posix_time::ptime& cutoff);
    static void parseLastReceived(std::string const& text, std::string& op, boost::posix_time::ptime& time,
                                  boost::posix_time::time_duration& age);
    static void parseLastUpdated(std::string const& text, std::string& op, boost::posix_time::ptime& time,
                                 boost::posix_time::time_duration& age);
    static ParseLastReceivedOrUpdatedResult parseLastReceivedOrUpdated(std::string const& name,
                                                                       std::string const& text);
    /// Reads the saved log source statistics into the decoder (logs mode, with a statistics directory).
    void openLogStatPersistence(Decoder& decoder, std::string const& statDirectories, std::uint32_t pruneInterval);
    /// Saves the log source statistics; with `whenDue` only once the save interval has passed.
    void saveLogStats(Decoder& decoder, bool whenDue);

    // TLS keys.
    virtual void onSSLKeys(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    /// Key log text a capture device found in its input.
    void deviceSecretsCallback(std::string_view text);
    /// The decoder's lookups of the key cache.
    TlsKeyBytes sslPreMasterCallback(TlsKeyBytes const& key) const;
    Tls13Secrets tls13SecretsCallback(TlsKeyBytes const& key) const;
    std::uint32_t pemFileCount() const { return _pemFileCount; }

    // Aggregation to upstream services, the write-rate cap and the corruption test aid.
    virtual void onAgg(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onWhoAgg(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onRateLimit(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onCorrupt(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    /// Drops the channel's aggregation state and ends the import it ran.
    void onChannelClosed(std::uint32_t channelHandle) override;
    std::shared_ptr<NetworkAggregation> getAggregation() const { return std::atomic_load(&_aggregation); }
    /// The serving side of aggregation; attaching a decoder makes one, detaching drops it.
    void setAggregation(std::shared_ptr<NetworkAggregation> aggregation);
    bool corruptAggregation() const { return _corruptAggregation; }
    /// "corrupt" is registered only where this is set (test builds) or the environment variable
    /// ZT_TESTING_AIDS is "1" when the node finalises.
    static void allowTestingAids(bool allow);

    // Pool and buffer sizing: the report, and with `update` the settings written.
    std::string reconfig(bool update, std::string const& mode, ByteSize& memory, ChannelNodePtr channel);

    // Import and reparse.
    virtual void onImport(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onReparse(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    // Rule alerts, queued from pipeline threads for the statistics update, and the correlation
    // stage's statistics for the rules folder's dump.
    void onRuleAlert(SessionData const& session, Meta const& meta);
    virtual void onDumpCorrelationStats(net::Message const& request, net::Message& response,
                                        ChannelNodePtr channel);

    // Initialisation wiring.
    /// Brings the data of every collection under "/collections" up at once; the first failure in
    /// name order is thrown once all have ended. Nothing without that folder.
    void initializeCollections();
    std::shared_ptr<HostedProcessesFolder> const& hostedProcesses() const { return _hostedProcesses; }

    // Rule folders and alerts
    std::shared_ptr<RulesFolder> getRules() const { return _rules; }

    // Read throttle and parsers folder
    /// The packet read throttle of a level for the SDK's packet reads; none for level 0 or when
    /// it cannot be made (logged).
    std::shared_ptr<Throttle> getThrottler(std::uint32_t level);
    /// "parsers"; throws when it is missing.
    FolderNodePtr getParsersFolder() const;

protected:
    void updateStats(ServerManagerPtr const& manager, std::uint32_t tick,
                     boost::posix_time::ptime const& now) override;

private:
    void addStatistics(FolderNode& stats);
    void addModeConfig();
    void registerMessages();
    // Lets aggregating services measure the network speed on "/connections".
    void allowAggregatorsNetSpeed();
    // First start: statistics history exclusions, FIPS mode, shipped parsers and feeds.
    void applyFirstStartDefaults();
    void onHaltCapture(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onConfigChanged(ServerNodePtr const& node, std::uint32_t flags);
    void followConfig(ConfigNodePtr const& node);
    void captureHealthCheck(std::uint32_t tick);
    void clearDropHistory();
    StatNodePtr stat(char const* name) const;
    void auditCapture(ChannelNodePtr const& channel, char const* operation, std::string const& text,
                      std::string const& parameter);
    void startCapture();
    void registerLogStatsMessage();
    /// Logs mode: switches the engine's source statistics on as configured and reads the saved ones.
    void startLogSourceStats(Decoder& decoder);
    /// Hands "logs.stats.enabled" and "logs.stats.prune.interval" to the engine; the prune interval.
    std::uint32_t applyLogSourceStatsSettings(Decoder& decoder);
    std::vector<StringParams> queryLogStats(Decoder& decoder, StringParams const& params, bool simpleTimes);
    /// Saves the statistics a last time (when a decoder is given) and lets go of the file.
    void closeLogStatPersistence(Decoder* decoder);
    void registerSslKeysMessage();
    /// Counts the installed private-key files; the count stays when there is no key directory.
    void countPemFiles();
    /// Gives the decoder its lookups of the key cache (before its parse threads exist).
    void installKeyCallbacks(Decoder& decoder);
    void uploadPemFile(net::Message const& request, net::Message& response, ChannelNodePtr const& channel);
    void deletePemFiles(StringParams const& set, net::Message& response, ChannelNodePtr const& channel);
    using MemberHandler = void (DecoderFolder::*)(net::Message const&, net::Message&, ChannelNodePtr);
    /// A message handler that calls the member on this node.
    Handler bindHandler(MemberHandler handler);
    void registerAggregationMessages();
    void registerRateAndCorruptMessages();
    void registerReconfigMessage();
    void registerImportMessages();
    void endImport(std::uint32_t channelHandle);
    /// Sends the queued rule alerts as "rule.alert.session", in the order raised.
    void publishRuleAlerts();

    // Capture control
    /// Gives the decoder's capture devices `deviceSecretsCallback` (after every capture start).
    void installDeviceSecrets(Decoder& decoder);

    // Capture statistics
    /// The free space of the "/database" volumes; each shortfall is logged. True without "/database".
    bool databaseFreeSpaceGood() const;
    /// "time.begin", "time.end" and "time.capture" from the first and last packet times and the
    /// capture start (seconds since 1970, 0 for none).
    void setPacketTimes(std::int64_t first, std::int64_t last, std::int64_t start,
                        boost::posix_time::ptime const& now);

    std::vector<boost::signals2::connection> _signalConnections;
    RecursiveMutexPtr _decoderMutex;
    bool _aggregatePrecache = true;
    std::uint64_t _lastCaptureCount = 0;
    DecoderConfigFolderPtr _config;
    std::shared_ptr<HostedProcessesFolder> _hostedProcesses;
    std::shared_ptr<RulesFolder> _rules;
    std::shared_ptr<Decoder> _decoder;
    std::atomic<bool> _haltCapture{false};
    std::uint64_t _lastPacketsCaptured = 0;
    std::uint64_t _lastPacketsDropped = 0;
    std::mutex _dropMutex;
    std::deque<std::uint32_t> _dropPercentHistory;
    std::atomic<std::uint32_t> _dropPercentMax{0};
    std::uint32_t _lastHealthCheck = 0;
    std::atomic<std::uint32_t> _healthCheckInterval{0};
    std::string _serviceName;
    CaptureMode _mode;
    bool _isReprocessingService = false;
    bool _defaultsApplied = false;
    RecursiveMutexPtr _startMutex;
    std::atomic<bool> _restartRequired{false};
    std::mutex _selectionMutex;
    std::string _selectedInterface;
    std::vector<boost::signals2::connection> _configConnections;
    /// The decoder keeps a reference to its options: they live as long as the node.
    std::unique_ptr<DecoderOptions> _decoderOptions;
    /// Shared so that a "save" request still running keeps it while the node lets go of it.
    std::shared_ptr<LogStatPersistence> _logStatPersistence;
    SSLKeysCache _sslKeysCache;
    std::atomic<std::uint32_t> _pemFileCount{0};
    std::shared_ptr<NetworkAggregation> _aggregation;
    std::atomic<bool> _corruptAggregation{false};
    std::atomic<bool> _corruptPackets{false};
    /// The open import: its parameters and channel (0: none); under the decoder mutex.
    StringParams _importParams;
    std::atomic<std::uint32_t> _importChannel{0};
    std::mutex _ruleAlertMutex;
    std::vector<std::pair<std::uint64_t, Variant>> _ruleAlerts;

    // Capture statistics
    DecoderPoolStats _poolStats;

    // Initialisation wiring.
    /// The decoder's recovery file, after "/sys/stats/config.filename".
    std::string recoveryFileName() const;
    /// The collection table with `own` as the default entry (empty when `own` is null).
    DataCollectionMap collectionItems(DataCollection* own) const;
    /// Reads the collections under "/collections" for the table. Done at init: the start handlers
    /// build the table under the decoder mutex, where a tree lookup would take the locks in the
    /// other order than a "set".
    void takeCollections();
    void installCaptureStopHook(Decoder& decoder);
    /// The NUMA node the pools were bound to, into "/sys".
    void publishNumaNode(Decoder const& decoder);
    /// The export stages' one-time settings from the configuration.
    void handExportSettings(Decoder& decoder, DataCollection const* collection);
    void initRecovery(Decoder& decoder);
    /// "/index" merges the languages it loads into the decoder's, and keeps at least ten slices open.
    void connectIndex();
    void disconnectIndex();
    /// The new language merged into the one the decoder runs with; a copy of it without one.
    std::shared_ptr<Language> languageChange(std::shared_ptr<Language const> const& language) const;
    /// "/sdk" paces its long reads with the page pool's throttle.
    void installSdkThrottle();
    void removeSdkThrottle();
    /// Throws when a collection rule does not compile; a tree without "/collections" has none.
    void validateCollectionRules() const;
    void signalHostedCaptureStart();
    mutable std::mutex _collectionsMutex;
    std::vector<std::pair<std::string, DataCollection*>> _collections;

    // Rule folders and alerts
    /// Hands the decoder its rules and notification settings and follows their changes (rule
    /// slots hold the decoder weakly); connects its real-time alerts and the rule folders' dumps.
    void connectRuleFolders(std::shared_ptr<Decoder> const& decoder);
    /// Removes the dump handlers and cuts what connectRuleFolders connected.
    void disconnectRuleFolders();
    void applyNotifyConfig(Decoder& decoder) const;
    std::vector<boost::signals2::scoped_connection> _ruleConnections;

    // AMQP services monitor
    using DecoderServicesMonitor = ServicesMonitor<Decoder, SessionStreamWork, AmqpServiceNode>;
    /// Attaches the decoder's alert stream to the links of "/services", once both exist.
    void subscribeServicesMonitor(std::shared_ptr<Decoder> const& decoder);
    void releaseServicesMonitor();
    std::shared_ptr<DecoderServicesMonitor> _servicesMonitor;
};

/// Splits "host:port" at its last colon; no colon gives an empty host and port 0. A port that is
/// not a decimal number up to 65535 is refused.
std::pair<std::string, std::uint16_t> extractHostIp(std::string const& text);

/// The hosted processes configured in "/decoder/config/processes", in entry order: "cmd" and, when
/// configured, "env"; an entry of the older form (neither item) is all command line.
std::vector<StringParams> captureProcessParams(FolderNode const& processes);

/// The decoder's recovery file: the configuration file's name with the extension ".persist"; the
/// service's name stands in for a path that names no file.
std::string decoderRecoveryFileName(std::string const& configFile, std::string const& serviceName);

using DecoderFolderPtr = std::shared_ptr<DecoderFolder>;

/// The application rules folder's "statdump" reply: for each rule, in rule order and named as
/// given, "hits" and "loaded" from the first statistics record of its index (0 and false without).
StringParams appRuleDump(std::vector<AppRuleStats> const& stats, std::vector<std::string> const& ruleNames);

} // namespace zt
