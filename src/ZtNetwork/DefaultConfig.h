#pragma once

// The defaults file shipped beside the service configuration file ("<config>.defaults"): the
// configuration values, scheduled tasks and database directory sizes a freshly installed service
// starts with. Parsed into memory; a first start applies all of it, a reconfiguration takes single
// entries.

#include "ZtCore/StringParams.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtStream/File.h"

#include <string>
#include <utility>
#include <vector>

namespace zt {

class DefaultConfig {
public:
    enum ScheduleType : std::uint32_t { Interval = 0, Military = 1 };

    struct SchedulerTask {
        SchedulerTask(StringParams&& taskParams, ScheduleType taskType) : params(std::move(taskParams)), type(taskType)
        {
        }
        StringParams params;
        ScheduleType type;
    };

    using Override = std::pair<std::string, std::string>;

    static File getDefaultsPath(std::string const& configFilename);
    // An empty object when the file is missing or unreadable; a bad line is logged and skipped.
    static DefaultConfig parse(File const& file);
    // The same reading over text already in memory; `file` only names it in messages.
    static DefaultConfig parseText(std::string const& text, File const& file);

    // Sets the size limit of each directory of `directories` that the override of path/name names.
    void applySizeOverrides(std::string const& path, char const* name, std::vector<DbDirectory>& directories) const;
    // Sets the parameter `name` to the override of path/name, when the file has one.
    void applyConfigOverride(std::string const& path, char const* name, StringParams& params) const;

    std::vector<Override> const& getOverrides() const { return _overrides; }
    std::vector<SchedulerTask> const& getSchedulerTasks() const { return _schedulerTasks; }
    File const& getFile() const { return _file; }

private:
    void parseLine(std::string line);

    std::vector<Override> _overrides;
    std::vector<SchedulerTask> _schedulerTasks;
    File _file;
};

} // namespace zt
