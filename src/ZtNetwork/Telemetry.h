#pragma once

// The telemetry report: one nested MessagePack map of the statistics of a subtree, folders as keys
// of nested maps, filtered by include and exclude path patterns.

#include "ZtNetwork/ServerNode.h"

#include "ZtStream/MsgPack.h"

#include <cstdint>
#include <set>
#include <string>

namespace zt {

class TelemetryFilter {
public:
    TelemetryFilter(std::set<std::string> include, std::set<std::string> exclude)
        : _include(std::move(include)), _exclude(std::move(exclude))
    {
    }

    // Whether the node is reported: no exclude pattern matches its path, and the include set is
    // empty, or a pattern matches the path of a leaf or could match a path below a folder.
    bool include(ServerNode const& node) const;

private:
    std::set<std::string> _include;
    std::set<std::string> _exclude;
};

// The report of the subtree under `node`; the level goes to every node's doTelemetry.
TelemetryMap getTelemetryReport(ServerNode const& node, std::uint32_t level, TelemetryFilter const& filter);

} // namespace zt
