#pragma once

// The state object "assem.feed.stats": one record per loaded feed, in the loader's order.

#include "ZtParse/FeedStats.h"
#include "ZtParse/StatsRecord.h"

#include <vector>

namespace zt {

class FeedStatsList : public StatsRecord<FeedStatsList> {
public:
    FeedStatsList() : FeedStatsList("", "") {}
    FeedStatsList(std::string const& name, std::string const& description) : StatsRecord(name, description) {}
    FeedStatsList(FeedStatsList const& other) : StatsRecord(other), feeds(other.feeds) {}
    FeedStatsList& operator=(FeedStatsList const& other)
    {
        StatsRecord::operator=(other);
        feeds = other.feeds;
        return *this;
    }

    std::vector<FeedStats> feeds;
};

} // namespace zt
