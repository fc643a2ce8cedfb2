// Bringing the decoder of "/decoder" up and down: built when the service's data layers start,
// released at shutdown.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTreeNodes.h"
#include "ZtDecoderShared/HostedProcessesFolder.h"
#include "ZtDecoderShared/RecoveryFolder.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtDecoderShared/ServiceFolders.h"
#include "ZtLua/LuaDebugger.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace zt {

namespace {

constexpr char const* INIT_MODULE = "Decoder";
/// What a session page needs besides the longest meta value it must hold.
constexpr std::uint64_t SESSION_PAGE_OVERHEAD = 632;

// The log parser's default content on a first start: the event categories, the address table and
// the mapping of parser columns to meta keys, in their smallest useful form.
constexpr char const* DEFAULT_ECAT =
    "# This file defines event message categories (ecategory) into friendly names\n"
    "1000000000,Attacks\n1001000000,Attacks.Access\n1900000000,Other\n1901000000,Other.Default";
constexpr char const* DEFAULT_IPADDR =
    "# IP address,Hostname,Department,Category,(inbound/outbound)\n"
    "0.0.0.0/1,Undefined,Undefined,Undefined,inbound\n"
    "10.10.10.1/10,Host1,Dept1,Undefined,outbound\n"
    "255.255.255.255/1,Undefined,Undefined,Undefined,inbound\n";
constexpr char const* DEFAULT_TABLE_MAP =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!-- Parser columns (lumivaneName) and the meta keys (ztName) they are stored under: the ones the parse "
    "engine requires. -->\n"
    "<mappings revision=\"93\">\n"
    "  <mapping lumivaneName=\"device.type\" ztName=\"device.type\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"device.class\" ztName=\"device.class\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"header.id\" ztName=\"header.id\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"msg.id\" ztName=\"msg.id\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"msg.vid\" ztName=\"msg.vid\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"event.cat\" ztName=\"event.cat\" format=\"UInt32\"/>\n"
    "  <mapping lumivaneName=\"event.cat.name\" ztName=\"event.cat.name\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"parse.error\" ztName=\"parse.error\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"device.host\" ztName=\"device.host\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"device.ip\" ztName=\"device.ip\" format=\"IPv4\"/>\n"
    "  <mapping lumivaneName=\"device.ipv6\" ztName=\"device.ipv6\" format=\"IPv6\"/>\n"
    "  <mapping lumivaneName=\"forward.ip\" ztName=\"forward.ip\" format=\"IPv4\"/>\n"
    "  <mapping lumivaneName=\"forward.ipv6\" ztName=\"forward.ipv6\" format=\"IPv6\"/>\n"
    "  <mapping lumivaneName=\"lc.cid\" ztName=\"lc.cid\" format=\"Text\"/>\n"
    "  <mapping lumivaneName=\"pri.facility\" ztName=\"pri.facility\" format=\"UInt32\"/>\n"
    "  <mapping lumivaneName=\"pri.severity\" ztName=\"pri.severity\" format=\"UInt8\"/>\n"
    "</mappings>\n";

void writeDefaultLogParserContent()
{
    File const etc = FileLocations::getSharedConfigurationPath(true) / File("lumivane") / File("etc");
    etc.createDirectories();
    (etc / File("devices")).createDirectories();
    for (auto const& [name, text] : {std::pair{"ecat.ini", DEFAULT_ECAT}, std::pair{"ipaddr.tab", DEFAULT_IPADDR},
                                     std::pair{"table-map.xml", DEFAULT_TABLE_MAP}}) {
        File const file = etc / File(name);
        if (file.exists())
            continue;
        std::ofstream out(file.getPathnameString(), std::ios::binary);
        out << text;
        if (!out)
            ThrowException(LogicError(fi18n("Unable to write the default parser file %1%", file.getPathnameString()),
                                      INIT_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace

void DecoderFolder::init(DataCollection* collection, File const& recoveryDirectory)
{
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    countPemFiles();
    std::string const recoveryFile = recoveryFileName();
    std::uint64_t const pageSize = _config->poolSessionPageSize();
    std::uint64_t const limit = pageSize > SESSION_PAGE_OVERHEAD ? pageSize - SESSION_PAGE_OVERHEAD : 0;
    if (collection != nullptr && collection->getLanguage() != nullptr) {
        std::vector<std::string> tooLong;
        for (auto const& token : collection->getLanguage()->tokens())
            if (token && token->maxValueLen() > limit)
                tooLong.push_back(token->name());
        if (!tooLong.empty())
            ThrowException(LogicError(fi18n("The following language keys have lengths that exceed "
                                            "pool.session.page.size: %1%",
                                            boost::algorithm::join(tooLong, ",")),
                                      INIT_MODULE, 128),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    std::atomic_store(&_decoder, std::shared_ptr<Decoder>());

    std::string contentPath;
    if (ServerManagerPtr const root = getRoot(false))
        if (ConfigNodePtr const node = root->getConfigPath("/decoder/parsers/config/content.path", false))
            contentPath = node->getValue();
    File const directory =
        recoveryDirectory.isEmpty() ? FileLocations::getRecoveryPath(_serviceName) : recoveryDirectory;
    directory.createDirectories();
    _decoderOptions = std::make_unique<DecoderOptions>();
    _decoderOptions->captureMode = _mode;
    ServerManagerPtr const root = getRoot(true);

    // Whatever fails from here on, no half-built decoder stays behind to pass the later checks.
    std::shared_ptr<Decoder> decoder;
    auto const release = [&] {
        closeLogStatPersistence(nullptr);
        detachDecoder();
        if (decoder)
            try {
                decoder->deinit();
            } catch (std::exception const& e) {
                Log::log(INIT_MODULE, e);
            }
    };
    try {
        decoder = std::make_shared<Decoder>(directory, recoveryFile, *_decoderOptions, root->getSSLContext(),
                                            contentPath, _serviceName);
        if (_defaultsApplied)
            writeDefaultLogParserContent();
        installCaptureStopHook(*decoder);
        decoder->init(collection);
        if (!_isReprocessingService)
            initializeCollections();
        takeCollections();
        installKeyCallbacks(*decoder);
        std::string const selected = _config->captureSelected();
        if (!_config->numaBindings().empty() && selected.empty())
            Log::log(LogLevel::Warning, INIT_MODULE,
                     fi18n("NUMA binding settings may be incomplete without interface setting, select capture "
                           "interface and restart process."));
        auto const kib = [](std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes / 1024); };
        decoder->setupFirstTime(_config->parseThreads(), _config->poolPacketPages(),
                                kib(_config->poolPacketPageSize()), _config->poolSessionPages(),
                                kib(_config->poolSessionPageSize()), _config->assemblerSessionPool(),
                                _config->assemblerPoolRatio(), _config->assemblerSessionFlush(),
                                _config->numaBindings(), selected, collectionItems(collection));
        publishNumaNode(*decoder);
        handExportSettings(*decoder, collection);
        decoder->setDisablePacketWrites(_config->packetWritesDisabled());
        // Loaded before any start: what a parse thread sets when it starts (its session source)
        // reaches only parsers that exist by then.
        decoder->allocateParsers();
        connectRuleFolders(decoder);
        decoder->ready();
        initRecovery(*decoder);
        startLogSourceStats(*decoder);
        connectIndex();
        decoder->setEnableDecrypt(_pemFileCount != 0);
        attachDecoder(decoder);
        subscribeServicesMonitor(decoder);
    } catch (Exception const& e) {
        Log::log(LogLevel::Debug, INIT_MODULE, fi18n("Decoder folder init failed due to: %1%", e.message()));
        release();
        throw;
    } catch (...) {
        release();
        throw;
    }
}

void DecoderFolder::deinit()
{
    if (!IsLuaDebugAutoDetach())
        DeactivateLuaDebugger();
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    disconnectIndex();
    disconnectRuleFolders();
    for (auto& connection : _configConnections)
        connection.disconnect();
    _configConnections.clear();
    releaseServicesMonitor();
    setAggregation(nullptr);
    // Each step on its own: one failure must not keep the decoder and its databases open.
    if (auto const decoder = getDecoder()) {
        try {
            decoder->deinit();
        } catch (std::exception const& e) {
            Log::log(INIT_MODULE, e);
        }
        closeLogStatPersistence(decoder.get());
        try {
            decoder->persistDeviceMappings();
        } catch (std::exception const& e) {
            Log::log(INIT_MODULE, e);
        }
    }
    std::atomic_store(&_decoder, std::shared_ptr<Decoder>());
    removeSdkThrottle();
}

std::string DecoderFolder::recoveryFileName() const
{
    // A tree without "/sys" (a test tree) has no configuration file.
    ServerManagerPtr const root = getRoot(false);
    StatNodePtr const stat = root ? root->getStatPath(std::string(SysFolder::PATH) + "/stats/" +
                                                          SysFolder::STAT_CONFIG_FILENAME,
                                                      false)
                                  : nullptr;
    return decoderRecoveryFileName(stat ? stat->getValue() : std::string(), _serviceName);
}

std::string decoderRecoveryFileName(std::string const& configFile, std::string const& serviceName)
{
    std::filesystem::path name = std::filesystem::path(configFile).filename();
    if (name.empty() || name == "." || name == "..")
        name = serviceName;
    return name.replace_extension(".persist").string();
}

void DecoderFolder::installCaptureStopHook(Decoder& decoder)
{
    std::weak_ptr<HostedProcessesFolder> const hosted = _hostedProcesses;
    decoder.captureStopHook = [hosted] {
        if (auto const folder = hosted.lock())
            folder->signalCaptureStop();
    };
}

void DecoderFolder::publishNumaNode(Decoder const& decoder)
{
    // The node the page pools live on; -1 when they are not bound.
    std::int32_t const node = decoder.getNumaBindings().packetPool;
    if (node < 0)
        return;
    if (SysFolderPtr const sys = SysFolder::find(shared_from_this()))
        if (ConfigNodePtr const& numa = sys->NUMAConfigNode())
            numa->setValue(std::to_string(node), StringParams(), nullptr);
}

void DecoderFolder::handExportSettings(Decoder& decoder, DataCollection const* collection)
{
    SysFolderPtr const sys = SysFolder::find(shared_from_this());
    auto const value = [this](ConfigNode::Strings const& record) {
        ConfigNodePtr const node = _config->getChildConfig(record, false);
        return node ? node->getValue() : std::string();
    };
    auto const enabled = [this](ConfigNode::Strings const& record) {
        ConfigNodePtr const node = _config->getChildConfig(record, false);
        return node && node->getBool();
    };
    PacketExportOneTimeConfig packet;
    packet.format = _mode == CaptureMode::NETWORK ? "pcap" : "log";
    packet.name = sys ? sys->getStat("service.name")->getValue() : std::string();
    // This service names no collection: the reprocessing service's exports carry an empty one.
    if (_isReprocessingService)
        packet.name = "{}" + packet.name;
    packet.localPath = value(DecoderNodes::configExportPacketLocalPath);
    packet.remotePath = enabled(DecoderNodes::configExportPacketEnabled)
                            ? value(DecoderNodes::configExportPacketRemotePath)
                            : std::string();
    packet.rollupInterval = "minute";

    DecoderSessionExportWork::InitialConfig session;
    session.language = collection != nullptr ? collection->getLanguage() : nullptr;
    session.timeOrdered = _config->exportTimeOrdered();
    session.format = _config->exportSessionFormat();
    session.name = packet.name;
    session.localPath = value(DecoderNodes::configExportSessionLocalPath);
    session.remotePath =
        _config->exportSessionEnabled() ? value(DecoderNodes::configExportSessionRemotePath) : std::string();
    session.rollupInterval = packet.rollupInterval;
    if (_mode == CaptureMode::LOGS) {
        session.forwardingDisabled = !enabled(DecoderNodes::configLogForwardingEnabled);
        session.forwardingDestination = value(DecoderNodes::configLogForwardingDestination);
    }
    if (sys)
        session.certificateDirectory = sys->getCACertDir().getPathnameString();
    decoder.setConfig(packet);
    decoder.setConfig(session);
}

void DecoderFolder::initRecovery(Decoder& decoder)
{
    ServerManagerPtr const root = getRoot(false);
    auto const sdk = root ? root->getChild<SdkFolder>(SdkFolder::NAME, false) : nullptr;
    if (auto const recovery = _config->getChild<RecoveryFolder>(RecoveryFolder::NAME, false))
        recovery->init(decoder, INIT_MODULE, sdk);
}

void DecoderFolder::connectIndex()
{
    // A tree without "/index" (a decoder on its own) has no language to follow.
    ServerManagerPtr const root = getRoot(false);
    auto const index = root ? root->getChild<IndexFolder>(IndexFolder::NAME, false) : nullptr;
    if (!index)
        return;
    std::weak_ptr<ServerNode> const weakSelf = shared_from_this();
    index->connectLanguageChangeHandler([weakSelf](std::shared_ptr<Language const> const& language) {
        auto const self = std::static_pointer_cast<DecoderFolder>(weakSelf.lock());
        return self ? self->languageChange(language) : std::make_shared<Language>(*language);
    });
    ConfigNodePtr const slices = index->getChildFolder("config", true)->getChildConfig(
        IndexFolder::CONFIG_OPEN_SLICE_COUNT, true);
    slices->setValue(std::to_string(std::max<std::uint32_t>(slices->getUInt32(), 10)), StringParams(), nullptr);
}

void DecoderFolder::disconnectIndex()
{
    ServerManagerPtr const root = getRoot(false);
    if (auto const index = root ? root->getChild<IndexFolder>(IndexFolder::NAME, false) : nullptr)
        index->connectLanguageChangeHandler(nullptr);
}

std::shared_ptr<Language> DecoderFolder::languageChange(std::shared_ptr<Language const> const& language) const
{
    std::shared_ptr<Decoder> const decoder = getDecoder();
    DataCollection const* const collection = decoder ? decoder->getDataCollection() : nullptr;
    if (Language* const current = collection ? collection->getLanguage() : nullptr)
        return current->merge(language);
    return std::make_shared<Language>(*language);
}

void DecoderFolder::installSdkThrottle()
{
    ServerManagerPtr const root = getRoot(false);
    auto const sdk = root ? root->getChild<SdkFolder>(SdkFolder::NAME, false) : nullptr;
    if (!sdk)
        return;
    // Held weakly: the SDK's reads may still ask while the tree lets go of this node.
    std::weak_ptr<ServerNode> const weakSelf = shared_from_this();
    sdk->setThrottleRetrieveFunc([weakSelf](std::uint32_t level) -> std::shared_ptr<Throttle> {
        auto const self = std::static_pointer_cast<DecoderFolder>(weakSelf.lock());
        return self ? self->getThrottler(level) : nullptr;
    });
}

void DecoderFolder::removeSdkThrottle()
{
    ServerManagerPtr const root = getRoot(false);
    if (auto const sdk = root ? root->getChild<SdkFolder>(SdkFolder::NAME, false) : nullptr)
        sdk->setThrottleRetrieveFunc(nullptr);
}

void DecoderFolder::validateCollectionRules() const
{
    ServerManagerPtr const root = getRoot(false);
    if (auto const collections = root ? root->getChild<CollectionsFolder>(CollectionsFolder::NAME, false) : nullptr)
        collections->validateRules();
}

void DecoderFolder::signalHostedCaptureStart()
{
    if (_hostedProcesses)
        _hostedProcesses->signalCaptureStart();
}

void DecoderFolder::allowAggregatorsNetSpeed()
{
    // A tree without connections (a test tree) has nothing to widen.
    ServerManagerPtr const root = getRoot(false);
    auto const connections = root ? root->getChild<ConnectionsFolder>(ConnectionsFolder::NAME, false) : nullptr;
    if (!connections)
        return;
    std::string const roles = connections->getRoles("netSpeed");
    std::vector<std::string> names;
    boost::split(names, roles, boost::is_any_of(","));
    if (std::find(names.begin(), names.end(), SdkFolder::ROLE_AGGREGATE) == names.end())
        connections->setRoles("netSpeed", roles.empty() ? std::string(SdkFolder::ROLE_AGGREGATE)
                                                        : roles + "," + SdkFolder::ROLE_AGGREGATE);
}

} // namespace zt
