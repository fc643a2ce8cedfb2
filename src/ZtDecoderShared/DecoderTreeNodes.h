#pragma once

// Node definitions that several parts of the "/decoder" node share (the code that creates the nodes,
// the statistics update that finds them by name, the handlers that read their values), and the
// default export directories below a service's data directory.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/StatNode.h"

#include <string>

namespace zt {

/// A directory below a service's data directory: "<root>/var/kestrovane/<service>/<relative>", the
/// relative path split at slashes and back slashes.
class DefaultPath {
public:
    DefaultPath(std::string const& service, std::string const& relative);

    operator std::string const&() const& { return _path; }
    operator std::string() && { return std::move(_path); }
    std::string const& str() const { return _path; }

private:
    std::string _path;
};

namespace DecoderNodes {

extern char const* const ROLE_DECODER;

// The default export directories, computed from the root in force when called (the tree is built
// once per process, so a service sees one value).
std::string defaultDecoderExportPacketPath();
std::string defaultDecoderExportSessionPath();
std::string defaultLogDecoderExportPacketPath();
std::string defaultLogDecoderExportSessionPath();
/// The default network export location for logs: "nfs://" and an absolute path ending in "logs".
extern char const* const defaultLogDecoderRemoteExportRawPath;
/// The default network export location for sessions.
extern char const* const defaultSessionRemoteExportPath;

extern StatNode::Strings const statCorrelationsCreated;
extern StatNode::Strings const statCorrelationsDropped;
extern StatNode::Strings const statExportSessionCachedFiles;
extern StatNode::Strings const statExportPacketCachedFiles;
extern StatNode::Strings const statExportSessionRemoteStatus;
extern StatNode::Strings const statExportPacketRemoteStatus;
extern StatNode::Strings const statExportSessionPercentUsage;
extern StatNode::Strings const statExportPacketPercentUsage;
extern StatNode::Strings const statAssemPacketsAfterTcpClose;
extern StatNode::Strings const statAssemTcpSessionsClosed;
extern StatNode::Strings const statLogsForwardCount;
extern StatNode::Strings const statLogsForwardDropped;
extern StatNode::Strings const statProtobufBytes;
extern StatNode::Strings const statMetaWriteBytes;
extern StatNode::Strings const statPacketWriteBytes;
extern StatNode::Strings const statsStreamAlertsPending;
extern StatNode::Strings const statsStreamAlertsDrops;
extern StatNode::Strings const statsStreamAlertsSent;

extern ConfigNode::Strings const configAssemblerTcpClose;
extern ConfigNode::Strings const configParseBlowOffValve;
extern ConfigNode::Strings const configExportSessionRemotePath;
extern ConfigNode::Strings const configExportPacketRemotePath;
extern ConfigNode::Strings const configExportPacketEnabled;
extern ConfigNode::Strings const configExportSessionMaxItems;
extern ConfigNode::Strings const configExportPacketMaxItems;
extern ConfigNode::Strings const configExportSessionMaxBytes;
extern ConfigNode::Strings const configExportPacketMaxBytes;
extern ConfigNode::Strings const configExportMaxUsage;
extern ConfigNode::Strings const configExportCacheExpire;
extern ConfigNode::Strings const configExportSessionLocalPath;
extern ConfigNode::Strings const configExportPacketLocalPath;
extern ConfigNode::Strings const configExportSessionMetaFields;
extern ConfigNode::Strings const configLogStatsEnabled;
extern ConfigNode::Strings const configLogStatsPruneInterval;
extern ConfigNode::Strings const configLogForwardingEnabled;
extern ConfigNode::Strings const configLogForwardingDestination;
extern ConfigNode::Strings const configAggregateBufferSize;

} // namespace DecoderNodes
} // namespace zt
