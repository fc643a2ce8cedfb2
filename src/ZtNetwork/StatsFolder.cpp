#include "ZtNetwork/StatsFolder.h"

#include "ZtNetwork/ServerManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/StopWatch.h"

#include <boost/core/demangle.hpp>

#include <typeinfo>

namespace zt {

StatsFolder::StatsFolder(std::string name) : FolderNode(std::move(name))
{
}

StatsFolder::~StatsFolder()
{
    _statUpdate.disconnect();
}

FolderNodePtr StatsFolder::getStatsFolder() const
{
    return getChildFolder(STATS, true);
}

void StatsFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    addChildFolder(STATS);
    connectStatUpdateSlot(*manager);
}

void StatsFolder::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    FolderNode::onBeforeTreeRemove(manager);
    _statUpdate.disconnect();
}

void StatsFolder::connectStatUpdateSlot(ServerManager& manager)
{
    // One subscription at a time, and the slot holds the folder for the length of a call: a folder
    // removed and released while the statistics thread is inside its update lives until it returns.
    _statUpdate.disconnect();
    std::weak_ptr<StatsFolder> const weak = std::static_pointer_cast<StatsFolder>(shared_from_this());
    _statUpdate = manager._statUpdate.connect(
        [weak](ServerManagerPtr const& root, std::uint32_t tick, boost::posix_time::ptime const& now) {
            if (std::shared_ptr<StatsFolder> const folder = weak.lock())
                folder->invokeUpdateStats(root, tick, now);
        });
}

void StatsFolder::invokeUpdateStats(ServerManagerPtr const& manager, std::uint32_t tick,
                                    boost::posix_time::ptime const& now)
{
    StopWatch watch;
    watch.start();
    try {
        updateStats(manager, tick, now);
    } catch (Exception const& error) {
        // One folder's failure must not cost the other folders and the snapshot their tick.
        Log::log(error);
    } catch (std::exception const& error) {
        Log::log("StatThread", error);
    }
    watch.stop();
    std::uint64_t const ms = watch.getTotalMs();
    if (ms > 99)
        Log::log(LogLevel::Debug, "StatThread",
                 fi18n("%1%::updateStats took %2% ms to finish", boost::core::demangle(typeid(*this).name()), ms));
}

} // namespace zt
