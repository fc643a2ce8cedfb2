#include "ZtDecoderShared/DecoderServer.h"

#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtStream/File.h"

namespace zt {

namespace {

constexpr char const* SERVER_MODULE = "Decoder";

/// Used when the process gives none: nothing is reset beyond what the service's folders queue.
class NoResetServices : public ResetServices {
public:
    void setRestartCommandLine(std::string const&) override {}
    void resetStatsDb() override {}
    void resetLogs() override {}
    void resetConfig() override {}
    void restart(std::string const&) override {}
};

NoResetServices noResetServices;

void setServiceStatus(ServerManager& manager, std::string const& status)
{
    if (StatNodePtr const node = manager.getStatPath("/sys/stats/service.status", false))
        node->setValue(status, StringParams(), nullptr);
    Log::log(LogLevel::Info, SERVER_MODULE, fi18n(status.c_str()));
}

} // namespace

DecoderServer::DecoderServer(char const* moduleName, ServerManagerPtr manager, CaptureMode mode,
                             Environment const& environment)
    : _manager(std::move(manager)), _moduleName(moduleName)
{
    ZtAssert(moduleName != nullptr);
    auto node = std::make_shared<DecoderFolder>(mode, moduleName);
    ResetServices& services = environment.reset != nullptr ? *environment.reset : noResetServices;
    _reseter = std::make_unique<DecoderReseter>(*node, services, _manager);
    _reseter->attach(this);
    Log::log(LogLevel::Debug, SERVER_MODULE, "Creating decoder module tree");
    if (environment.addRole)
        for (auto const& [role, description] : serviceRoles())
            environment.addRole(role, description);
    StringParams const options = folderOptions(moduleName);
    _manager->addChild(std::make_shared<CollectionsFolder>());
    _manager->addChild(std::make_shared<SdkFolder>(options));
    _manager->addChild(std::make_shared<IndexFolder>(options));
    _manager->addChild(std::make_shared<DatabaseFolder>(options));
    _manager->addChild(node);
}

DecoderServer::~DecoderServer()
{
    _reseter.reset();
    _collection.reset();
}

StringParams DecoderServer::folderOptions(std::string const& moduleName)
{
    StringParams options;
    options.add("module", moduleName);
    options.add("hasPackets", "1");
    options.add("max/files", "50");
    options.add("database/addSaveStateSchedule", "1");
    if (moduleName == "decoder")
        options.add("config/packet.file.type", "pcapng");
    return options;
}

std::vector<std::pair<std::string, std::string>> DecoderServer::serviceRoles()
{
    return {
        {SdkFolder::ROLE_SDKMETA, fi18n("Allows users to access sdk metadata")},
        {SdkFolder::ROLE_SDKCONTENT, fi18n("Allows users to access sdk content")},
        {SdkFolder::ROLE_SDKMANAGE, fi18n("Allows users to manage queries and the sdk subsystem")},
        {SdkFolder::ROLE_SDK_PACKETS, fi18n("Allows users to access raw packets or logs")},
        {SdkFolder::ROLE_AGGREGATE, fi18n("Allows aggregation of data")},
        {IndexFolder::ROLE_INDEX, fi18n("Allows users to manage the system index")},
        {DatabaseFolder::ROLE_DATABASE, fi18n("Allows users to manage the system databases")},
        {DecoderFolder::ROLE_DECODER, fi18n("Allows users to manage the decoder service")},
        {"parsers.manage", fi18n("Allows users to manage the decoder parsers")},
        {"dpo.manage", fi18n("Allows users to manage data privacy settings")},
        {"rules.manage", fi18n("Allows users to manage the decoder rules")},
    };
}

void DecoderServer::init()
{
    auto const database = ServerNode::cast<DatabaseFolder>(_manager->getChildFolder(DatabaseFolder::NAME, true));
    auto const index = ServerNode::cast<IndexFolder>(_manager->getChildFolder(IndexFolder::NAME, true));
    auto const sdk = ServerNode::cast<SdkFolder>(_manager->getChildFolder(SdkFolder::NAME, true));
    auto const decoder = ServerNode::cast<DecoderFolder>(_manager->getChildFolder(DecoderFolder::NAME, true));

    setServiceStatus(*_manager, "Initializing Databases");
    database->init(nullptr, false);
    _collection = std::make_unique<DataCollection>("", database->getDatabase(), database->getLanguage());
    Log::log(LogLevel::Info, SERVER_MODULE, fi18n("Initializing Databases completed."));

    setServiceStatus(*_manager, "Initializing Index");
    index->init(_collection.get());
    Log::log(LogLevel::Info, SERVER_MODULE, fi18n("Initializing Index completed."));

    setServiceStatus(*_manager, "Initializing SDK");
    sdk->init(_collection.get());
    Log::log(LogLevel::Info, SERVER_MODULE, fi18n("Initializing SDK completed."));

    setServiceStatus(*_manager, "Initializing Decoder");
    decoder->init(_collection.get(), File());
    Log::log(LogLevel::Info, SERVER_MODULE, fi18n("Initializing Decoder completed."));

    if (database->getDatabase()->isSessionDbTrimmed()) {
        Log::log(LogLevel::Info, SERVER_MODULE, fi18n("Session database was trimmed, clearing data cache"));
        sdk->clearCache();
    }
}

void DecoderServer::deinit()
{
    // Every layer goes down even when one before it fails: the databases must be closed.
    auto step = [](char const* what, std::function<void()> const& action) {
        try {
            action();
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, SERVER_MODULE, fi18n("Shutting down %1% failed: %2%", what, e.what()));
        }
    };
    step("decoder", [&] {
        if (auto const node = std::dynamic_pointer_cast<DecoderFolder>(
                _manager->getChildFolder(DecoderFolder::NAME, false)))
            node->deinit();
    });
    step("sdk", [&] {
        if (auto const sdk = std::dynamic_pointer_cast<SdkFolder>(_manager->getChildFolder(SdkFolder::NAME, false)))
            sdk->deinit();
    });
    step("index", [&] {
        ServerNode::cast<IndexFolder>(_manager->getChildFolder(IndexFolder::NAME, true))->deinit();
    });
    step("database", [&] {
        if (auto const database =
                std::dynamic_pointer_cast<DatabaseFolder>(_manager->getChildFolder(DatabaseFolder::NAME, false)))
            database->deinit();
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Reset

DecoderServer::DecoderReseter::DecoderReseter(DecoderFolder& folder, ResetServices& services,
                                              ServerManagerPtr manager)
    : ResetMessageHandler(folder, services), _manager(std::move(manager))
{
}

void DecoderServer::DecoderReseter::resetData(bool data, bool index, bool manifest, StringParams const& params)
{
    if (_server == nullptr)
        return;
    bool const filesAfter = params.exists("filesCreatedAfter");
    if (data || manifest || filesAfter) {
        ServerNode::cast<DatabaseFolder>(_manager->getChildFolder(DatabaseFolder::NAME, true))
            ->resetData(data, manifest, params);
        if (data || filesAfter) {
            ServerNode::cast<SdkFolder>(_manager->getChildFolder(SdkFolder::NAME, true))->clearCache();
            if (data)
                if (auto const decoder =
                        std::dynamic_pointer_cast<DecoderFolder>(_manager->getChildFolder(DecoderFolder::NAME, false)))
                    decoder->resetData();
        }
    }
    if (index)
        ServerNode::cast<IndexFolder>(_manager->getChildFolder(IndexFolder::NAME, true))->resetIndex();
}

} // namespace zt
