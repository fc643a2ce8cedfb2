#include "ZtParse/GlobalParseStats.h"

#include <algorithm>

namespace zt {

char const* MetaStats::statusText() const
{
    switch (status) {
    case Disabled:
        return "no";
    case Transient:
        return "transient";
    default:
        return "yes";
    }
}

GlobalParseStats& GlobalParseStats::operator+=(GlobalParseStats const& other)
{
    sessions += other.sessions;
    metas += other.metas;
    for (auto const& info : other.parsers) {
        ParserInfo* mine = nullptr;
        for (auto& p : parsers) {
            if (p.name() == info.name()) {
                mine = &p;
                break;
            }
        }
        if (mine == nullptr) {
            parsers.push_back(info);
            continue;
        }
        mine->sessions += info.sessions;
        mine->metas += info.metas;
        for (auto const& meta : info.metaStats) {
            bool found = false;
            for (auto& m : mine->metaStats) {
                if (m.name == meta.name) {
                    m.count += meta.count;
                    found = true;
                    break;
                }
            }
            if (!found) {
                mine->metaStats.push_back(meta);
            }
        }
    }
    for (AppRuleStats const& rule : other.appRuleStats) {
        auto const mine = std::find_if(appRuleStats.begin(), appRuleStats.end(), [&](AppRuleStats const& entry) {
            return entry.ruleListIndex == rule.ruleListIndex;
        });
        if (mine == appRuleStats.end()) {
            appRuleStats.push_back(rule);
        } else {
            *mine += rule;
            mine->active = mine->active || rule.active;
        }
    }
    if (!snortState) {
        snortState = other.snortState;
    }
    return *this;
}

} // namespace zt
