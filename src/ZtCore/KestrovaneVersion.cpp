#include "ZtCore/KestrovaneVersion.h"

#include "ZtCore/Splitter.h"

#include <cstdlib>
#include <utility>

namespace zt {

KestrovaneVersion::KestrovaneVersion(std::string version, std::string release)
    : _version(std::move(version)), _release(std::move(release))
{
}

bool KestrovaneVersion::validateAndOrRepair()
{
    if (_version.empty())
        return true;
    Splitter const split(_version, '.');
    std::size_t const fields = split.size();
    bool valid = true;
    bool anyNonZero = false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= fields) {
            _version += ".0";
            continue;
        }
        std::string const component = split[i];
        if (component == "0")
            continue;
        if (std::atoi(component.c_str()) == 0)
            valid = false;
        else
            anyNonZero = true;
    }
    return valid && anyNonZero;
}

int KestrovaneVersion::getComponent(int i) const
{
    // Versions come from stored files: a missing component is an answer (-1), not a broken invariant.
    if (i >= 0 && i <= 3) {
        if (_version.empty())
            return -1;
        Splitter const split(_version, '.');
        if (static_cast<std::size_t>(i) >= split.size())
            return -1;
        return std::atoi(split[static_cast<std::size_t>(i)].c_str());
    }
    if (i >= 4 && i <= 6) {
        if (_release.empty())
            return -1;
        Splitter const split(_release, '.');
        if (split.size() != 3)
            return -1;
        return std::atoi(split[static_cast<std::size_t>(i - 4)].c_str());
    }
    return -1;
}

bool KestrovaneVersion::isEarlierMajorMinor(int major, int minor) const
{
    if (_version.empty())
        return false;
    return std::pair(getComponent(0), getComponent(1)) < std::pair(major, minor);
}

bool KestrovaneVersion::isFutureMajorMinor(int major, int minor) const
{
    if (_version.empty())
        return false;
    return std::pair(getComponent(0), getComponent(1)) > std::pair(major, minor);
}

bool KestrovaneVersion::isEqualMajorMinor(int major, int minor) const
{
    if (_version.empty())
        return true;
    return getComponent(0) == major && getComponent(1) == minor;
}

int KestrovaneVersion::compare(KestrovaneVersion const& other) const
{
    for (int i = 0; i < 4; ++i) {
        int const mine = getComponent(i);
        int const theirs = other.getComponent(i);
        if (mine != theirs)
            return mine < theirs ? -1 : 1;
    }
    return 0;
}

bool KestrovaneVersion::isEarlier(KestrovaneVersion const& other) const
{
    if (_version.empty() || other._version.empty())
        return false;
    return compare(other) < 0;
}

bool KestrovaneVersion::isFuture(KestrovaneVersion const& other) const
{
    if (_version.empty() || other._version.empty())
        return false;
    return compare(other) > 0;
}

} // namespace zt
