#include "ZtDecoderShared/ResetMessage.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtUtils/SystemUtils.h"

#include <boost/algorithm/string/case_conv.hpp>

namespace zt {

namespace {

constexpr char const* RESET_MODULE = "Reset";

bool resetFlag(StringParams const& params, char const* name)
{
    bool value = false;
    if (params.exists(name))
        params.get(name, value);
    return value;
}

bool resetSecretName(std::string const& name)
{
    std::string const lower = boost::algorithm::to_lower_copy(name);
    return lower.find("password") != std::string::npos || lower.find("passwd") != std::string::npos ||
           lower.find("secret") != std::string::npos || lower.find("key") != std::string::npos ||
           lower.find("token") != std::string::npos;
}

} // namespace

ResetMessageBase::ResetMessageBase(ServerNode& folder, ResetServices& services)
    : _folder(folder), _usage(&folder.getUsage()), _services(services)
{
}

ResetMessageBase::~ResetMessageBase() = default;

std::string ResetMessageBase::description()
{
    std::string text = fi18n("Reset data, index, manifests, stats, configuration, or logs for this service.  Data "
                             "automatically deletes index and stats, unless filesCreatedAfter is specified.");
    text += "  ";
    text += fi18n("Service is automatically restarted.");
    text += "\n\n";
    text += fi18n("Example arguments");
    text += ":\n";
    for (char const* piece : {DATA_PARAMETER, "=1 ", CONFIG_PARAMETER, "=1 ", LOG_PARAMETER, "=1\n"})
        text += piece;
    text += fi18n("This example will reset data, index, logs, and configuration");
    text += "\n\n";
    text += INDEX_PARAMETER;
    text += "=1\n";
    text += fi18n("This example will reset the index only");
    text += "\n\n";
    text += MANIFEST_PARAMETER;
    text += "=1\n";
    text += fi18n("This example will delete everything in the manifest directory");
    text += "\n\n";
    text += FILES_CREATED_AFTER_PARAMETER;
    text += "=\"2015-12-01 14:00:00\"\n";
    text += fi18n("This example will delete all session, meta and packet files created on or after Dec 1st, 2015 "
                  "2pm (UTC) from the service.  All other files will remain.  The index will not be touched, but "
                  "upon restart will be truncated to match the last session in the session database.");
    text += "\n\n";
    return text;
}

void ResetMessageBase::declareParameters()
{
    struct Parameter {
        char const* name;
        std::string description;
        std::uint32_t type;
    };
    Parameter const parameters[] = {
        {DATA_PARAMETER, fi18n("Reset data, automatically resets index (may not be applicable to all services)"),
         MessageUsage::TypeBool},
        {INDEX_PARAMETER, fi18n("Reset index, only valid if data is not reset (may not be applicable to all services)"),
         MessageUsage::TypeBool},
        {MANIFEST_PARAMETER,
         fi18n("Reset all manifests stored in the long term manifest directory (may not be applicable to all "
               "services)"),
         MessageUsage::TypeBool},
        {CONFIG_PARAMETER, fi18n("Reset configuration settings to default"), MessageUsage::TypeBool},
        {"stats", fi18n("Reset the stats database"), MessageUsage::TypeBool},
        {LOG_PARAMETER, fi18n("Reset the log database"), MessageUsage::TypeBool},
        {FILES_CREATED_AFTER_PARAMETER,
         fi18n("Delete all database files (session, meta, packets) created after a certain date. The index will "
               "automatically get rolled back on restart.  Not valid with option index."),
         MessageUsage::TypeDateTime},
        {COMMAND_LINE_PARAMETER,
         fi18n("A (cl=\"name=value name2=value2\") set of options for setting the command line on the next restart"),
         MessageUsage::TypeString},
        {PARSE_STATS_PARAMETER, "Reset the parse stats database (PD/LD only)", MessageUsage::TypeBool},
        {"force", fi18n("Force reset without confirmation"), MessageUsage::TypeBool},
    };
    for (Parameter const& parameter : parameters)
        _usage->addParameter(NAME, parameter.name, parameter.description, parameter.type, MessageUsage::Optional);
}

bool ResetMessageBase::verifyInWindow(std::uint32_t verify, std::uint32_t now)
{
    // Unsigned distance back from now: wraps correctly across the counter's overflow.
    return static_cast<std::uint32_t>(now - verify) <= VERIFY_WINDOW_MS;
}

std::string ResetMessageBase::maskedParameters(StringParams const& params)
{
    StringParams masked;
    for (auto const& [name, value] : params) {
        if (resetSecretName(name)) {
            masked.add(name, "********");
        } else if (name == COMMAND_LINE_PARAMETER) {
            StringParams inner(value);
            StringParams innerMasked;
            for (auto const& [innerName, innerValue] : inner)
                innerMasked.add(innerName, resetSecretName(innerName) ? std::string("********") : innerValue);
            std::string text;
            innerMasked.encode(text);
            masked.add(name, text);
        } else {
            masked.add(name, value);
        }
    }
    std::string text;
    masked.encode(text);
    return text;
}

void ResetMessageBase::onReset(net::Message const& request, net::Message& response,
                               std::shared_ptr<ChannelNode> channel)
{
    StringParams params;
    _usage->validate(request, params, MessageUsage::Converter());
    bool data = resetFlag(params, DATA_PARAMETER);
    bool const config = resetFlag(params, CONFIG_PARAMETER);
    bool const log = resetFlag(params, LOG_PARAMETER);
    bool index = resetFlag(params, INDEX_PARAMETER);
    bool const manifest = resetFlag(params, MANIFEST_PARAMETER);
    bool const stats = resetFlag(params, "stats");
    bool forced = resetFlag(params, "force");
    bool const filesAfter = params.exists(FILES_CREATED_AFTER_PARAMETER);
    bool const commandLine = params.exists(COMMAND_LINE_PARAMETER);

    if (index && filesAfter)
        ThrowException(LogicError(fi18n("The parameters %1% and %2% are exclusive to each other", INDEX_PARAMETER,
                                        FILES_CREATED_AFTER_PARAMETER),
                                  RESET_MODULE, 111),
                       __PRETTY_FUNCTION__, __LINE__);
    // The next start's command line is a system setting: it needs the system role, not the role
    // that may reset data.
    if (commandLine) {
        auto const security = channel ? channel->getSecurity() : nullptr;
        if (channel && (!security || !security->hasRole(COMMAND_LINE_ROLE)))
            ThrowException(LogicError(fi18n("The parameter %1% requires the role %2%", COMMAND_LINE_PARAMETER,
                                            COMMAND_LINE_ROLE),
                                      RESET_MODULE, 110),
                           __PRETTY_FUNCTION__, __LINE__);
    }

    std::uint32_t const now = getTickCount();
    std::uint32_t verify = 0;
    if (params.exists("verify") && params.get("verify", verify) && verifyInWindow(verify, now))
        forced = true;
    if (data)
        index = true;
    else
        forced = true;
    if (filesAfter) {
        data = false;
        index = false;
    }

    std::string reply;
    if (!forced) {
        reply = fi18n("You have requested a data reset.  This is an unrecoverable operation that will") + "\n" +
                fi18n("delete some or all session, meta and packets from this service.  Any services that aggregate "
                      "from") +
                "\n" + fi18n("this device will be forced to invalidate sessions, unless they are also data reset.") +
                "\n" +
                fi18n("Please verify this operation by adding \"verify=%1%\" to the parameters and resubmit your "
                      "request.",
                      now);
    } else {
        bool ran = false;
        if (data || index || manifest || filesAfter || params.exists(PARSE_STATS_PARAMETER)) {
            resetData(data, index, manifest, params);
            ran = true;
        }
        if (data || stats) {
            _services.resetStatsDb();
            ran = true;
        }
        if (log) {
            _services.resetLogs();
            ran = true;
        }
        if (config) {
            _services.resetConfig();
            ran = true;
        }
        if (commandLine) {
            // Stored only for a reset that runs: a refused or unconfirmed one leaves it alone.
            std::string text;
            params.get(COMMAND_LINE_PARAMETER, text);
            if (ran)
                _services.setRestartCommandLine(text);
        }
        if (ran) {
            std::string const user = channel ? channel->getAuditUserLog() : std::string();
            std::string const shown = maskedParameters(params);
            std::string const audit = fi18n("%1% is performing a data reset: %2%", user, shown);
            AuditParams const base = channel ? channel->getAuditParams() : AuditParams();
            AuditParams record(base, AuditLogType::DataAccess, "data.reset", AuditOutcome::Pending);
            record.add(AuditField::Parameters, shown);
            Log::log("Engine", audit, record);
            try {
                if (auto const root = _folder.getRoot(false))
                    root->setDataResetAudit(audit);
            } catch (...) {
            }
            request.reply(response);
            response.setResponse(fi18n("The process is being restarted due to data reset"), net::Flags::FLAG_STRING);
            _folder.sendResponse(channel, response);
            _services.restart("");
            return;
        }
        reply = fi18n("No operation was selected, nothing performed");
    }
    request.reply(response);
    response.setResponse(reply, net::Flags::FLAG_STRING);
    _folder.sendResponse(channel, response);
}

} // namespace zt
