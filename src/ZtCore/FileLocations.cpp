#include "ZtCore/FileLocations.h"

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"

#include <cstdlib>

namespace zt {

namespace {

File root()
{
    char const* value = std::getenv("ZT_ROOT");
    return value && *value ? File(value) : File();
}

File below(File base, std::string const& relative)
{
    base /= File(relative);
    return base;
}

File withSub(File base, std::string const& sub)
{
    return sub.empty() ? base : below(std::move(base), sub);
}

File createdIfAsked(File directory, bool create)
{
    if (create && !directory.exists())
        directory.createDirectories();
    return directory;
}

} // namespace

File FileLocations::getDataPath(std::string const& sub)
{
    return withSub(below(root(), "/var/kestrovane"), sub);
}

File FileLocations::getRecoveryPath(std::string const& sub)
{
    return getDataPath(sub);
}

File FileLocations::getLogPath(std::string const& sub)
{
    return withSub(below(root(), "/var/log/kestrovane"), sub);
}

File FileLocations::getSharedConfigurationPath(bool create)
{
    return createdIfAsked(below(root(), "/etc/kestrovane/vg"), create);
}

File FileLocations::getUserConfigurationPath(bool create)
{
    return createdIfAsked(below(File(getHomeDirectory()), ".kestrovane/vg"), create);
}

File FileLocations::findConfigurationPathname(std::string const& name, FileLocationType defaultLocation)
{
    std::string directory, program;
    getApplicationDir(directory, program);
    File const candidates[] = {
        below(getUserConfigurationPath(false), name),
        below(getSharedConfigurationPath(false), name),
        below(File(directory), name),
    };
    for (File const& candidate : candidates)
        if (candidate.exists())
            return candidate;
    int const choice = static_cast<int>(defaultLocation);
    if (choice < User || choice > Application)
        ThrowException(LogicError("Invalid option for defaultLocation", "", 0), __PRETTY_FUNCTION__, __LINE__);
    return candidates[choice];
}

namespace utils {

MtabWrapper::MtabWrapper(std::nothrow_t) : _buffer(), _entry(), _table("/etc/mtab", "re", noThrow) {}

struct mntent* MtabWrapper::get()
{
    if (!_table.get())
        return nullptr;
    return getmntent_r(_table.get(), &_entry, _buffer, sizeof _buffer);
}

} // namespace utils
} // namespace zt
