#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/RulesFolder.h"

#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtData/ObjectStore/DbDirectoryValidation.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"
#include "ZtUtils/Values/ByteValidation.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <tuple>

namespace zt {

namespace {

std::string serviceFolderModule(StringParams const& options)
{
    std::string module;
    options.get("module", module);
    return module.empty() ? std::string("decoder") : module;
}

std::string serviceDataDirectory(std::string const& module, char const* name)
{
    return (FileLocations::getDataPath(module).getPathname() / name).string();
}

DbStorageLocations serviceLocations(FolderNode const& folder, char const* key)
{
    return DbDirectory::parseLocations(folder.getChildConfig(key, true)->getValue(), "MB", tier::Hot);
}

} // namespace

void queueDirectoryResets(ServerManager& root, std::string const& directories)
{
    for (DbDirectory const& location : DbDirectory::parseLocations(directories, "MB", tier::Hot))
        root.addDataReset(location.getDirectory().getPathnameString());
}

// ---------------------------------------------------------------------------------------------------------------
// "/database"

DatabaseFolder::DatabaseFolder(StringParams const& options)
    : FolderNode(NAME), _module(serviceFolderModule(options)), _language(std::make_unique<Language>())
{
    getUsage().setDescription(fi18n("Database configuration and statistics"));
}

DatabaseFolder::~DatabaseFolder()
{
    deinit();
}

void DatabaseFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    auto const config = addChildFolder("config");
    auto const directories = std::make_shared<DbDirectoryValidation>(false);
    for (auto const& [key, display, directory] :
         {std::tuple{"packet.dir", "Packet Database Directories", "packetdb"},
          std::tuple{"meta.dir", "Meta Database Directories", "metadb"},
          std::tuple{"session.dir", "Session Database Directories", "sessiondb"}}) {
        auto const node = config->addChildConfig(key, display, serviceDataDirectory(_module, directory), ROLE_DATABASE,
                                                 directories);
        node->setTakesEffectOnRestart(true);
    }
    auto const freeSpace = std::make_shared<ByteValidation>(0, 10737418240000ull, "GB", true);
    for (auto const& [key, display, value, description] :
         {std::tuple{"packet.free.space.min", "Packet Minimum Free Space", "5 GB",
                     "Minimum amount of free space on every configured packet volume before capture is auto-stopped.  "
                     "Zero disables check.  Change takes effect immediately."},
          std::tuple{"meta.free.space.min", "Meta Minimum Free Space", "3 GB",
                     "Minimum amount of free space on every configured meta volume before capture/aggregation is "
                     "auto-stopped.  Zero disables check.  Change takes effect immediately."},
          std::tuple{"session.free.space.min", "Session Minimum Free Space", "256 MB",
                     "Minimum amount of free space on every configured session volume before capture/aggregation "
                     "is auto-stopped.  Zero disables check.  Change takes effect immediately."}}) {
        auto const node = config->addChildConfig(key, display, value, ROLE_DATABASE, freeSpace);
        node->getUsage().setDescription(fi18n(description));
        node->setExternallyConfigurable(true);
    }
}

void DatabaseFolder::init(DataCollection* collection, bool)
{
    auto const config = getChildFolder("config", true);
    auto database = std::make_unique<AssemblerDatabase>();
    DbStorageLocations const packets = serviceLocations(*config, "packet.dir");
    DbStorageLocations const metas = serviceLocations(*config, "meta.dir");
    DbStorageLocations const sessions = serviceLocations(*config, "session.dir");
    for (DbStorageLocations const* locations : {&packets, &metas, &sessions})
        for (DbDirectory const& location : *locations)
            location.getDirectory().createDirectories();
    database->open(packets, metas, sessions, false);
    std::atomic_store(&_database, std::shared_ptr<AssemblerDatabase>(std::move(database)));
    (void)collection;
}

void DatabaseFolder::deinit()
{
    if (auto const database = std::atomic_load(&_database)) {
        database->close();
        std::atomic_store(&_database, std::shared_ptr<AssemblerDatabase>());
    }
}

template <class Db>
bool DatabaseFolder::isFreeSpaceGood(char const* key, Db const& (AssemblerDatabase::*database)() const,
                                     std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const
{
    std::shared_ptr<AssemblerDatabase> const held = std::atomic_load(&_database);
    if (!held)
        ThrowException(LogicError(fi18n("Database is closed, operation cannot be performed"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    minimum = getChildFolder("config", true)->getChildConfig(key, true)->getBytes("GB");
    if (minimum == 0)
        return true;
    ((*held).*database)().getMinFreeSpace(freeSpace, volume, tier::Any);
    return freeSpace >= minimum;
}

bool DatabaseFolder::isPacketFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const
{
    return isFreeSpaceGood("packet.free.space.min", &AssemblerDatabase::getPacketDatabase, minimum, freeSpace,
                           volume);
}

bool DatabaseFolder::isMetaFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const
{
    return isFreeSpaceGood("meta.free.space.min", &AssemblerDatabase::getMetaDatabase, minimum, freeSpace, volume);
}

bool DatabaseFolder::isSessionFreeSpaceGood(std::uint64_t& minimum, std::uint64_t& freeSpace, File& volume) const
{
    return isFreeSpaceGood("session.free.space.min", &AssemblerDatabase::getSessionDatabase, minimum, freeSpace,
                           volume);
}

void DatabaseFolder::resetData(bool data, bool, StringParams const& params)
{
    if (!data && !params.exists("filesCreatedAfter"))
        return;
    ServerManagerPtr const root = getRoot(true);
    auto const config = getChildFolder("config", true);
    for (char const* key : {"packet.dir", "meta.dir", "session.dir"})
        queueDirectoryResets(*root, config->getChildConfig(key, true)->getValue());
}

// ---------------------------------------------------------------------------------------------------------------
// "/index"

IndexFolder::IndexFolder(StringParams const& options) : FolderNode(NAME), _module(serviceFolderModule(options))
{
    getUsage().setDescription(fi18n("Index configuration and statistics"));
}

void IndexFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    auto const config = addChildFolder("config");
    config->addChildConfig("index.dir", "Index Directory", serviceDataDirectory(_module, "index"), ROLE_INDEX,
                           std::make_shared<DbDirectoryValidation>(false));
    config->addChildConfig(CONFIG_OPEN_SLICE_COUNT, "Open Slice Count", "10", ROLE_INDEX,
                           std::make_shared<UnsignedRangeValidation>(0, 1000000, true));
}

void IndexFolder::init(DataCollection*) {}

void IndexFolder::connectLanguageChangeHandler(LanguageChangeHandler handler)
{
    std::lock_guard<std::mutex> const lock(_languageMutex);
    _languageChange = std::move(handler);
}

std::shared_ptr<Language> IndexFolder::changeLanguage(std::shared_ptr<Language const> const& language) const
{
    LanguageChangeHandler handler;
    {
        std::lock_guard<std::mutex> const lock(_languageMutex);
        handler = _languageChange;
    }
    // Called outside the lock: the handler takes the decoder's locks, and a deinit removing it
    // holds them while it does.
    return handler ? handler(language) : nullptr;
}

void IndexFolder::resetIndex()
{
    ServerManagerPtr const root = getRoot(true);
    queueDirectoryResets(*root, getChildFolder("config", true)->getChildConfig("index.dir", true)->getValue());
}

// ---------------------------------------------------------------------------------------------------------------
// "/sdk"

SdkFolder::SdkFolder(StringParams const&) : FolderNode(NAME)
{
    getUsage().setDescription(fi18n("Query and content access to the service's data"));
}

void SdkFolder::setThrottleRetrieveFunc(ThrottleRetrieveFunc func)
{
    std::lock_guard<std::mutex> const lock(_throttleMutex);
    _throttleRetrieve = std::move(func);
}

std::shared_ptr<Throttle> SdkFolder::getThrottle(std::uint32_t priority) const
{
    ThrottleRetrieveFunc func;
    {
        std::lock_guard<std::mutex> const lock(_throttleMutex);
        func = _throttleRetrieve;
    }
    return func ? func(priority) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// "/collections"

void CollectionsFolder::validateRules() const
{
    ServerManagerPtr const root = getRoot(false);
    auto const node = root ? root->getChild<DecoderFolder>(DecoderFolder::NAME, false) : nullptr;
    std::shared_ptr<Decoder> const decoder = node ? node->getDecoder() : nullptr;
    DataCollection const* const collection = decoder ? decoder->getDataCollection() : nullptr;
    Language const* const language = collection ? collection->getLanguage() : nullptr;
    RulesFolderPtr const rules = node ? node->getRules() : nullptr;
    RulesManagementFolderPtr const folder = rules ? rules->getCollectionsFolder() : nullptr;
    if (language == nullptr || !folder)
        return;
    // The parse stage leaves out a rule it cannot compile and only logs it: refused here instead,
    // before capture runs without it. Compiled as the stage does, in a copy of the language: the
    // keys a rule names first are added to it, and the language in use stays as it is.
    Language scratch(*language);
    for (auto const& [number, text] : folder->getRules()) {
        try {
            PacketRuleHelp const help(0, text);
            if ((help.flags & PacketRuleHelp::DISABLE) == 0)
                parseRule(scratch, help.rule);
        } catch (Exception const& e) {
            ThrowException(Exception(fi18n("The collection rule '%1%' is not valid: %2%", text, e.message()),
                                     "Collections", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
}

} // namespace zt
