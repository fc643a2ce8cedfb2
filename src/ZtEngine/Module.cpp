#include "ZtEngine/Module.h"

#include "ZtNetwork/ServerManager.h"

#include <sstream>

#ifndef ZT_BUILD_REVISION
#define ZT_BUILD_REVISION "000000000"
#endif

namespace zt {

namespace {

// The compiler's date ("Dec  7 2026") with single blanks.
std::string moduleBuildDate()
{
    std::istringstream in(__DATE__);
    std::string month, day, year;
    in >> month >> day >> year;
    return month + " " + day + " " + year;
}

} // namespace

void Module::addRestServices(std::shared_ptr<rest::RestServer>) {}

std::string Module::getVersion(bool full, bool withSuffix) const
{
    std::string version = ServerManager::SOFTWARE_VERSION;
    if (full)
        version += "-" + getRelease();
    if (withSuffix)
        version += getTargetSuffix();
    return version;
}

std::string Module::getTargetSuffix() const
{
    return std::string();
}

std::string Module::getRevision() const
{
    return ZT_BUILD_REVISION;
}

std::string Module::getRelease() const
{
    return std::string("0.1.") + getRevision();
}

std::string Module::getBuildDate() const
{
    return moduleBuildDate();
}

} // namespace zt
