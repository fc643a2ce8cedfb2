// The statistics of "/sys/stats" and the values known when the folder joins the tree.

#include "ZtNetwork/SysFolder.h"

#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SysHostInfo.h"

#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace zt {

void SysFolder::addStats(FolderNodePtr const& stats)
{
    struct Row {
        char const* name;
        char const* display;
        char const* value;
        bool managed; // write roles "sys.manage", else none
        int format;   // -1: not set
        char const* help;
    };
    constexpr int none = -1;
    Row const rows[] = {
        {"cpu", "CPU", "0", true, StatNode::FORMAT_PERCENT, "Current CPU utilization"},
        {"cpu.process", "Process CPU", "0", true, StatNode::FORMAT_PERCENT, "Process CPU usage"},
        {"memory.process", "Process Memory", "0", true, StatNode::FORMAT_SIZE, "Memory used by this process (bytes)"},
        {"memory.system", "System Memory", "0", true, StatNode::FORMAT_SIZE, "Memory used by the system (bytes)"},
        {"memory.total", "Total Memory", "0", false, StatNode::FORMAT_SIZE,
         "Total memory installed in this device (bytes)"},
        {"memory.process.max", "Max Process Memory", "0", true, StatNode::FORMAT_SIZE,
         "The maximum memory used by this process (bytes)"},
        {"running.since", "Running Since", "", false, StatNode::FORMAT_DATETIME,
         "The time (UTC) when this service was started"},
        {"current.time", "Current Time", "", false, StatNode::FORMAT_DATETIME,
         "The current time (UTC) as set by the operating system"},
        {"uptime", "Uptime", "", false, none, "The amount of time this service has been running"},
        {"version", "Version", "", false, none, "The software version of this service"},
        {"system.info", "System Info", "", false, none, "Information about the operating system"},
        {"release", "Release", "", false, none, "The software release field of this service"},
        {"build.date", "Build Date", "", false, none, "The date that this version of the software was built"},
        {STAT_HOSTNAME, "Hostname", "", false, none, "The hostname of this device"},
        {"host.uuid", "Host UUID", "", false, none, "The host UUID of this device"},
        {"service.name", "Service Name", "", false, none,
         "The hostname or user supplied service name used for aggregation"},
        {STAT_CONFIG_FILENAME, "Configuration Filename", "", false, none,
         "The configuration filename used by this service"},
        {STAT_MODULE, "Module", "", false, none, "The name of this service"},
        {STAT_SERVICE_STATUS, "Service Status", "Initializing", true, none,
         "The current status of the service, 'ready' means fully initialized and will accept all valid commands"},
        {STAT_UUID, "UUID", "Universally Unique Identifier", true, none,
         "The unique service identifier, does not change between restarts"},
    };
    for (Row const& row : rows) {
        StatNodePtr const stat = stats->addChildStat(row.name, fi18n(row.display), row.value, ROLE_EVERYONE,
                                                     row.managed ? ROLE_SYS : ROLE_NONE);
        stat->getUsage().setDescription(fi18n(row.help));
        if (std::string_view(row.name) == "cpu") {
            StringParams extra;
            extra.add("stat.yellow", "90%");
            extra.add("stat.red", "95%");
            stat->getUsage().addExtraHelp(extra);
        }
        if (row.format != none)
            stat->setStatFormat(static_cast<StatNode::StatFormat>(row.format));
    }

    auto set = [&](char const* name, std::string const& value) {
        stats->getChild<StatNode>(name, true)->setValue(value, StringParams(), nullptr);
    };
    set("version", _version);
    set("release", _release);
    set("build.date", _buildDate);
    std::string const host = GetHostName();
    set(STAT_HOSTNAME, host);
    set("service.name", host);
    std::string const hostUuid = getHostUuid();
    set("host.uuid", hostUuid);
    Log::log(LogLevel::Debug, "Engine", fi18n("Host UUID: '%1%'", hostUuid));
    set("running.since", ptimeToSimpleString(boost::posix_time::second_clock::universal_time()));
    set("current.time", stats->getChild<StatNode>("running.since", true)->getValue());
    set("system.info", getOsInfo());
}

} // namespace zt
