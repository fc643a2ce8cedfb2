#include "ZtData/ObjectStore/DbDirectory.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <set>

namespace zt {

namespace tier {

std::string toString(TieredStorage tier)
{
    switch (tier) {
    case Hot:
        return "Hot";
    case Warm:
        return "Warm";
    case Cold:
        return "Cold";
    case Any:
        return "Any";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& out, TieredStorage tier) { return out << toString(tier); }

} // namespace tier

DbDirectory::DbDirectory(std::string const& entry) { parse(entry, "MB", tier::Hot); }

void DbDirectory::parse(std::string const& entry, std::string const& defaultUnit, tier::TieredStorage tier)
{
    if (entry.empty())
        ThrowException(LogicError(i18n("Unable to parse an empty directory"), "Database", 111), __PRETTY_FUNCTION__,
                       __LINE__);
    _tier = tier;
    _createDirectories = true;
    _maxSize = 0;
    std::string path = entry;
    auto const eq = entry.find('=');
    if (eq != std::string::npos) {
        path = entry.substr(0, eq);
        std::string sizeText = entry.substr(eq + 1);
        if (!sizeText.empty() && sizeText[0] == '=') {
            _createDirectories = false;
            sizeText.erase(0, 1);
        }
        _maxSize = ByteSize(sizeText, defaultUnit);
    }
    if (!path.empty() && (std::isspace(static_cast<unsigned char>(path.front())) ||
                          std::isspace(static_cast<unsigned char>(path.back()))))
        ThrowException(LogicError(fi18n("The directory '%1%' contains leading and/or trailing whitespace and is not valid",
                                        path),
                                  "Database", 126),
                       __PRETTY_FUNCTION__, __LINE__);
    _directory = File(path);
}

std::string DbDirectory::generate() const
{
    std::string text = _directory.getPathnameString();
    if (_maxSize != 0 || !_createDirectories) {
        text += "=";
        if (!_createDirectories)
            text += "=";
        text += ByteSize(_maxSize).toString(2, true);
    }
    return text;
}

File DbDirectory::getDirectoryExists() const
{
    File path = _directory;
    for (int steps = 0; !path.exists() && steps < 256; ++steps) {
        File parent = path.getParentDirectory();
        if (parent.isEmpty())
            break;
        path = parent;
    }
    return path;
}

DbStorageLocations DbDirectory::parseLocations(std::string const& setting, std::string const& defaultUnit,
                                               tier::TieredStorage tier)
{
    DbStorageLocations locations;
    parseLocations(setting, locations, defaultUnit, tier);
    return locations;
}

void DbDirectory::parseLocations(std::string const& setting, DbStorageLocations& locations,
                                 std::string const& defaultUnit, tier::TieredStorage tier)
{
    std::set<std::string> seen;
    std::size_t begin = 0;
    while (begin <= setting.size() && !setting.empty()) {
        auto end = setting.find(';', begin);
        if (end == std::string::npos)
            end = setting.size();
        std::string const item = setting.substr(begin, end - begin);
        begin = end + 1;
        if (!item.empty()) {
            DbDirectory dir;
            dir.parse(item, defaultUnit, tier);
            std::string const path = dir.getDirectory().getPathnameString();
            if (!path.empty()) {
                if (!seen.insert(path).second)
                    ThrowException(LogicError(fi18n("Invalid directory configuration '%1%', it has already been declared "
                                                    "once",
                                                    path),
                                              "Database", 111),
                                   __PRETTY_FUNCTION__, __LINE__);
                locations.push_back(std::move(dir));
            }
        }
        if (end == setting.size())
            break;
    }
}

std::string DbDirectory::generateConfiguration(DbStorageLocations const& locations)
{
    std::string text;
    for (auto const& dir : locations) {
        if (!text.empty() || &dir != &locations.front())
            text += ";";
        text += dir.generate();
    }
    return text;
}

std::string DbDirectory::parseColdStorage(std::string const& pattern, boost::posix_time::ptime const& time)
{
    auto const date = time.date();
    long const hour = time.time_of_day().hours();
    auto fail = [](std::string const& spec) {
        ThrowException(ValidationError(fi18n("Unsupported format specifier %1%", spec), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    };
    std::string out;
    std::string spec;
    for (char const c : pattern) {
        if (spec.empty()) {
            if (c == '%')
                spec = "%";
            else
                out += c;
            continue;
        }
        spec += c;
        if (spec == "%%") {
            out += '%';
        } else if (spec == "%y") {
            out += (boost::format("%04d") % int(date.year())).str();
        } else if (spec == "%m") {
            out += (boost::format("%02d") % int(date.month())).str();
        } else if (spec == "%d") {
            out += (boost::format("%02d") % int(date.day())).str();
        } else if (spec == "%h") {
            out += (boost::format("%02d") % hour).str();
        } else if ((spec.size() == 3 || spec.size() == 4) && spec.back() == 'r') {
            unsigned long divisor = 0;
            for (std::size_t i = 1; i + 1 < spec.size() && std::isdigit(static_cast<unsigned char>(spec[i])); ++i)
                divisor = divisor * 10 + static_cast<unsigned long>(spec[i] - '0');
            if (divisor == 0)
                divisor = 1;
            out += (boost::format("%02d") % (static_cast<unsigned long>(hour) / divisor)).str();
        } else if (spec.size() > 3) {
            fail(spec);
        } else {
            continue;
        }
        spec.clear();
    }
    if (!spec.empty())
        fail(spec);
    return out;
}

void DbDirectory::calcSize(DbStorageLocations& locations, std::uint64_t& minFreeSpace, std::uint32_t percent,
                           std::uint64_t reserve)
{
    minFreeSpace = 2199023255552ULL;
    std::uint64_t const reserveMB = reserve >> 20;
    for (auto& location : locations) {
        File path = location.getDirectory();
        for (int steps = 0; !path.exists() && steps < 100; ++steps) {
            File parent = path.getParentDirectory();
            if (parent.isEmpty())
                break;
            path = parent;
        }
        if (!path.exists())
            continue;
        std::uint64_t const capacity = path.getVolumeSize();
        std::uint64_t const megabytes = capacity >> 20;
        std::uint64_t size = std::uint64_t(percent) * megabytes / 100;
        if (size <= megabytes && reserveMB < megabytes && reserveMB < megabytes - size)
            size = megabytes - reserveMB;
        location.setMaxSizeMB(size);
        minFreeSpace = std::max<std::uint64_t>(std::min(minFreeSpace, capacity / 115), 134217728ULL);
    }
}

} // namespace zt
