#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/CaptureDevicesFolder.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTreeNodes.h"
#include "ZtDecoderShared/DpdkMigration.h"
#include "ZtDecoderShared/HostedProcessesFolder.h"
#include "ZtDecoderShared/NetworkAggregation.h"
#include "ZtDecoderShared/ParsersTree.h"
#include "ZtDecoderShared/RecoveryFolder.h"
#include "ZtDecoderShared/RulesFolder.h"
#include "ZtDecoderShared/ServiceValidations.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/ObjectStore/DbDirectoryValidation.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"
#include "ZtUtils/Values/ByteValidation.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

namespace zt {

namespace {

constexpr char const* DECODER_TREE_MODULE = "Decoder";
/// The service that reprocesses collections runs without reparse and key intake.
constexpr char const* REPROCESSING_SERVICE = "reprocessor";

struct DecoderStatRow {
    char const* name;
    char const* display;
    char const* description;
    StatNode::StatFormat format;
    char const* initial;
};

// Rows of "/decoder/stats" owned by this node, in creation order; the shared rows go between them.
DecoderStatRow const decoderCaptureStats[] = {
    {"capture.status", "Capture Status",
     "The current capture status of the decoder service, can be: starting, started, importing, stopping, stopped",
     StatNode::FORMAT_STRING, "stopped"},
    {"capture.avg.size", "Capture Packet Average Size", "Average packet size captured", StatNode::FORMAT_SIZE, "0"},
    {"capture.device", "Capture Device", "Current capture device driver name", StatNode::FORMAT_STRING, ""},
    {"capture.interface", "Capture Interface", "Current capture interface of capture.device", StatNode::FORMAT_STRING,
     ""},
    {"capture.received", "Capture Packets Received", "Number of packets that have been captured",
     StatNode::FORMAT_BASE10, "0"},
    {"capture.dropped", "Capture Packets Dropped", "Number of packets that have been dropped", StatNode::FORMAT_BASE10,
     "0"},
    {"capture.dropped.percent.max", "Capture Packets Percent Dropped (maximum)",
     "Percent of packets dropped, maximum value", StatNode::FORMAT_PERCENT, "0"},
    {"capture.dropped.percent", "Capture Packets Percent Dropped (current)",
     "Percent of packets dropped, current value", StatNode::FORMAT_PERCENT, "0"},
    {"capture.kept", "Capture Packets Kept", "Number of packets kept during capture", StatNode::FORMAT_BASE10, "0"},
    {"capture.filtered", "Capture Packets Filtered", "Number of packets filtered by rules during capture",
     StatNode::FORMAT_BASE10, "0"},
    {"capture.netfilter.bytes", "Capture Bytes Filtered By Network Rules",
     "Number of bytes filtered (but not truncated) by network rules during capture", StatNode::FORMAT_SIZE, "0"},
    {"capture.appfilter.bytes", "Capture Bytes Filtered By Application Rules",
     "Number of bytes filtered (but not truncated) by application rules during capture", StatNode::FORMAT_SIZE, "0"},
    {"capture.truncated.bytes", "Capture Bytes Truncated by Rules",
     "Number of bytes truncated by network or application rules during capture", StatNode::FORMAT_SIZE, "0"},
    {"capture.processed.bytes", "Capture Bytes Processed",
     "Number of bytes processed excluding filtered bytes (network rules, app rules, protobuf) during capture. "
     "Truncated packet bytes are counted since meta was generated from those packets.",
     StatNode::FORMAT_SIZE, "0"},
    {"capture.rate.max", "Capture Rate (maximum)", "Maximum capture rate in megabits per second",
     StatNode::FORMAT_BASE10, "0"},
    {"capture.rate", "Capture Rate (current)", "Current capture rate in megabits per second", StatNode::FORMAT_BASE10,
     "0"},
    {"capture.packet.rate.max", "Capture Packet Rate (maximum)", "Maximum capture rate in packets per second",
     StatNode::FORMAT_BASE10, "0"},
    {"capture.packet.rate", "Capture Packet Rate (current)", "Current capture rate in packets per second",
     StatNode::FORMAT_BASE10, "0"},
    {"capture.total.bytes", "Capture Total Bytes", "Number of packet bytes captured", StatNode::FORMAT_SIZE, "0"},
    {"capture.header.bytes", "Capture Header Bytes", "Number of packet header bytes captured", StatNode::FORMAT_SIZE,
     "0"},
    {"capture.payload.bytes", "Capture Payload Bytes", "Number of packet payload bytes captured",
     StatNode::FORMAT_SIZE, "0"},
    {"assembler.sessions.split", "Sessions Split", "Number of sessions split due to size limits",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.sessions.forced", "Sessions Forced", "Number of sessions forced out of pool", StatNode::FORMAT_BASE10,
     "0"},
    {"assembler.sessions.timed.out", "Sessions Timed Out", "Number of sessions that timed out",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.packets", "Assembler Packets", "Number of packets held in the assembler", StatNode::FORMAT_BASE10,
     "0"},
    {"assembler.packet.pages", "Assembler Packet Pages", "Number of packet pages held in the assembler",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.sessions", "Assembler Sessions", "Number of sessions held in the assembler", StatNode::FORMAT_BASE10,
     "0"},
    {"assembler.packet.rate.max", "Assembler Rate Packet (maximum)", "Maximum number of packets assembled per session",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.packet.rate", "Assembler Rate Packet (current)", "Current number of packets assembled per session",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.meta.rate.max", "Assembler Rate Meta (maximum)",
     "Maximum number of metadata created in the assembler per session", StatNode::FORMAT_BASE10, "0"},
    {"assembler.meta.rate", "Assembler Rate Meta (current)",
     "Current number of metadata created in the assembler per session", StatNode::FORMAT_BASE10, "0"},
    {"assembler.packet.bytes", "Assembler Packet Bytes", "Number of packet bytes held in the assembler",
     StatNode::FORMAT_SIZE, "0"},
    {"assembler.client.bytes", "Assembler Client Bytes", "Number of client bytes assembled", StatNode::FORMAT_SIZE,
     "0"},
    {"assembler.server.bytes", "Assembler Server Bytes", "Number of server bytes assembled", StatNode::FORMAT_SIZE,
     "0"},
    {"assembler.client.retrans", "Assembler Client Retransmit", "Number of client retransmitted packets",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.server.retrans", "Assembler Server Retransmit", "Number of server retransmitted packets",
     StatNode::FORMAT_BASE10, "0"},
    {"assembler.client.goodput.rate.max", "Assembler Rate Client Goodput (maximum)",
     "Maximum number of client goodput bytes per second", StatNode::FORMAT_BASE10, "0"},
    {"assembler.client.goodput.rate", "Assembler Rate Client Goodput (current)",
     "Current number of client goodput bytes per second", StatNode::FORMAT_BASE10, "0"},
    {"assembler.server.goodput.rate.max", "Assembler Rate Server Goodput (maximum)",
     "Maximum number of server goodput bytes per second", StatNode::FORMAT_BASE10, "0"},
    {"assembler.server.goodput.rate", "Assembler Rate Server Goodput (current)",
     "Current number of server goodput bytes per second", StatNode::FORMAT_BASE10, "0"},
    {"assembler.timespan", "Assembler Timespan",
     "The timespan in seconds covered by the newest to oldest packets in assembler.", StatNode::FORMAT_BASE10, "0"},
};

DecoderStatRow const decoderTimeStats[] = {
    {"time.begin", "Packet Time Begin",
     "Time of the first packet in the database at system startup or oldest (smallest timestamp) packet encountered "
     "during capture/import.",
     StatNode::FORMAT_DATETIME, "0"},
    {"time.end", "Packet Time End",
     "Time of the last packet in the database at system startup or newest (largest timestamp) packet encountered "
     "during capture/import.",
     StatNode::FORMAT_DATETIME, "0"},
    {"time.capture", "Capture Time", "Amount of time in seconds capture has been running", StatNode::FORMAT_STRING,
     "0"},
};

StatNodePtr addDecoderStat(FolderNode& stats, DecoderStatRow const& row, char const* writeRole)
{
    StatNode::Strings const record(row.name, row.display, row.description, row.initial, "everyone", writeRole,
                                   row.format);
    return stats.addChildStat(record);
}

// True when `path`, made absolute, lies strictly below `root` and no component between them is a
// symbolic link. Neither needs to exist.
bool decoderPathBelowRoot(boost::filesystem::path const& root, boost::filesystem::path const& path)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    fs::path const base = fs::weakly_canonical(fs::absolute(root), error);
    if (error)
        return false;
    fs::path const target = fs::absolute(path).lexically_normal();
    // Walk from the root down, refusing links on the way.
    fs::path walked = base;
    auto it = target.begin();
    for (auto const& part : base) {
        if (it == target.end() || *it != part)
            return false;
        ++it;
    }
    if (it == target.end())
        return false;
    for (; it != target.end(); ++it) {
        if (*it == "." || it->empty())
            continue;
        if (*it == "..")
            return false;
        walked /= *it;
        if (fs::is_symlink(fs::symlink_status(walked, error)))
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Construction and tree

DecoderFolder::DecoderFolder(CaptureMode mode, char const* serviceName)
    : StatsFolder(NAME), _decoderMutex(std::make_shared<std::recursive_mutex>()),
      _config(std::make_shared<DecoderConfigFolder>()),
      _hostedProcesses(std::make_shared<HostedProcessesFolder>()),
      _serviceName(serviceName != nullptr ? serviceName : ""), _mode(mode),
      _startMutex(std::make_shared<std::recursive_mutex>())
{
    getUsage().setDescription(fi18n("Provides all stats and configuration for the decoder service"));
    _isReprocessingService = boost::iequals(_serviceName, REPROCESSING_SERVICE);
    addInheritedRoles("*", "*", ROLE_DECODER);
}

DecoderFolder::~DecoderFolder()
{
    // The rule folders may outlive the node: their dump handlers must not reach it.
    disconnectRuleFolders();
    for (auto& connection : _signalConnections)
        connection.disconnect();
    for (auto& connection : _configConnections)
        connection.disconnect();
    // A handler still holding the mutex finishes first.
    std::lock_guard<std::recursive_mutex> const wait(*_decoderMutex);
}

void DecoderFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    StatsFolder::onTreeAdd(manager);
    manager->addFactory(std::make_unique<PacketFilterNodeFactory>());
    _signalConnections.push_back(manager->_stopSignal.connect([this](bool fast) {
        if (auto const decoder = getDecoder())
            decoder->setFastShutdown(fast);
    }));
    addChild(_config);
    FolderNodePtr const stats = getStatsFolder();
    addChild(_hostedProcesses);
    _config->addChild(_config->processesNode());

    _rules = std::make_shared<RulesFolder>("../index", _mode == CaptureMode::NETWORK, true, true);
    _rules->getUsage().setDescription(fi18n("Configuration values for the decoder service"));
    _config->addChild(_rules);
    auto const bpf = std::make_shared<PacketFilterConfigNode>("bpf", "Berkeley Packet Filter", ROLE_DECODER);
    _rules->addChild(bpf);
    bpf->getUsage().setDescription(
        fi18n("Berkeley Packet Filter network script.  Changes take effect on capture restart."));
    bpf->setMaxLength(ConfigNode::FIELD_MAX_LENGTH);
    auto const collections = _rules->getCollectionsFolder();
    if (_mode == CaptureMode::NETWORK || _isReprocessingService)
        collections->addType(TYPE_HIDDEN);

    auto const parsers = addChild<FolderNode>(_mode == CaptureMode::LOGS ? std::make_shared<LogParsersFolder>()
                                                                         : std::make_shared<ParsersFolder>());
    auto const parserConfig = parsers->getChildFolder(ParsersFolder::CONFIG, true);
    auto const content = parserConfig->addChildConfig(
        "content.path", "Content Path", FileLocations::getSharedConfigurationPath(false).getPathnameString(),
        "everyone", "parsers.manage", nullptr);
    content->getUsage().setDescription(
        fi18n("The directory that holds the log parser content.  Change takes effect on service restart."));
    content->setTakesEffectOnRestart(true);
    addChild(std::make_shared<CaptureDevicesFolder>());
    auto const recovery = _config->addChild<RecoveryFolder>(std::make_shared<RecoveryFolder>(ROLE_DECODER));
    recovery->getUsage().setDescription(fi18n("Recovery values for the decoder service"));

    addStatistics(*stats);
    addModeConfig();
}

void DecoderFolder::addStatistics(FolderNode& stats)
{
    using namespace DecoderNodes;
    for (DecoderStatRow const& row : decoderCaptureStats)
        addDecoderStat(stats, row, std::string_view(row.name) == "capture.interface" ? "" : ROLE_DECODER);
    stats.addChildStat(statAssemPacketsAfterTcpClose);
    stats.addChildStat(statAssemTcpSessionsClosed);
    for (DecoderStatRow const& row : decoderTimeStats)
        addDecoderStat(stats, row, ROLE_DECODER);
    _poolStats.addNodes(stats);
    for (StatNode::Strings const* record :
         {&statExportSessionCachedFiles, &statExportSessionRemoteStatus, &statExportSessionPercentUsage,
          &statExportPacketCachedFiles, &statExportPacketRemoteStatus, &statExportPacketPercentUsage,
          &statCorrelationsCreated, &statCorrelationsDropped})
        stats.addChildStat(*record);

    bool const network = _mode == CaptureMode::NETWORK;
    std::string const unit = network ? "bytes" : "packets";
    DecoderStatRow const limiter[] = {
        {"limiter.engaged", "Limiter Engaged", "Indicates when the rate limiter has been engaged",
         StatNode::FORMAT_STRING, "0"},
        {"limiter.rate.max", "Limiter Rate (maximum)", nullptr, StatNode::FORMAT_BASE10, "0"},
        {"limiter.rate", "Limiter Rate (current)", nullptr, StatNode::FORMAT_BASE10, "0"},
        {"limiter.packets.dropped", "Packets dropped while limiter is engaged",
         "Number of packets dropped while the limiter is engaged", StatNode::FORMAT_STRING, "0"},
        {"rule.alert.session", "Rule Alert (Session)",
         "A real time alert (over SNMP) that updates this stat with the session id when a rule triggers",
         StatNode::FORMAT_STRING, ""},
    };
    std::string const maxText = fi18n("Maximum throughput through the limiter in %1% per second", unit);
    std::string const currentText = network ? fi18n("Current throughput through the limiter in bytes per second")
                                            : fi18n("Current throughput through the limiter in packets per second");
    for (DecoderStatRow const& row : limiter) {
        StatNodePtr const node = addDecoderStat(stats, row, ROLE_DECODER);
        if (row.description == nullptr)
            node->getUsage().setDescription(std::string_view(row.name) == "limiter.rate.max" ? maxText : currentText);
    }
    if (_mode == CaptureMode::LOGS)
        for (StatNode::Strings const* record : {&statLogsForwardCount, &statLogsForwardDropped, &statProtobufBytes})
            stats.addChildStat(*record);
    for (StatNode::Strings const* record : {&statMetaWriteBytes, &statPacketWriteBytes, &statsStreamAlertsPending,
                                            &statsStreamAlertsDrops, &statsStreamAlertsSent})
        stats.addChildStat(*record);
}

void DecoderFolder::addModeConfig()
{
    using namespace DecoderNodes;
    bool const network = _mode == CaptureMode::NETWORK;
    auto const directories = std::make_shared<DbDirectoryValidation>(true);
    std::string const packetPath = network ? defaultDecoderExportPacketPath() : defaultLogDecoderExportPacketPath();
    std::string const sessionPath = network ? defaultDecoderExportSessionPath() : defaultLogDecoderExportSessionPath();

    // Copies of the shared records with the mode's defaults; the texts outlive the copies.
    ConfigNode::Strings packetLocal = configExportPacketLocalPath;
    packetLocal.defaultValue = packetPath.c_str();
    _config->addChildConfig(packetLocal, directories);
    ConfigNode::Strings sessionLocal = configExportSessionLocalPath;
    sessionLocal.defaultValue = sessionPath.c_str();
    _config->addChildConfig(sessionLocal, directories);
    ConfigNode::Strings packetRemote = configExportPacketRemotePath;
    packetRemote.defaultValue = network ? packetPath.c_str() : defaultLogDecoderRemoteExportRawPath;
    _config->addChildConfig(packetRemote);

    auto const bufferSize = std::make_shared<ByteValidation>(1048576, 33554432, "MB", false);
    if (network) {
        auto const write = _config->addChildConfig("netflow.sets.write", "NetFlow Keep FlowSets", "false",
                                                   ROLE_DECODER, nullptr);
        write->getUsage().setDescription(
            fi18n("Write NetFlow flowsets to packet database. Changes take effect on capture restart."));
        write->setValidation(Validation::Bool());
        write->setExternallyConfigurable(true);
        auto const collector =
            _config->addChildConfig("netflow.collector", "NetFlow Collector IP:Port", "", ROLE_DECODER, nullptr);
        collector->getUsage().setDescription(
            fi18n("The NetFlow collector IP:Port to which flows should be sent. Changes take effect on capture "
                  "restart."));
        collector->setValidation(std::make_shared<IpHostValidation>());
        collector->setExternallyConfigurable(true);
        _config->addChildConfig(configAggregateBufferSize, bufferSize);
        return;
    }
    if (_mode != CaptureMode::LOGS)
        return;
    _config->addChildConfig(configLogStatsEnabled, Validation::Bool());
    std::weak_ptr<ServerNode> const weakSelf = shared_from_this();
    auto const prune = std::make_shared<FunctionValidation>(
        [weakSelf](std::string const& value) {
            auto const self = std::dynamic_pointer_cast<DecoderFolder>(weakSelf.lock());
            if (!self)
                return;
            UnsignedRangeValidation(0, 1000000, false).validate(value);
            std::uint64_t const interval = std::stoull(value);
            if (interval == 0)
                return;
            auto const parsers = self->getChildFolder("parsers", false);
            auto const parserConfig = parsers ? parsers->getChildFolder("config", false) : nullptr;
            auto const count = parserConfig ? parserConfig->getChildConfig("discovery.bucket.count", false) : nullptr;
            auto const span = parserConfig ? parserConfig->getChildConfig("discovery.bucket.interval", false) : nullptr;
            if (!count || !span)
                return;
            std::uint64_t const product = std::uint64_t(count->getUInt32()) * span->getUInt32();
            if (interval < product)
                ThrowException(ValidationError(fi18n("%1% (%2%) value of %3% cannot be less than %4% (%5% * %6%).",
                                                     "Log Stats Prune Interval", "logs.stats.prune.interval", value,
                                                     product, "discovery.bucket.count",
                                                     "discovery.bucket.interval"),
                                               "Validation", 122),
                               __PRETTY_FUNCTION__, __LINE__);
        },
        "Prune interval validator");
    _config->addChildConfig(configLogStatsPruneInterval, prune);
    _config->addChildConfig(configLogForwardingEnabled, Validation::Bool());
    _config->addChildConfig(configLogForwardingDestination, ForwardingDestinationValidation());
    _config->addChildConfig(configAggregateBufferSize, bufferSize);
    _config->setAdapterMeta(false);
}

StatNodePtr DecoderFolder::stat(char const* name) const
{
    FolderNodePtr const stats = getStatsFolder();
    return stats ? std::dynamic_pointer_cast<StatNode>(stats->getChild(name, false)) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

void DecoderFolder::finalInit()
{
    StatsFolder::finalInit();
    if (_serviceName == "logdecoder")
        if (auto const root = getRoot(false))
            root->addAlias("logdecoder", "/decoder");
    registerMessages();
    allowAggregatorsNetSpeed();
    installSdkThrottle();
    subscribeServicesMonitor(getDecoder());
}

DecoderFolder::Handler DecoderFolder::bindHandler(MemberHandler handler)
{
    return [this, handler](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
        (this->*handler)(request, response, std::move(channel));
    };
}

void DecoderFolder::registerMessages()
{
    auto bind = [this](MemberHandler handler) { return bindHandler(handler); };
    MessageUsage& usage = getUsage();
    registerMessage("start", ROLE_DECODER, fi18n("Starts aggregation"), bind(&DecoderFolder::onStart), 0);
    registerMessage("stop", ROLE_DECODER, fi18n("Stops aggregation"), bind(&DecoderFolder::onStop), 0);
    usage.addParameter("stop", "flush",
                       fi18n("If true (default), flushes the sessions and packets still in memory before stopping"),
                       MessageUsage::TypeBool, MessageUsage::Optional);
    registerAggregationMessages();
    registerMessage("select", ROLE_DECODER, fi18n("Selected a new capture device"), bind(&DecoderFolder::onSelect), 0);
    usage.addParameter("select", "adapter",
                       fi18n("The new adapter. If omitted will display a list of available adapters. You may specify "
                             "a comma-separated list of adapter indexes to enable multi-interface capture."),
                       MessageUsage::TypeString, MessageUsage::Optional);
    registerImportMessages();
    registerReconfigMessage();
    registerMessage("resetMax", ROLE_DECODER, fi18n("Resets all max stats to zero."),
                    bind(&DecoderFolder::onResetMax), 0);
    registerMessage("haltcap", ROLE_DECODER, "Forces Decoder to interrupt the capture system",
                    bind(&DecoderFolder::onHaltCapture), 0);
    registerRateAndCorruptMessages();
    registerLogStatsMessage();
    if (!_isReprocessingService) {
        registerSslKeysMessage();
        RegisterDPDKMessage(*this);
    }
}

void DecoderFolder::onResetMax(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    _dropPercentMax = 0;
    if (auto const decoder = getDecoder())
        decoder->resetMaxStats();
    request.reply(response);
    response.setResponse("All max stats have been reset to zero.", net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

void DecoderFolder::onHaltCapture(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    _haltCapture = true;
    request.reply(response);
    sendResponse(channel, response);
}

void DecoderFolder::postFinalInit()
{
    StatsFolder::postFinalInit();
    auto const decoder = getDecoder();
    if (!decoder)
        return;
    if (_defaultsApplied)
        for (std::string const& name : decoder->getInterfaces())
            if (boost::starts_with(name, "log_events")) {
                _config->setCaptureSelected(name);
                break;
            }
    if (_config->captureAutostart())
        startCapture();
}

void DecoderFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    StatsFolder::loadXml(element, version);
    _aggregatePrecache = _config->aggregatePrecache();
    if (version.isEarlierMajorMinor(11, 7))
        if (auto const buffer = _config->getChildConfig(DecoderNodes::configAggregateBufferSize, false))
            buffer->remove();
    // A stored 0 (pruning off) never survives a restart.
    if (auto const prune = _config->getChildConfig(DecoderNodes::configLogStatsPruneInterval, false))
        if (prune->getValue() == "0")
            prune->setValue(DecoderNodes::configLogStatsPruneInterval.defaultValue, StringParams(), nullptr);
}

void DecoderFolder::defaultConfigInit(StringParams const& params)
{
    StatsFolder::defaultConfigInit(params);
    applyFirstStartDefaults();
}

// ---------------------------------------------------------------------------------------------------------------
// Decoder and configuration

void DecoderFolder::attachDecoder(std::shared_ptr<Decoder> decoder)
{
    {
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        std::atomic_store(&_decoder, std::move(decoder));
    }
    setAggregation(std::make_shared<NetworkAggregation>(getDecoder()));
    std::string const selected = _config->captureSelected();
    {
        std::lock_guard<std::mutex> const lock(_selectionMutex);
        _selectedInterface = selected;
        _restartRequired = false;
    }
    for (auto const& child : _config->getChildren())
        if (auto const node = std::dynamic_pointer_cast<ConfigNode>(child.second))
            followConfig(node);
    if (auto const bpf = getRoot(true)->getConfigPath("/decoder/config/rules/bpf", false))
        followConfig(bpf);
    configureBpf();
    getDevices()->setDecoder(getDecoder());
    setupDecoderRealTime(false);
}

void DecoderFolder::detachDecoder()
{
    for (auto& connection : _configConnections)
        connection.disconnect();
    _configConnections.clear();
    setAggregation(nullptr);
    if (auto const devices = getChild<CaptureDevicesFolder>(CaptureDevicesFolder::NAME, false))
        devices->setDecoder({});
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    if (_decoder && _decoder->pcsStatus() != Decoder::stopped)
        _decoder->stopPcs(true, false);
    std::atomic_store(&_decoder, std::shared_ptr<Decoder>());
}

void DecoderFolder::followConfig(ConfigNodePtr const& node)
{
    _configConnections.push_back(node->changeSignal().connect(
        [this](ServerNodePtr const& changed, std::uint32_t flags) { onConfigChanged(changed, flags); }));
}

void DecoderFolder::onConfigChanged(ServerNodePtr const& node, std::uint32_t flags)
{
    if (flags != 0 || !node)
        return;
    std::string const& name = node->getName();
    try {
        if (name == "capture.selected") {
            std::string const selection = _config->captureSelected();
            // Not the decoder mutex: "select" holds it while it changes the value.
            std::lock_guard<std::mutex> const lock(_selectionMutex);
            if (_selectedInterface.empty())
                _selectedInterface = selection;
            _restartRequired = !_selectedInterface.empty() && selection != _selectedInterface;
            return;
        }
        if (name == "aggregate.precache") {
            _aggregatePrecache = _config->aggregatePrecache();
            return;
        }
        if (name == "bpf") {
            configureBpf();
            return;
        }
        if (name == DecoderNodes::configLogStatsEnabled.name || name == DecoderNodes::configLogStatsPruneInterval.name) {
            std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
            if (auto const decoder = getDecoder())
                applyLogSourceStatsSettings(*decoder);
            return;
        }
        if (getDecoder())
            setupDecoderRealTime(true);
    } catch (std::exception const& e) {
        Log::log(DECODER_TREE_MODULE, e);
    }
}

bool DecoderFolder::isRunning() const
{
    auto const decoder = getDecoder();
    return decoder && decoder->pcsStatus() != Decoder::stopped;
}

// ---------------------------------------------------------------------------------------------------------------
// Data reset

void DecoderFolder::addResetMessage(char const* name, char const* description, Handler handler)
{
    registerMessage(name, ROLE_DECODER, description, std::move(handler), 0);
}

void DecoderFolder::deleteResetMessage(char const* name)
{
    unregisterMessage(name);
}

void DecoderFolder::resetData()
{
    if (!_config)
        return;
    ServerManagerPtr const root = getRoot(false);
    if (!root)
        return;
    // Only what the service owns goes: a path below the data root, reached without a link.
    boost::filesystem::path const dataRoot = FileLocations::getDataPath("").getPathname();
    for (ConfigNode::Strings const* record :
         {&DecoderNodes::configExportPacketLocalPath, &DecoderNodes::configExportSessionLocalPath}) {
        ConfigNodePtr const node = _config->getChildConfig(*record, false);
        if (!node)
            continue;
        std::string const value = node->getValue();
        if (value.empty())
            continue;
        DbStorageLocations locations;
        try {
            locations = DbDirectory::parseLocations(value, "MB", tier::Hot);
        } catch (std::exception const& e) {
            Log::log(DECODER_TREE_MODULE, e);
            continue;
        }
        for (DbDirectory const& location : locations) {
            std::string const path = location.getDirectory().getPathnameString();
            if (!decoderPathBelowRoot(dataRoot, location.getDirectory().getPathname())) {
                Log::log(LogLevel::Warning, DECODER_TREE_MODULE,
                         fi18n("The export directory '%1%' is not deleted by the reset: it is outside the data "
                               "directory '%2%' or reached through a link",
                               path, dataRoot.string()));
                continue;
            }
            root->addDataReset(path);
        }
    }
}

} // namespace zt
