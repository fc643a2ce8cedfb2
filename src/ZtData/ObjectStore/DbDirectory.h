#pragma once

// Configured storage directories of a rolling database: one entry ("path[=[=]size]") and the
// semicolon-separated list that a tier's setting holds.

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zt {

namespace tier {

enum TieredStorage : std::uint32_t { Hot = 0, Warm = 1, Cold = 2, Any = 3 };

std::string toString(TieredStorage tier);
std::ostream& operator<<(std::ostream& out, TieredStorage tier);

} // namespace tier

class DbDirectory;
using DbStorageLocations = std::vector<DbDirectory>;

class DbDirectory {
public:
    DbDirectory() = default;
    explicit DbDirectory(std::string const& entry);

    File const& getDirectory() const { return _directory; }
    void appendToDirectory(File const& part) { _directory /= part; }
    std::uint64_t getMaxSizeBytes() const { return _maxSize; }
    void setMaxSizeBytes(std::uint64_t bytes) { _maxSize = bytes; }
    std::uint64_t getMaxSizeMB() const { return _maxSize >> 20; }
    std::uint64_t getMaxSizeGB() const { return _maxSize >> 30; }
    void setMaxSizeMB(std::uint64_t megabytes) { _maxSize = megabytes << 20; }
    bool getCreateDirectories() const { return _createDirectories; }
    tier::TieredStorage getTier() const { return _tier; }

    void parse(std::string const& entry, std::string const& defaultUnit, tier::TieredStorage tier);
    std::string generate() const;
    File getDirectoryExists() const;

    static DbStorageLocations parseLocations(std::string const& setting, std::string const& defaultUnit,
                                             tier::TieredStorage tier);
    static void parseLocations(std::string const& setting, DbStorageLocations& locations,
                               std::string const& defaultUnit, tier::TieredStorage tier);
    static std::string generateConfiguration(DbStorageLocations const& locations);
    // Expands %y %m %d %h, %Nr / %NNr (hour divided by N) and %% with the given time, as it is.
    static std::string parseColdStorage(std::string const& pattern, boost::posix_time::ptime const& time);
    // Sizes each existing directory from its volume: percent of it, or all but the reserve when
    // that is larger; minFreeSpace becomes the smallest volume / 115, at least 128 MiB.
    static void calcSize(DbStorageLocations& locations, std::uint64_t& minFreeSpace, std::uint32_t percent,
                         std::uint64_t reserve);

private:
    File _directory;
    std::uint64_t _maxSize = 0;
    bool _createDirectories = true;
    tier::TieredStorage _tier = tier::Hot;
};

} // namespace zt
