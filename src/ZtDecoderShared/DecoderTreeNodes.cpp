#include "ZtDecoderShared/DecoderTreeNodes.h"

#include "ZtCore/FileLocations.h"
#include "ZtStream/File.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <vector>

namespace zt {

DefaultPath::DefaultPath(std::string const& service, std::string const& relative)
{
    boost::filesystem::path path = FileLocations::getDataPath(service).getPathname();
    std::vector<std::string> parts;
    boost::split(parts, relative, boost::is_any_of("/\\"), boost::token_compress_on);
    for (std::string const& part : parts)
        if (!part.empty())
            path /= part;
    _path = path.string();
}

namespace DecoderNodes {

namespace {

constexpr char const* EVERYONE = "everyone";
constexpr char const* DECODER_MANAGE = "decoder.manage";

StatNode::Strings decoderStatRecord(char const* name, char const* display, char const* description,
                                    StatNode::StatFormat format, char const* initial = "0")
{
    return StatNode::Strings(name, display, description, initial, EVERYONE, DECODER_MANAGE, format);
}

ConfigNode::Strings decoderConfigRecord(char const* name, char const* display, char const* description,
                                        char const* value, StatNode::StatFormat format, std::uint64_t typeBits,
                                        bool restart)
{
    return ConfigNode::Strings(name, display, description, value, EVERYONE, DECODER_MANAGE, format, typeBits,
                               restart);
}

} // namespace

char const* const ROLE_DECODER = DECODER_MANAGE;
char const* const defaultLogDecoderRemoteExportRawPath = "nfs:///var/netstore/export/logs";
char const* const defaultSessionRemoteExportPath = "nfs:///var/netstore/export/sessions";

std::string defaultDecoderExportPacketPath()
{
    return DefaultPath("decoder", "export/packet");
}
std::string defaultDecoderExportSessionPath()
{
    return DefaultPath("decoder", "export/session");
}
std::string defaultLogDecoderExportPacketPath()
{
    return DefaultPath("logdecoder", "export/packet");
}
std::string defaultLogDecoderExportSessionPath()
{
    return DefaultPath("logdecoder", "export/session");
}

StatNode::Strings const statCorrelationsCreated =
    decoderStatRecord("correlation.results.created", "Correlation Results Created",
                      "Number of correlation session created.", StatNode::FORMAT_BASE10);
StatNode::Strings const statCorrelationsDropped =
    decoderStatRecord("correlation.results.dropped", "Correlation Results Dropped",
         "Number of correlation session dropped due to insufficient system resources.", StatNode::FORMAT_BASE10);
StatNode::Strings const statExportSessionCachedFiles =
    decoderStatRecord("export.session.cache.files", "Session Export Cache Files",
         "Number of session export cache files that are waiting export", StatNode::FORMAT_BASE10);
StatNode::Strings const statExportPacketCachedFiles =
    decoderStatRecord("export.packet.cache.files", "Packet Export Cache Files",
         "Number of packet export cache files that are waiting export", StatNode::FORMAT_BASE10);
StatNode::Strings const statExportSessionRemoteStatus =
    decoderStatRecord("export.session.remote.status", "Session Export Remote Status",
         "Status of session export remote storage location", StatNode::FORMAT_STRING, "");
StatNode::Strings const statExportPacketRemoteStatus =
    decoderStatRecord("export.packet.remote.status", "Packet Export Remote Status",
         "Status of packet export remote storage location", StatNode::FORMAT_STRING, "");
StatNode::Strings const statExportSessionPercentUsage =
    decoderStatRecord("export.session.percent.usage", "Session Export Cache Percent Usage",
         "Percent of session export cache storage used", StatNode::FORMAT_PERCENT);
StatNode::Strings const statExportPacketPercentUsage =
    decoderStatRecord("export.packet.percent.usage", "Packet Export Cache Percent Usage",
         "Percent of packet export cache storage used", StatNode::FORMAT_PERCENT);
StatNode::Strings const statAssemPacketsAfterTcpClose =
    decoderStatRecord("assembler.tcp.packets.after.close", "Packets Arriving After TCP Close",
         "A count of all packets that arrived for sessions that are considered 'closed' based on TCP flags",
         StatNode::FORMAT_BASE10);
StatNode::Strings const statAssemTcpSessionsClosed =
    decoderStatRecord("assembler.tcp.sessions.closed", "TCP Sessions Closed",
         "A count of all tcp sessions 'closed' based on TCP flags. These sessions are parsed but remain in assembler "
         "up to standard timeouts. Additional packets will be added to the session and increment the stat "
         "'assembler.packets.after.tcp.close'.",
         StatNode::FORMAT_BASE10);
StatNode::Strings const statLogsForwardCount = decoderStatRecord("logs.forward.count", "Forwarded Logs Count",
                                                    "A count of logs successfully forwarded.", StatNode::FORMAT_BASE10);
StatNode::Strings const statLogsForwardDropped =
    decoderStatRecord("logs.forward.dropped", "Forwarded Logs Dropped",
         "A count of logs that were flagged to be forwarded but could not be sent to the forwarding destinatiopn for "
         "any reason.",
         StatNode::FORMAT_BASE10);
StatNode::Strings const statProtobufBytes = decoderStatRecord("capture.protobuf.bytes", "Capture Protobuf Bytes",
                                                 "Size of all protobuf encoded events received in bytes.",
                                                 StatNode::FORMAT_SIZE);
StatNode::Strings const statMetaWriteBytes =
    decoderStatRecord("meta.write.bytes", "Meta Write Bytes",
         "Amount of meta bytes written to disk (after ALL filtering is applied) since capture was started.",
         StatNode::FORMAT_SIZE);
StatNode::Strings const statPacketWriteBytes =
    decoderStatRecord("packet.write.bytes", "Packet Write Bytes",
         "Amount of packet bytes written to disk (after ALL filtering is applied; truncated packets are only counted "
         "if payload bytes exist) since capture was started.",
         StatNode::FORMAT_SIZE);
StatNode::Strings const statsStreamAlertsPending =
    decoderStatRecord("stream.alerts.pending", "Alerted Sessions Pending", "The number of session with pending alerts.",
                      StatNode::FORMAT_SIZE);
StatNode::Strings const statsStreamAlertsDrops =
    decoderStatRecord("stream.alerts.dropped", "Alerted Sessions Dropped",
                      "The number of alerted session dropped since capture was started.", StatNode::FORMAT_SIZE);
StatNode::Strings const statsStreamAlertsSent =
    decoderStatRecord("stream.alerts.sent", "Alert Notifications Sent",
         "Number of alerts sent from alerted sessions since capture was started.", StatNode::FORMAT_SIZE);

ConfigNode::Strings const configAssemblerTcpClose =
    decoderConfigRecord("assembler.tcp.close", "Parse on TCP Close",
           "Parse tcp sessions when fin/rst flags indicate the session is complete.  The session is not removed from "
           "assembler.  Change takes effect immediately.",
           "false", StatNode::FORMAT_BOOLEAN, ServerNode::TYPE_EXTERNAL, false);
ConfigNode::Strings const configParseBlowOffValve =
    decoderConfigRecord("assembler.parse.valve", "Parse Blowoff Valve",
           "Temporarily reduce session parsing fidelity when parsing becomes a bottleneck. Change takes effect "
           "immediately.",
           "false", StatNode::FORMAT_BOOLEAN, ServerNode::TYPE_EXTERNAL, false);
ConfigNode::Strings const configExportSessionRemotePath =
    decoderConfigRecord("export.session.remote.path", "Session Remote Export Path",
           "The remote protocol (nfs://) and location to export data. Change takes effect on service restart.",
           defaultSessionRemoteExportPath, StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configExportPacketRemotePath =
    decoderConfigRecord("export.packet.remote.path", "Packet Remote Export Path",
           "The remote protocol (nfs://) and location to export data. Change takes effect on service restart.", "",
           StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configExportPacketEnabled =
    decoderConfigRecord("export.packet.enabled", "Packet Remote Export",
           "If enabled allows export of packet data. Change takes effect on service restart.", "no",
           StatNode::FORMAT_BOOLEAN, 0, true);
ConfigNode::Strings const configExportSessionMaxItems =
    decoderConfigRecord("export.session.max", "Maximum Sessions Per File",
           "The maximum sessions per exported file. For export file types that cache this determines cached memory "
           "sizes. Zero is no limit. Change takes effect immediately.",
           "0", StatNode::FORMAT_BASE10, 0, false);
ConfigNode::Strings const configExportPacketMaxItems =
    decoderConfigRecord("export.packet.max", "Maximum Packets Per File",
           "The maximum packets per exported file. For export file types that cache this determines cached memory "
           "sizes. Zero is no limit. Change takes effect immediately.",
           "0", StatNode::FORMAT_BASE10, 0, false);
ConfigNode::Strings const configExportSessionMaxBytes =
    decoderConfigRecord("export.session.size.max", "Session Maximum Bytes Per File",
           "The session maximum bytes per exported file. For export file types that cache this determines cached "
           "memory sizes. Zero is no limit. Change takes effect immediately.",
           "512 MB", StatNode::FORMAT_SIZE, 0, false);
ConfigNode::Strings const configExportPacketMaxBytes =
    decoderConfigRecord("export.packet.size.max", "Packet Maximum Bytes Per File",
           "The packet maximum bytes per exported file. For export file types that cache this determines cached "
           "memory sizes. Zero is no limit. Change takes effect immediately.",
           "1 GB", StatNode::FORMAT_SIZE, 0, false);
ConfigNode::Strings const configExportMaxUsage =
    decoderConfigRecord("export.usage.max", "Maximum Percent Cache Usage",
           "The maximum percentage of cache space used before stopping aggregation. Zero is no limit. Change takes "
           "effect immediately.",
           "90", StatNode::FORMAT_PERCENT, 0, false);
ConfigNode::Strings const configExportCacheExpire =
    decoderConfigRecord("export.cache.expire", "Seconds Before Cache Expiring",
           "The number of seconds before export cache files are expired and flushed. Change takes effect "
           "immediately.",
           "60", StatNode::FORMAT_BASE10, 0, false);
ConfigNode::Strings const configExportSessionLocalPath =
    decoderConfigRecord("export.session.local.path", "Session Local Export Path",
           "The local location to cache session exported data. Optional assigned max size (=#unit), units are: t for "
           "TB; g for GB, m for MB. Change takes effect on service restart.",
           "", StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configExportPacketLocalPath =
    decoderConfigRecord("export.packet.local.path", "Packet Local Export Path",
           "The local location to cache packet exported data. Optional assigned max size (=#unit), units are: t for "
           "TB; g for GB, m for MB. Change takes effect on service restart.",
           "", StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configExportSessionMetaFields =
    decoderConfigRecord("export.session.meta.fields", "Session Meta Fields Exported",
           "Determines which meta fields are exported. Comma list of fields. Star means all fields. Star plus field "
           "list means all fields BUT listed fields. Just field list says just include those fields. Change takes "
           "effect immediately.",
           "*", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configLogStatsEnabled =
    decoderConfigRecord("logs.stats.enabled", "Log Stats Enabled",
           "Enables and disables the collection of log event device, source and forwarder statistics. Change takes "
           "effect immediately.",
           "true", StatNode::FORMAT_BOOLEAN, 0, false);
ConfigNode::Strings const configLogStatsPruneInterval =
    decoderConfigRecord("logs.stats.prune.interval", "Log Stats Prune Interval",
           "Interval for pruning of log event statistics (in minutes). Zero disables pruning. Change takes effect "
           "immediately.",
           "43200", StatNode::FORMAT_BASE10, 0, false);
ConfigNode::Strings const configLogForwardingEnabled =
    decoderConfigRecord("logs.forwarding.enabled", "Log Forwarding Enabled",
           "Enable/disable the forwarding of log events. Change takes effect immediately.", "false",
           StatNode::FORMAT_BOOLEAN, 0, false);
ConfigNode::Strings const configLogForwardingDestination =
    decoderConfigRecord("logs.forwarding.destination", "Log Forwarding Destination",
           "Destination to forward select logs. Named parameter lists, "
           "'<name>=tcp|tls|udp,<hostname>,<port>[,retainsource|rfc3164]'. To utilize 'retainsource' the destination "
           "must be a Log Decoder. If this Log Decoder is accepting RFC-5424, the destination Log Decoder must also "
           "support RFC-5424. Minimum Log Decoder version for RFC-5424 support is 11.4. Change takes effect "
           "immediately.",
           "", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configAggregateBufferSize =
    decoderConfigRecord("aggregate.buffer.size", "Aggregate Buffer Size",
           "Serialization buffer size in MB for non-SSL aggregation. Change takes effect after aggregation restart.",
           "1 MB", StatNode::FORMAT_SIZE, 0, false);

} // namespace DecoderNodes
} // namespace zt
