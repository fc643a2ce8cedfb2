#include "ZtNetwork/SysFolder.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/CoreFiles.h"
#include "ZtNetwork/MessageBind.h"
#include "ZtNetwork/MonitorNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SchedulerFolder.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolderManual.h"
#include "ZtNetwork/SysHostInfo.h"
#include "ZtNetwork/SystemCertificateFile.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/ReplaceFile.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace zt {

namespace {

constexpr char const* SYS_ACTION_ENUM = "list,delete,add";

void sysAddParameter(MessageUsage& usage, char const* message, char const* name, std::string const& help,
                     std::uint32_t type, std::uint32_t flags, ValidationPtr validation = nullptr)
{
    usage.addParameter(message, name, help, type, flags);
    if (validation)
        usage.addValidation(message, name, std::move(validation));
}

std::shared_ptr<Validation> sysEnum(char const* list)
{
    return std::make_shared<StringEnumValidation>(list, ',');
}

std::string sysUserLog(ChannelNodePtr const& channel)
{
    return channel ? channel->getAuditUserLog() : std::string();
}

AuditParams sysAuditBase(ChannelNodePtr const& channel)
{
    return channel ? channel->getAuditParams() : AuditParams();
}

} // namespace

SysFolder::SysFolder(char const* module, std::uint16_t basePort, std::string version, std::string release,
                     std::string buildDate)
    : FolderNode(FOLDER_SYS, ""),
      _module(module ? module : ""),
      _basePort(basePort),
      _version(std::move(version)),
      _release(std::move(release)),
      _buildDate(std::move(buildDate))
{
    getUsage().setDescription(fi18n("System services and configuration"));
    loadManPage(SYS_FOLDER_MANUAL);
    registerMessages();

    // A certificate that cannot be read is logged and skipped: one bad file must not keep the
    // service from starting.
    File const trustPeers = getTrustPeerCertDir();
    trustPeers.createDirectories();
    _trustPeers.initFromDirectory(trustPeers.getPathnameString(), true);

    MsgBinder::bind(*this, "parmTest", ROLE_EVERYONE, fi18n("test parameter binding"), &SysFolder::parameterTest,
                    ParameterDescriptor<std::optional<unsigned int>>("optunsigned", fi18n("optional unsigned")),
                    ParameterDescriptor<ByteSize>("size", fi18n("byte size")),
                    ParameterDescriptor<std::optional<ByteSize>>("optsize", fi18n("optional byte size")),
                    ParameterDescriptor<bool>("bool", fi18n("boolean")),
                    ParameterDescriptor<boost::posix_time::ptime>("time", fi18n("time")),
                    ParameterDescriptor<std::optional<boost::posix_time::ptime>>("opttime", fi18n("optional time")),
                    ParameterDescriptor<int>("signedint", fi18n("signed int32")),
                    ParameterDescriptor<Hidden<std::string>>("hidden", fi18n("hidden string")),
                    ParameterDescriptor<Hidden<unsigned long>>("long", fi18n("hidden int64")));
}

SysFolder::~SysFolder()
{
    for (auto& connection : _changeConnections)
        connection.disconnect();
}

void SysFolder::registerMessages()
{
    auto bindHandler = [this](void (SysFolder::*handler)(net::Message const&, net::Message&, ChannelNodePtr)) {
        return [this, handler](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            (this->*handler)(request, response, std::move(channel));
        };
    };
    MessageUsage& usage = getUsage();
    constexpr auto strict = MessageUsage::StrictParameterValidation;
    constexpr auto optional = MessageUsage::Optional;

    registerMessage("save", ROLE_SYS, fi18n("Forces a save of system settings"), bindHandler(&SysFolder::onSave),
                    strict);
    sysAddParameter(usage, "save", "force",
                    fi18n("If 1, forces the configuration file to saved, regardless if changes are detected, default "
                          "is 0"),
                    MessageUsage::TypeUInt32, optional);

    registerMessage("fileEdit", ROLE_SYS, fi18n("View and edit system configuration files"),
                    bindHandler(&SysFolder::onFileEdit), 0);
    sysAddParameter(usage, "fileEdit", "op",
                    fi18n("The operation to perform (dir, get, getBackup, put, create, delete)"),
                    MessageUsage::TypeString, 0, sysEnum("dir,get,getBackup,put,create,delete"));
    sysAddParameter(usage, "fileEdit", "type", fi18n("The type of file, if not provided will check file extension"),
                    MessageUsage::TypeString, optional, sysEnum("parser,filter"));
    sysAddParameter(usage, "fileEdit", "filename", fi18n("File to create, edit, get or delete"),
                    MessageUsage::TypeString, optional, std::make_shared<LengthValidation>(1, 64));

    registerMessage("statHist", ROLE_SYS,
                    fi18n("Retrieve historical stats from the stats db.  Don't send time1/time2 to get bounding times "
                          "about stats db.  Supported wildcards are ? to match any single char, * to match zero or "
                          "more characters, not including slash /, ** to match zero or more characters including "
                          "slash /."),
                    bindHandler(&SysFolder::onStatHist), strict);
    sysAddParameter(usage, "statHist", "time1", fi18n("The starting time for retrieving stats"),
                    MessageUsage::TypeDateTime, optional);
    sysAddParameter(usage, "statHist", "time2", fi18n("The ending time for retrieving stats"),
                    MessageUsage::TypeDateTime, optional);
    sysAddParameter(usage, "statHist", "timeFormat",
                    fi18n("Specify the time format for each stat snapshot, default is posix (seconds since 1970)"),
                    MessageUsage::TypeString, optional, sysEnum("posix,simple"));
    sysAddParameter(usage, "statHist", "include", fi18n("Comma separated list of stats to include (wildcards allowed)"),
                    MessageUsage::TypeString, optional);
    sysAddParameter(usage, "statHist", "exclude",
                    fi18n("Comma separated list of stats to exclude (wildcards allowed, has precedence over include)"),
                    MessageUsage::TypeString, optional);
    sysAddParameter(usage, "statHist", "onChange",
                    fi18n("Comma separated list of stats that reduce the result set to only when at least one of the "
                          "stats change from their previous value"),
                    MessageUsage::TypeString, optional);
    sysAddParameter(usage, "statHist", "reduce",
                    fi18n("If true, reduces data transmission by replacing stat pathnames with a shorthand and "
                          "provides a lookup table as first result"),
                    MessageUsage::TypeBool, optional);
    sysAddParameter(usage, "statHist", "showAll",
                    fi18n("If true, changes each result to show all stats previously seen, even if the value hasn't "
                          "changed. It has a moderate performance impact and is best used with include, exclude or "
                          "onChange parameters to reduce the returned result set size."),
                    MessageUsage::TypeBool, optional);

    registerMessage("telemtry", ROLE_SYS, fi18n("Returns telemetry information about the service"),
                    bindHandler(&SysFolder::onTelemetry), strict);
    sysAddParameter(usage, "telemtry", "level",
                    fi18n("The level of information to be sent by the telemetry request. A value of 1 (default) will "
                          "send all stat nodes, a value of 2 will send stat and config nodes, and  a value of 3 will "
                          "send stat nodes, config nodes and usage metrics for rules, parsers and devices (where "
                          "applicable)."),
                    MessageUsage::TypeUInt32, optional, std::make_shared<SignedRangeValidation>(1, 3, false));
    sysAddParameter(usage, "telemtry", "include",
                    fi18n("Comma separated list of nodes to include (wildcard usage is ok)."), MessageUsage::TypeString,
                    optional);
    sysAddParameter(usage, "telemtry", "exclude",
                    fi18n("Comma separated list of nodes to exclude (wildcard usage is ok).  If \"include\" is also "
                          "specified, exclusions are applied to the set of nodes specified by \"include\"."),
                    MessageUsage::TypeString, optional);
    sysAddParameter(usage, "telemtry", "url", fi18n("Endpoint URL to send the JSON response."),
                    MessageUsage::TypeString, optional);
    sysAddParameter(usage, "telemtry", "op", fi18n("The telemetry operation to execute. Default is 'get'."),
                    MessageUsage::TypeString, optional, sysEnum("get,configure"));
    if (std::strcmp(_module, "cloud") == 0) {
        sysAddParameter(usage, "telemtry", "arn", fi18n("SNS ARN to send the JSON response."),
                        MessageUsage::TypeString, optional);
        sysAddParameter(usage, "telemtry", "decoderInclude", fi18n("Nodes to include on Decoder"),
                        MessageUsage::TypeString, optional);
    }

    registerMessage("servCert", ROLE_SYS, fi18n("Display the current server certificate in PEM format."),
                    bindHandler(&SysFolder::onServerCert), strict);

    registerMessage(CA_CERT_MESSAGE, ROLE_SYS, fi18n("Display or delete trusted CA certs"),
                    bindHandler(&SysFolder::onCACert), strict);
    sysAddParameter(usage, CA_CERT_MESSAGE, CA_CERT_MESSAGE_OP, fi18n("CA action to perform (%1%)", SYS_ACTION_ENUM),
                    MessageUsage::TypeString, 0, sysEnum(SYS_ACTION_ENUM));
    sysAddParameter(usage, CA_CERT_MESSAGE, "id", fi18n("ID of CA certificate to remove when op=delete"),
                    MessageUsage::TypeString, optional);

    registerMessage(TRUST_PEER_MESSAGE, ROLE_SYS, fi18n("Display or modify trusted peer certificates"),
                    bindHandler(&SysFolder::onTrustPeer), strict);
    sysAddParameter(usage, TRUST_PEER_MESSAGE, TRUST_PEER_MESSAGE_OP,
                    fi18n("Operation to perform on the list of trusted peers (%1%)", SYS_ACTION_ENUM),
                    MessageUsage::TypeString, optional, sysEnum(SYS_ACTION_ENUM));
    sysAddParameter(usage, TRUST_PEER_MESSAGE, "id", fi18n("ID of peer certificate to remove when op=delete"),
                    MessageUsage::TypeString, optional);
}

SysFolderPtr SysFolder::find(ServerNodePtr const& anyNode)
{
    ServerManagerPtr const root = anyNode ? anyNode->getRoot(false) : nullptr;
    return root ? root->getChild<SysFolder>(FOLDER_SYS, false) : nullptr;
}

// ---- joining the tree

void SysFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    _startTime = static_cast<std::int64_t>(std::time(nullptr));

    FolderNodePtr const stats = addChildFolder("stats");
    FolderNodePtr const config = addChildFolder("config");
    FolderNodePtr const tasks = addChildFolder("tasks");
    stats->getUsage().setDescription(fi18n("Folder for system statistics"));
    config->getUsage().setDescription(fi18n("Folder for system configuration values"));
    tasks->getUsage().setDescription(fi18n("Folder for system tasks"));

    addStats(stats);

    _scheduler = config->addChild<SchedulerFolder>(std::make_shared<SchedulerFolder>());
    addConfig(config);

    auto const monitor = tasks->addChild<MessageMonitor>(std::make_shared<MessageMonitor>());
    monitor->getUsage().setDescription(fi18n("Monitor node for sending and receiving user and system messages"));

    std::weak_ptr<SysFolder> const weak = std::static_pointer_cast<SysFolder>(shared_from_this());
    for (char const* key : {CONFIG_STAT_DIR, CONFIG_STAT_COMPRESSION, CONFIG_SERVICE_NAME_OVERRIDE, CONFIG_STAT_EXCLUDE}) {
        _changeConnections.push_back(
            config->getChildConfig(key, true)->changeSignal().connect([weak](ServerNodePtr node, std::uint32_t change) {
                if (auto const self = weak.lock())
                    self->onNodeChange(node, change);
            }));
    }
    config->getChildConfig(CONFIG_STAT_EXCLUDE, true)->setValue(DEFAULT_STAT_EXCLUDE, StringParams(), nullptr);
}

// ---- life cycle

void SysFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    setUuidStat();
    FolderNode::loadXml(element, version);

    FolderNodePtr const config = getChildFolder("config", false);
    if (version.isEarlierMajorMinor(10, 4) && config) {
        if (ConfigNodePtr const ssl = config->getChildConfig("ssl", false)) {
            config->getChildConfig(CONFIG_SSL_FIPS, true)
                ->setValue(ssl->getValue() == "fips" ? "on" : "off", StringParams(), nullptr);
            ssl->remove();
        }
    }
    if (version.isEarlierMajorMinor(12, 4) && config) {
        if (ConfigNodePtr const ciphers = config->getChildConfig(CONFIG_SSL_CIPHER_LIST, false)) {
            auto const split = [](std::string const& text) {
                std::vector<std::string> entries;
                std::string entry;
                for (char c : text + ":") {
                    if (c != ':') {
                        entry += c;
                    } else if (!entry.empty()) {
                        entries.push_back(std::move(entry));
                        entry.clear();
                    }
                }
                return entries;
            };
            std::vector<std::string> merged = split(ciphers->getValue());
            for (auto const& entry : split(DEFAULT_SSL_CIPHER_LIST)) {
                if (std::find(merged.begin(), merged.end(), entry) == merged.end())
                    merged.push_back(entry);
            }
            std::string joined;
            for (auto const& entry : merged)
                joined += (joined.empty() ? "" : ":") + entry;
            if (!joined.empty())
                ciphers->setValue(joined, StringParams(), nullptr);
        }
    }
}

void SysFolder::defaultConfigInit(StringParams const& params)
{
    FolderNode::defaultConfigInit(params);
    try {
        setUuidStat();
    } catch (std::exception const& e) {
        Log::log("SysFolder::defaultConfigInit", e);
    }
}

void SysFolder::setUuidStat()
{
    getStat(STAT_UUID)->setValue(getRoot(true)->getUuidString(), StringParams(), nullptr);
}

void SysFolder::finalInit()
{
    if (!supportsMessage("shutdown")) {
        registerMessage("shutdown", ROLE_SYS, fi18n("Stop the service"),
                        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                            onShutdown(request, response, std::move(channel));
                        },
                        0);
        constexpr auto flags = MessageUsage::Optional | MessageUsage::CanBeEmpty;
        sysAddParameter(getUsage(), "shutdown", "reason", fi18n("The reason for shutting down the service"),
                        MessageUsage::TypeString, flags, std::make_shared<LengthValidation>(0, MAX_SHUTDOWN_REASON));
        sysAddParameter(getUsage(), "shutdown", "cl",
                        fi18n("A (cl=\"name=value name2=value2\") set of options for setting the command line on the "
                              "next restart"),
                        MessageUsage::TypeString, flags);
    }
    FolderNode::finalInit();
}

void SysFolder::postFinalInit()
{
    FolderNode::postFinalInit();
    // Beyond about 11,000 years the age limit means nothing more; capped so the duration cannot wrap.
    constexpr std::uint64_t mostHours = 100000000;
    checkForCoreFiles(File(std::filesystem::current_path().string()), getCoreDumpMaxBytes(),
                      boost::posix_time::hours(static_cast<long>(std::min(getCoreDumpMaxHours(), mostHours))));
}

void SysFolder::onNodeChange(ServerNodePtr const& node, std::uint32_t change)
{
    auto const config = std::dynamic_pointer_cast<ConfigNode>(node);
    if (change != 0 || !config)
        return;
    std::string const& name = node->getName();
    if (name == CONFIG_STAT_EXCLUDE || name == CONFIG_STAT_DIR || name == CONFIG_STAT_COMPRESSION) {
        ServerManagerPtr const root = getRoot(false);
        if (!root)
            return;
        std::string const value = config->getValue();
        // The value is already set; a statistics database that cannot follow it says so in the log
        // rather than turning the change into a refusal.
        try {
            if (name == CONFIG_STAT_EXCLUDE) {
                std::vector<std::string> patterns;
                boost::algorithm::split(patterns, value, boost::algorithm::is_any_of(", "),
                                        boost::algorithm::token_compress_on);
                root->setStatDbExclude(patterns);
            } else if (name == CONFIG_STAT_DIR) {
                root->updateStatDbLocations(value);
            } else {
                root->updateStatDbCompression(value);
            }
        } catch (std::exception const& e) {
            Log::log("StatsDb", e);
        }
        return;
    }
    if (name != CONFIG_SERVICE_NAME_OVERRIDE)
        return;
    auto const serviceName = getStat("service.name");
    std::string const oldName = serviceName->getValue();
    std::string const override = std::static_pointer_cast<ConfigNode>(node)->getValue();
    std::string const newName = override.empty() ? getStat(STAT_HOSTNAME)->getValue() : override;
    serviceName->setValue(newName, StringParams(), nullptr);
    ServerManagerPtr const root = getRoot(false);
    if (!root || !root->isFinalInitialized() || newName == oldName)
        return;
    Log::log(LogLevel::Warning, "Engine",
             fi18n("service.name changed from '%1%' to '%2%', this will affect aggregating devices", oldName, newName));
    if (std::strcmp(_module, "darnholt") == 0)
        Log::log(LogLevel::Warning, "Engine",
                 fi18n("WARNING: Close/reopen all open collections and/or restart Darnholt for change to take effect"));
}

void SysFolder::checkSchedule(std::shared_ptr<WorkerThreadPool> const& pool)
{
    if (_scheduler)
        _scheduler->checkSchedule(pool);
}

// ---- save

bool SysFolder::save(bool force)
{
    return _saveSignal(force);
}

void SysFolder::onSave(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    bool force = false;
    params.get("force", force);
    bool saved = false;
    {
        std::lock_guard lock(_editMutex);
        saved = save(force);
    }
    request.reply(response);
    response.setResponse(saved ? fi18n("The configuration was saved") : fi18n("No changes detected, config file not saved"),
                         net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

// ---- stop

void SysFolder::interrupt(std::string const& reason, bool fastShutdown)
{
    FolderNodePtr const tasks = getChildFolder("tasks", false);
    auto const monitor = tasks ? tasks->getChild<MessageMonitor>(MESSAGE_MONITOR, false) : nullptr;
    if (monitor) {
        std::string module = _module ? _module : "";
        if (!module.empty())
            module[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(module[0])));
        std::string const host = GetHostName();
        std::string const text = reason.empty()
                                     ? fi18n("The service %1% (%2%) is shutting down.", host, module)
                                     : fi18n("The service %1% (%2%) is shutting down because: %3%", host, module, reason);
        monitor->sendIm(MessageMonitor::SYSTEM_SENDER, text, std::string(), MessageMonitor::FLAG_SYSTEM);
    }
    _stopSignal(fastShutdown);
}

File SysFolder::getRestartCommandLineFile() const
{
    std::string const name = getStat(STAT_CONFIG_FILENAME)->getValue();
    if (name.empty())
        ThrowException(LogicError(fi18n("The configuration filename of the service is not known"), "Engine", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    File const config = FileLocations::findConfigurationPathname(name, FileLocations::Shared);
    return File(config.getPathnameString() + ".command-line");
}

void SysFolder::setRestartCommandLine(std::string const& commandLine)
{
    std::string const path = getRestartCommandLineFile().getPathnameString();
    // Replaced in one step: the next start reads the old options or the new ones, never a part.
    if (ReplaceFileFailure const failure = replaceFileContents(path, commandLine, 0640))
        ThrowException(OsError(fi18n("Unable to %1% the file %2%: %3%", failure.step, failure.path,
                                     std::strerror(failure.error)),
                               "Engine", failure.error),
                       __PRETTY_FUNCTION__, __LINE__);
}

void SysFolder::onShutdown(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string reason;
    params.get("reason", reason);
    std::string commandLine;
    if (params.get("cl", commandLine)) {
        setRestartCommandLine(commandLine);
        std::string const text = fi18n("has set command line options for the next restart");
        AuditParams const record(sysAuditBase(channel), AuditLogType::System, fi18n("restart.command"), std::string(),
                                 text, AuditOutcome::Success);
        Log::log("Engine", fi18n("%1% %2%", sysUserLog(channel), text), record);
    }

    request.reply(response);
    response.setResponse(fi18n("The process is being shutdown"), net::Flags::FLAG_STRING);
    sendResponse(channel, response);

    if (reason.empty()) {
        std::string const text = fi18n("%1% is shutting down the service", sysUserLog(channel));
        AuditParams const record(sysAuditBase(channel), AuditLogType::System, fi18n("shutdown.service"), std::string(),
                                 text, AuditOutcome::Pending);
        Log::log("Engine", text, record);
    } else {
        std::string const text = fi18n("%1% is shutting down the service because: %2%", sysUserLog(channel), reason);
        AuditParams const record(sysAuditBase(channel), AuditLogType::System, fi18n("shutdown.service"),
                                 fi18n("reason=%1%", reason), text, AuditOutcome::Pending);
        Log::log("Engine", text, record);
    }
    interrupt(reason, false);
}

// ---- messages whose work is not built yet

void SysFolder::notAvailable(net::Message const& request) const
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    ThrowException(LogicError(fi18n("The message '%1%' is not available on this service", request.getMsg().name()),
                              "Engine", 111),
                   __PRETTY_FUNCTION__, __LINE__);
}

void SysFolder::onFileEdit(net::Message const& request, net::Message&, ChannelNodePtr)
{
    notAvailable(request);
}

void SysFolder::onStatHist(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    ServerManagerPtr const root = getRoot(false);
    if (!root)
        ThrowException(LogicError(fi18n("Server manager does not exist!"), "Engine", 103), __PRETTY_FUNCTION__,
                       __LINE__);
    request.reply(response);
    root->getStatDatabase().statHist(params, response);
    sendResponse(channel, response);
}

void SysFolder::onTelemetry(net::Message const& request, net::Message&, ChannelNodePtr)
{
    notAvailable(request);
}

void SysFolder::onServerCert(net::Message const& request, net::Message&, ChannelNodePtr)
{
    notAvailable(request);
}

void SysFolder::onCACert(net::Message const& request, net::Message&, ChannelNodePtr)
{
    notAvailable(request);
}

void SysFolder::onTrustPeer(net::Message const& request, net::Message&, ChannelNodePtr)
{
    notAvailable(request);
}

File SysFolder::getTrustPeerCertDir() const
{
    return FileLocations::findConfigurationPathname(std::string(_module) + "/trustpeers", FileLocations::Shared);
}

File SysFolder::getCACertDir() const
{
    return FileLocations::findConfigurationPathname(std::string(_module) + "/truststore", FileLocations::Shared);
}

// ---- diagnostics

StringParams SysFolder::parameterTest(std::optional<std::uint32_t> optUnsigned, ByteSize const& size,
                                      std::optional<ByteSize> const& optSize, bool flag,
                                      boost::posix_time::ptime const& time,
                                      std::optional<boost::posix_time::ptime> const& optTime, std::int32_t signedInt,
                                      std::optional<std::string> const& hidden,
                                      std::optional<std::uint64_t> const& longValue)
{
    StringParams result;
    result.add("size", size.toString(2, true));
    result.add("bool", flag ? "1" : "0");
    result.add("time", ptimeToSimpleString(time));
    result.add("int", std::to_string(signedInt));
    if (optUnsigned)
        result.add("optuint32", std::to_string(*optUnsigned));
    if (optSize)
        result.add("optsize", optSize->toString(2, true));
    if (optTime)
        result.add("opttime", ptimeToSimpleString(*optTime));
    if (hidden)
        result.add("hiddenstr", *hidden);
    if (longValue)
        result.add("hiddenuint64", std::to_string(*longValue));
    return result;
}

} // namespace zt
