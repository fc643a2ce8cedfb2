#pragma once

// Retention of the core files kept in "<directory>/cores": files older than the age limit are
// deleted, and the oldest go while all of them take more than the size limit (the newest stays
// while its volume has more than 1 GiB free).

#include "ZtStream/File.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <cstdint>

namespace zt {

// Throws IoError when a file cannot be deleted; files deleted before stay deleted.
void checkForCoreFiles(File const& directory, std::uint64_t maxBytes, boost::posix_time::hours maxAge);

} // namespace zt
