#include "ZtNetwork/SchedulerFolder.h"

#include "ZtNetwork/SysFolder.h"

#include "ZtCore/ZtI18n.h"

namespace zt {

SchedulerFolder::SchedulerFolder() : FolderNode(NAME)
{
    getUsage().setDescription(fi18n("Folder for scheduled tasks"));
}

void SchedulerFolder::checkSchedule(std::shared_ptr<WorkerThreadPool> const&)
{
    // No scheduled tasks exist yet, so none is ever due.
}

void SchedulerFolder::deleteTelemetryJobs(std::string const&)
{
}

} // namespace zt
