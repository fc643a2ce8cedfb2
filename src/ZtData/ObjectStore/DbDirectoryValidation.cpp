#include "ZtData/ObjectStore/DbDirectoryValidation.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace zt {

namespace {

// A path in double quotes, a double quote or ampersand inside it preceded by an ampersand.
std::string quotedPath(File const& path)
{
    std::string text = "\"";
    for (char const c : path.getPathnameString()) {
        if (c == '"' || c == '&')
            text += '&';
        text += c;
    }
    text += '"';
    return text;
}

std::string sizeText(std::uint64_t bytes)
{
    std::ostringstream out;
    out << ByteSize(bytes);
    return out.str();
}

} // namespace

DbDirectoryValidation::DbDirectoryValidation(bool allowEmpty) : _allowEmpty(allowEmpty) {}

DbDirectoryValidation::~DbDirectoryValidation() = default;

std::string_view DbDirectoryValidation::name() const { return "database-directory"; }

std::string DbDirectoryValidation::description() const
{
    return i18n("Directory=<Size><Unit - one of B,KB,MB,GB,TB,PB,EB>;Directory2=<Size><Unit>;...");
}

void DbDirectoryValidation::validate(std::string const& value) const { validateAndParse(value); }

DbStorageLocations DbDirectoryValidation::validateAndParse(std::string const& value) const
{
    if (!_allowEmpty && value.empty())
        ThrowException(ValidationError(i18n("Directory cannot be empty and must point to a valid path"), "Validation",
                                       114),
                       __PRETTY_FUNCTION__, __LINE__);
    return DbDirectory::parseLocations(value, "MB", tier::Hot);
}

void DbDirectoryValidation::validateSpacePerDirectory(std::string const& module, DbStorageLocations const& locations)
{
    std::vector<bool> exists;
    exists.reserve(locations.size());
    for (DbDirectory const& location : locations)
        exists.push_back(location.getDirectory().exists());

    for (std::size_t i = 0; i < locations.size(); ++i) {
        if (!exists[i])
            continue;
        File const& path = locations[i].getDirectory();
        std::uint64_t const capacity = path.getVolumeSize();
        std::string const volume = path.getDrive();
        for (std::size_t j = 0; j < locations.size(); ++j) {
            if (j == i || !exists[j])
                continue;
            File const& other = locations[j].getDirectory();
            if (other.getDrive() == volume)
                ThrowException(ValidationError("The database path " + quotedPath(path) +
                                                   " is on the same filesystem as " + quotedPath(other),
                                               module, 115),
                               __PRETTY_FUNCTION__, __LINE__);
        }
        Log::log(LogLevel::Debug, module,
                 "Directory " + quotedPath(path) + " is on volume " + volume + " which has capacity of " +
                     sizeText(capacity));
        if (locations[i].getMaxSizeBytes() > capacity)
            ThrowException(ValidationError("The database path " + quotedPath(path) + " is configured to hold " +
                                               sizeText(locations[i].getMaxSizeBytes()) + " but the capacity of " +
                                               volume + " is " + sizeText(capacity),
                                           module, 115),
                           __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace zt
