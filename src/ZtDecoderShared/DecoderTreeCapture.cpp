// Capture control of "/decoder": start, stop and select, the capture options and run-time
// settings taken from the configuration, and the packet filter setting.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/BPFProgram.h"
#include "ZtDecoderShared/CaptureDevicesFolder.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/ParsersTree.h"
#include "ZtDecoderShared/RulesFolder.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/TreeLock.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

namespace zt {

namespace {

constexpr char const* CAPTURE_MODULE = "Decoder";
constexpr std::uint64_t CAPTURE_MIB = 1048576;

[[noreturn]] void captureNotInitialized(char const* function, int line)
{
    ThrowException(
        LogicError(fi18n("Decoder did not initialize correctly, please check the logs"), CAPTURE_MODULE, 103),
        function, line);
}

void captureReplyText(net::Message const& request, net::Message& response, std::string const& text)
{
    request.reply(response);
    response.setResponse(text, net::Flags::FLAG_STRING);
}

std::vector<std::string> captureSplit(std::string const& text, char const* separators)
{
    std::vector<std::string> items;
    boost::split(items, text, boost::is_any_of(separators), boost::token_compress_on);
    std::erase_if(items, [](std::string const& item) { return item.empty(); });
    return items;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Packet filter

PacketFilterConfigNode::PacketFilterConfigNode(std::string const& name, std::string const& display,
                                               std::string const& role, ValidationPtr const& validation)
    : ConfigNode(name, display, "", role, validation)
{
}

PacketFilterConfigNode::~PacketFilterConfigNode() = default;

bool PacketFilterConfigNode::setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel)
{
    ServerManagerPtr const root = getRoot(true);
    auto const decoder = root->getTypedPath<DecoderFolder>("/decoder", true, nullptr);
    decoder->verifyPacketFilter(value);
    return ConfigNode::setValue(value, params, std::move(channel));
}

ServerNodePtr PacketFilterNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", false) != PacketFilterConfigNode::INSTANCE)
        return nullptr;
    std::string const name = element.getAttributeValue(ServerNode::NAME_ATTR, "", false);
    std::string const display = element.getAttributeValue(ServerNode::PRETTY_NAME_ATTR, "", false);
    return std::make_shared<PacketFilterConfigNode>(name, display, "");
}

void DecoderFolder::verifyPacketFilter(std::string const& expression) const
{
    if (!compileLibpcapFilter(expression))
        ThrowException(Exception(fi18n("Packet filter is not valid."), "", 1), __PRETTY_FUNCTION__, __LINE__);
}

void DecoderFolder::configureBpf()
{
    ServerManagerPtr const root = getRoot(false);
    ConfigNodePtr const bpf = root ? root->getConfigPath("/decoder/config/rules/bpf", false) : nullptr;
    if (!bpf)
        return;
    std::string const value = bpf->getValue();
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    if (_decoder)
        _decoder->setLibpcapFilter(value);
}

// ---------------------------------------------------------------------------------------------------------------
// Options

CaptureOptions DecoderFolder::getCaptureOptions() const
{
    CaptureOptions options;
    options.adapters = _config->captureSelected();
    options.deviceParameters = _config->captureDeviceParameters();
    // Whole MiB, rounded down; a buffer below 1 MiB (the key allows 256 KB) gets one, never none.
    std::uint64_t const bufferMib = _config->captureBufferSize() / CAPTURE_MIB;
    options.bufferSizeMb = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(bufferMib, 1, std::numeric_limits<std::uint32_t>::max()));
    // The rules folder is what the decoder's rules follow; logs mode has no network rules.
    if (RulesFolderPtr const rules = getRules()) {
        RulesManagementFolder::NumberedRules application;
        std::vector<std::string> correlation;
        rules->getRules(application, correlation, options.networkRules, false);
    }
    if (ServerManagerPtr const root = getRoot(false))
        if (ConfigNodePtr const bpf = root->getConfigPath("/decoder/config/rules/bpf", false))
            options.packetFilter = bpf->getValue();
    options.adapterMeta = _config->adapterMeta();
    options.interfaceConfigs = getDevices()->getInterfaceConfigs();
    options.assemblerThreading = _config->assemblerThreading() ? 1 : 0;
    options.sessionSizeMin = static_cast<std::uint32_t>(_config->assemblerSizeMin());
    options.sessionSizeMax = static_cast<std::uint32_t>(_config->assemblerSizeMax());
    options.packetTimeout = _config->assemblerTimeoutPacket();
    options.sessionTimeout = _config->assemblerTimeoutSession();
    options.parseAfterTcpClose = _config->assemblerTcpClose();
    options.parseBlowOffValve = _config->parseBlowOffValve();
    options.sessionFlush = _config->assemblerSessionFlush();
    options.processParams = captureProcessParams(_config->processes());
    return options;
}

std::shared_ptr<CaptureDevicesFolder> DecoderFolder::getDevices() const
{
    return getChild<CaptureDevicesFolder>(CaptureDevicesFolder::NAME, true);
}

std::vector<StringParams> captureProcessParams(FolderNode const& processes)
{
    std::vector<StringParams> result;
    // Entries by name ("001", "002", ...): the order of their ids.
    for (auto const& [name, child] : processes.getChildren()) {
        auto const entry = std::dynamic_pointer_cast<ConfigNode>(child);
        if (!entry)
            continue;
        std::string const value = entry->getValue();
        StringParams params;
        try {
            params.parse(value);
        } catch (std::exception const&) {
            // A command line that is no parameter list (an unmatched quote, say) is of the older form.
            params = StringParams();
        }
        // The older form: the whole value is the command line.
        if (!params.exists("cmd") && !params.exists("env")) {
            params = StringParams();
            params.add("cmd", value);
        }
        result.push_back(std::move(params));
    }
    return result;
}

void DecoderFolder::setupDecoderRealTime(bool)
{
    // Everything is read before the decoder mutex is taken: a "set" holds the tree lock when its
    // change reaches this node, so the two locks are never held in the other order here.
    std::uint32_t statInterval = 1000;
    // The parsers' period looks the interval up itself when it could not be read here.
    std::uint32_t parsersInterval = ParsersFolder::LOOK_UP_INTERVAL;
    ServerManagerPtr const root = getRoot(false);
    if (root)
        if (ConfigNodePtr const interval = root->getConfigPath("/sys/config/stat.interval", false))
            try {
                statInterval = interval->getUInt32();
                parsersInterval = statInterval;
            } catch (std::exception const& e) {
                Log::log(CAPTURE_MODULE, e);
            }
    try {
        std::uint32_t const packetTimeout = _config->assemblerTimeoutPacket();
        std::uint32_t const sessionTimeout = _config->assemblerTimeoutSession();
        auto const sizeMin = static_cast<std::uint32_t>(_config->assemblerSizeMin());
        auto const sizeMax = static_cast<std::uint32_t>(_config->assemblerSizeMax());
        std::string const weights = _config->assemblerVotingWeights();
        bool const tcpClose = _config->assemblerTcpClose();
        bool const valve = _config->parseBlowOffValve();
        std::string const deviceParameters = _config->captureDeviceParameters();
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        if (_decoder)
            _decoder->setupRealTime(statInterval, packetTimeout, sessionTimeout, sizeMin, sizeMax, weights, tcpClose,
                                    valve, deviceParameters);
    } catch (std::exception const& e) {
        Log::log(CAPTURE_MODULE, e);
    }
    // Outside the decoder mutex: the period is a setting of the tree.
    try {
        if (auto const parsers = getChild<ParsersFolder>(ParsersFolder::NAME, false))
            parsers->updateParserStatUpdatePeriod(parsersInterval);
    } catch (std::exception const& e) {
        Log::log(CAPTURE_MODULE, e);
    }
    if (_mode == CaptureMode::NETWORK && root) {
        try {
            ConfigNodePtr const collector = root->getConfigPath("/decoder/config/netflow.collector", false);
            ConfigNodePtr const write = root->getConfigPath("/decoder/config/netflow.sets.write", false);
            auto const [host, port] = extractHostIp(collector ? collector->getValue() : std::string());
            bool const writeSets = write && write->getBool();
            std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
            if (_decoder) {
                _decoder->setNetFlowCollector(host, port);
                _decoder->setWriteNetFlowPackets(writeSets);
            }
        } catch (std::exception const& e) {
            Log::log(CAPTURE_MODULE, e);
        }
    }
    // The export settings: their errors reach the caller.
    SessionExportRealTimeConfig session = _config->getSessionExportConfig();
    if (_mode == CaptureMode::LOGS) {
        ConfigNodePtr const enabled = root ? root->getConfigPath("/decoder/config/logs.forwarding.enabled", false)
                                           : nullptr;
        ConfigNodePtr const destination =
            root ? root->getConfigPath("/decoder/config/logs.forwarding.destination", false) : nullptr;
        session.forwardingDisabled = !(enabled && enabled->getBool());
        session.forwardingDestination = destination ? destination->getValue() : std::string();
    }
    PacketExportRealTimeConfig const packet = _config->getPacketExportConfig();
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    if (_decoder) {
        _decoder->setConfig(packet);
        _decoder->setConfig(session);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Start, stop, select

void DecoderFolder::auditCapture(ChannelNodePtr const& channel, char const* operation, std::string const& text,
                                 std::string const& parameter)
{
    AuditParams const base = channel ? channel->getAuditParams() : AuditParams();
    AuditParams record(base, AuditLogType::System, fi18n(operation), AuditOutcome::Pending);
    if (!parameter.empty())
        record.add(AuditField::Text, parameter);
    Log::log(CAPTURE_MODULE, text, record);
}

void DecoderFolder::clearDropHistory()
{
    std::lock_guard<std::mutex> const lock(_dropMutex);
    _dropPercentHistory.clear();
}

void DecoderFolder::onStart(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    request.reply(response);
    if (_restartRequired) {
        std::string const text = "Service must be restarted before capture can be re-started.";
        Log::log(LogLevel::Warning, CAPTURE_MODULE, fi18n(text.c_str()));
        captureReplyText(request, response, text);
        sendResponse(channel, response);
        return;
    }
    auto const decoder = getDecoder();
    if (!decoder)
        captureNotInitialized(__PRETTY_FUNCTION__, __LINE__);
    // One start at a time, from the status check to the decoder's start: a second request sees the
    // first one's outcome instead of passing the check beside it and being audited for a start that
    // does not happen. Taken before the tree lock and the decoder mutex, never while either is held.
    std::lock_guard<std::recursive_mutex> const startLock(*_startMutex);
    if (decoder->pcsStatus() != Decoder::stopped) {
        captureReplyText(request, response, fi18n("Cannot start capture, it is not in a stopped state"));
        sendResponse(channel, response);
        return;
    }
    setupDecoderRealTime(false);
    decoder->setDisablePacketWrites(_config->packetWritesDisabled());
    // Before the start: no device runs without it.
    installDeviceSecrets(*decoder);
    validateCollectionRules();
    std::string const user = channel ? channel->getAuditUserLog() : std::string();
    auditCapture(channel, "capture.start", fi18n("%1% has started capture", user), "");
    CaptureOptions const options = getCaptureOptions();
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        clearDropHistory();
        _dropPercentMax = 0;
        started = decoder->startPcs(options, getCollectionItems());
        _healthCheckInterval = 0;
    }
    // A start the decoder declined is no success: the client hears why.
    if (!started)
        ThrowException(LogicError(decoder->startRefusal(), CAPTURE_MODULE, 135), __PRETTY_FUNCTION__, __LINE__);
    signalHostedCaptureStart();
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void DecoderFolder::startCapture()
{
    auto const decoder = getDecoder();
    if (!decoder)
        return;
    // A collection rule that does not compile keeps capture stopped; the service stays up for the
    // rule to be mended.
    try {
        validateCollectionRules();
    } catch (Exception const& e) {
        Log::log(CAPTURE_MODULE, e);
        return;
    }
    installDeviceSecrets(*decoder);
    CaptureOptions const options = getCaptureOptions();
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> const startLock(*_startMutex);
        std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
        clearDropHistory();
        _dropPercentMax = 0;
        started = decoder->startPcs(options, getCollectionItems());
        _healthCheckInterval = 0;
    }
    if (started)
        signalHostedCaptureStart();
}

void DecoderFolder::installDeviceSecrets(Decoder& decoder)
{
    // Held weakly: the devices live in the decoder, which may outlast this node.
    std::weak_ptr<ServerNode> const weakSelf = shared_from_this();
    decoder.setupCaptureDeviceSecretsCallbacks([weakSelf](std::string_view text) {
        if (auto const self = std::static_pointer_cast<DecoderFolder>(weakSelf.lock()))
            self->deviceSecretsCallback(text);
    });
}

void DecoderFolder::onStop(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    auto const decoder = getDecoder();
    if (!decoder)
        captureNotInitialized(__PRETTY_FUNCTION__, __LINE__);
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    bool flush = true;
    if (params.exists("flush"))
        params.get("flush", flush);
    request.reply(response);
    try {
        std::unique_lock<std::recursive_mutex> lock(*_decoderMutex);
        Decoder::PcsStatus const status = decoder->pcsStatus();
        if (status == Decoder::importing || decoder->isImporting()) {
            lock.unlock();
            captureReplyText(request, response, fi18n("Capture cannot be stopped while an import is in process."));
            sendResponse(channel, response);
            return;
        }
        // Stopping: only ever left behind by a stop that failed before it ran (the decoder's own
        // stop always ends in stopped), so the request retries it rather than refusing for good.
        if (status != Decoder::started && status != Decoder::stopping) {
            lock.unlock();
            captureReplyText(request, response, fi18n("Capture cannot be stopped, it's not in the started state."));
            sendResponse(channel, response);
            return;
        }
        std::string const user = channel ? channel->getAuditUserLog() : std::string();
        auditCapture(channel, "capture.stop", fi18n("%1% has stopped capture", user), "");
        decoder->preStop();
        lock.unlock();
        captureReplyText(request, response, fi18n("Capture is stopping."));
        try {
            sendResponse(channel, response);
        } catch (Exception const& e) {
            // The stop goes on: a lost reply must not leave capture half stopped.
            Log::log(LogLevel::Failure, CAPTURE_MODULE, e.what());
        }
        lock.lock();
        decoder->stopPcs(true, !flush);
        clearDropHistory();
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, CAPTURE_MODULE, e.what());
    }
}

void DecoderFolder::onSelect(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    auto const decoder = getDecoder();
    if (!decoder)
        captureNotInitialized(__PRETTY_FUNCTION__, __LINE__);
    // The tree first, then the decoder: the order of a "set" whose change reaches this node.
    TreeLock const treeLock(getTreeMutex());
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    std::vector<std::string> const interfaces = decoder->getInterfaces();
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    request.reply(response);
    std::string adapter;
    params.get("adapter", adapter);
    if (adapter.empty()) {
        std::vector<std::string> const selected = captureSplit(_config->captureSelected(), ";");
        StringParams list;
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            bool const isSelected = std::find(selected.begin(), selected.end(), interfaces[i]) != selected.end();
            list.add((isSelected ? "*" : "") + std::to_string(i + 1), interfaces[i]);
        }
        response.setResponse(list);
        sendResponse(channel, response);
        return;
    }
    if (decoder->pcsStatus() != Decoder::stopped)
        ThrowException(Exception("Cannot change the adapter setting while capture is running.", CAPTURE_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    std::vector<std::string> const itemList = captureSplit(adapter, ",");
    std::set<std::string> const items(itemList.begin(), itemList.end());
    std::set<std::string> names;
    for (std::string const& item : items) {
        errno = 0;
        char* end = nullptr;
        long long const number = std::strtoll(item.c_str(), &end, 10);
        // No digits, or more than a signed 64-bit number holds.
        if (end == item.c_str() || errno == ERANGE)
            ThrowException(Exception("Invalid adapter index '" + item + "'", CAPTURE_MODULE, 1), __PRETTY_FUNCTION__,
                           __LINE__);
        // Compared whole: a number beyond 32 bits is no index, never its low bits.
        if (number <= 0 || static_cast<unsigned long long>(number) > interfaces.size())
            ThrowException(Exception("Invalid adapter index '" + std::to_string(number) + "'", CAPTURE_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        names.insert(interfaces[static_cast<std::size_t>(number - 1)]);
    }
    std::string const selection = boost::algorithm::join(names, ";");
    if (selection.empty()) {
        response.setResponse(fi18n("Invalid adapter settings."), net::Flags::FLAG_STRING);
    } else {
        _config->setCaptureSelected(selection);
        response.setResponse("Interface string set to '" + selection + "'", net::Flags::FLAG_STRING);
        std::string const user = channel ? channel->getAuditUserLog() : std::string();
        auditCapture(channel, "select.interface", fi18n("%1% has switched to adapter(s) %2%", user, selection),
                     fi18n("has switched to adapter(s) %1%", selection));
    }
    sendResponse(channel, response);
}

} // namespace zt
