#pragma once

// "/sys/config/scheduler": the folder of scheduled tasks. In this least form it holds no tasks yet;
// `checkSchedule` is called on every statistics tick and has nothing due.

#include "ZtNetwork/FolderNode.h"

#include <memory>
#include <string>

namespace zt {

class WorkerThreadPool;

class SchedulerFolder : public FolderNode {
public:
    static constexpr char const* NAME = "scheduler";

    SchedulerFolder();

    // Runs the tasks that are due on the pool.
    void checkSchedule(std::shared_ptr<WorkerThreadPool> const& pool);
    // Deletes every scheduled task whose parameters carry this "service" value.
    void deleteTelemetryJobs(std::string const& service);
};

using SchedulerFolderPtr = std::shared_ptr<SchedulerFolder>;

} // namespace zt
