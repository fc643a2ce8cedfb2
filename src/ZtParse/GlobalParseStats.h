#pragma once

// The parse statistics of a parse work, published through its state entry, and their sum over
// all works.

#include "ZtData/Rules/AppRuleStats.h"
#include "ZtParse/StatsRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace snort {
class SnortSharedState;
}

namespace zt {

struct MetaStats {
    enum Status : uint32_t { Enabled = 0, Disabled = 1, Transient = 2 };

    std::string name;
    uint32_t status = Enabled;
    uint64_t count = 0;

    void setStatus(uint32_t flags)
    {
        status = (flags & 0x1) ? Disabled : (flags & 0x800000) ? Transient : Enabled;
    }
    /// "yes", "no" or "transient".
    char const* statusText() const;
};

struct ParserInfo {
    std::array<std::string, 5> texts; ///< the first is the parser's name
    bool enabled = true;
    uint64_t sessions = 0;
    uint64_t metas = 0;
    std::vector<MetaStats> metaStats;

    std::string const& name() const { return texts[0]; }
};

class GlobalParseStats : public StatsRecord<GlobalParseStats> {
public:
    GlobalParseStats() : GlobalParseStats("", "") {}
    GlobalParseStats(std::string const& name, std::string const& description) : StatsRecord(name, description) {}
    GlobalParseStats(GlobalParseStats const& other) : StatsRecord(other) { copyFields(other); }
    GlobalParseStats& operator=(GlobalParseStats const& other)
    {
        StatsRecord::operator=(other);
        copyFields(other);
        return *this;
    }

    GlobalParseStats& operator+=(GlobalParseStats const& other);
    bool empty() const { return parsers.empty() && sessions == 0; }

    uint64_t sessions = 0;
    uint64_t metas = 0;
    std::vector<ParserInfo> parsers;
    /// One entry per configured application rule; summed per rule index.
    std::vector<AppRuleStats> appRuleStats;
    std::shared_ptr<snort::SnortSharedState> snortState;

private:
    void copyFields(GlobalParseStats const& other)
    {
        sessions = other.sessions;
        metas = other.metas;
        parsers = other.parsers;
        appRuleStats = other.appRuleStats;
        snortState = other.snortState;
    }
};

} // namespace zt
