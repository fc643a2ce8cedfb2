#pragma once

// The statistics of one loaded feed.

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct FeedStats {
    std::string fileName;
    std::string name;
    std::string uuid;
    uint32_t version = 0;
    bool loaded = false;
    boost::posix_time::ptime loadTime;
    uint32_t entries = 0;
    uint32_t values = 0;
    uint64_t bytes = 0;
    std::vector<std::string> indexKeys;
    std::vector<std::string> callbackKeys;
};

} // namespace zt
