#pragma once

// The base of every folder whose statistics are refreshed on each statistics tick: on joining the
// tree it creates its "stats" child folder and subscribes to the server manager's stat-update
// signal; each update is timed and a slow one is logged.

#include "ZtNetwork/FolderNode.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <string>

namespace zt {

class StatsFolder : public FolderNode {
public:
    static constexpr char const* STATS = "stats";

    explicit StatsFolder(std::string name);
    ~StatsFolder() override;

    FolderNodePtr getStatsFolder() const;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;

    void connectStatUpdateSlot(ServerManager& manager);
    // One update of this folder on the statistics thread.
    void invokeUpdateStats(ServerManagerPtr const& manager, std::uint32_t tick, boost::posix_time::ptime const& now);

protected:
    // Refreshes the folder's statistics. `tick` (milliseconds, monotonic) and `now` (UTC, whole
    // seconds) are read once per tick, so every folder sees the same values.
    virtual void updateStats(ServerManagerPtr const& manager, std::uint32_t tick,
                             boost::posix_time::ptime const& now) = 0;

private:
    boost::signals2::connection _statUpdate;
};

} // namespace zt
