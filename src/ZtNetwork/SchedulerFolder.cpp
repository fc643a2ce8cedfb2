#include "ZtNetwork/SchedulerFolder.h"

#include "ZtNetwork/SysFolder.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

SchedulerFolder::SchedulerFolder() : FolderNode(NAME)
{
    getUsage().setDescription(fi18n("Folder for scheduled tasks"));
}

namespace {

[[noreturn]] void schedulerRefuseTask(StringParams const& params)
{
    ThrowException(LogicError(fi18n("Scheduled tasks are not available on this service yet: %1%", params.encode()),
                              "Engine", 111),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

void SchedulerFolder::addIntervalTask(StringParams const& params, bool, std::shared_ptr<ChannelNode> const&)
{
    schedulerRefuseTask(params);
}

void SchedulerFolder::addMilitaryTask(StringParams const& params, bool, std::shared_ptr<ChannelNode> const&)
{
    schedulerRefuseTask(params);
}

void SchedulerFolder::checkSchedule(std::shared_ptr<WorkerThreadPool> const&)
{
    // No scheduled tasks exist yet, so none is ever due.
}

void SchedulerFolder::deleteTelemetryJobs(std::string const&)
{
}

} // namespace zt
