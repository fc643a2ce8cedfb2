#pragma once

// "/sys/config/scheduler": the folder of scheduled tasks. In this least form it holds no tasks yet:
// adding one is refused, and `checkSchedule`, called on every statistics tick, has nothing due.

#include "ZtNetwork/FolderNode.h"

#include <memory>
#include <string>

namespace zt {

class WorkerThreadPool;
class StringParams;
class ChannelNode;

class SchedulerFolder : public FolderNode {
public:
    static constexpr char const* NAME = "scheduler";
    static constexpr char const* ADD_INTERVAL_MSG = "addInter";
    static constexpr char const* ADD_MILITARY_MSG = "addMil";

    SchedulerFolder();

    // Add an interval or a time-of-day task; `targetOnly` checks only that the target node exists.
    // Throw LogicError (Engine, 111) for a task that cannot be added.
    void addIntervalTask(StringParams const& params, bool targetOnly, std::shared_ptr<ChannelNode> const& channel);
    void addMilitaryTask(StringParams const& params, bool targetOnly, std::shared_ptr<ChannelNode> const& channel);
    // Runs the tasks that are due on the pool.
    void checkSchedule(std::shared_ptr<WorkerThreadPool> const& pool);
    // Deletes every scheduled task whose parameters carry this "service" value.
    void deleteTelemetryJobs(std::string const& service);
};

using SchedulerFolderPtr = std::shared_ptr<SchedulerFolder>;

} // namespace zt
