// Bringing the decoder of "/decoder" up and down: built when the service's data layers start,
// released at shutdown.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtDecoderShared/ServiceFolders.h"
#include "ZtNetwork/ConnectionsFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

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
    try {
        decoder = std::make_shared<Decoder>(directory, _serviceName + ".persist", *_decoderOptions,
                                            root->getSSLContext(), contentPath, _serviceName);
        if (_defaultsApplied)
            writeDefaultLogParserContent();
        decoder->init(collection);
        installKeyCallbacks(*decoder);
        std::string const selected = _config->captureSelected();
        if (!_config->numaBindings().empty() && selected.empty())
            Log::log(LogLevel::Warning, INIT_MODULE,
                     fi18n("NUMA binding settings may be incomplete without interface setting, select capture "
                           "interface and restart process."));
        DataCollectionMap items;
        if (collection != nullptr)
            items.assign_and_push("", collection);
        auto const kib = [](std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes / 1024); };
        decoder->setupFirstTime(_config->parseThreads(), _config->poolPacketPages(),
                                kib(_config->poolPacketPageSize()), _config->poolSessionPages(),
                                kib(_config->poolSessionPageSize()), _config->assemblerSessionPool(),
                                _config->assemblerPoolRatio(), _config->assemblerSessionFlush(),
                                _config->numaBindings(), selected, items);
        decoder->setDisablePacketWrites(_config->packetWritesDisabled());
        connectRuleFolders(decoder);
        decoder->ready();
        startLogSourceStats(*decoder);
        decoder->setEnableDecrypt(_pemFileCount != 0);
        attachDecoder(decoder);
        subscribeServicesMonitor(decoder);
    } catch (...) {
        closeLogStatPersistence(nullptr);
        detachDecoder();
        if (decoder)
            try {
                decoder->deinit();
            } catch (std::exception const& e) {
                Log::log(INIT_MODULE, e);
            }
        throw;
    }
}

void DecoderFolder::deinit()
{
    std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
    disconnectRuleFolders();
    for (auto& connection : _configConnections)
        connection.disconnect();
    _configConnections.clear();
    releaseServicesMonitor();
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
