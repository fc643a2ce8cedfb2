#include "ZtNetwork/Telemetry.h"

#include "ZtNetwork/FolderNode.h"

#include "ZtUtils/PatternMatch.h"

namespace zt {

bool TelemetryFilter::include(ServerNode const& node) const
{
    std::string const& path = node.getPath();
    for (auto const& pattern : _exclude)
        if (PatternMatch(pattern).isMatch(path))
            return false;
    if (_include.empty())
        return true;
    bool const folder = dynamic_cast<FolderNode const*>(&node) != nullptr;
    for (auto const& pattern : _include)
        if (folder ? isPartialMatch(pattern, path) : PatternMatch(pattern).isMatch(path))
            return true;
    return false;
}

TelemetryMap getTelemetryReport(ServerNode const& node, std::uint32_t level, TelemetryFilter const& filter)
{
    if (!filter.include(node))
        return {};
    auto [map, descend] = node.doTelemetry(level, filter);
    auto const* folder = dynamic_cast<FolderNode const*>(&node);
    if (!descend || !folder)
        return std::move(map);
    for (auto const& [name, child] : folder->getChildren()) {
        TelemetryMap report = getTelemetryReport(*child, level, filter);
        if (report.empty())
            continue;
        if (dynamic_cast<FolderNode const*>(child.get()))
            map.emplace(MsgPack(name), MsgPack(std::move(report)));
        else
            // An earlier entry keeps its key.
            map.insert(std::make_move_iterator(report.begin()), std::make_move_iterator(report.end()));
    }
    return std::move(map);
}

} // namespace zt
