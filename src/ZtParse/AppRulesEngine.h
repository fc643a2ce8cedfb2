#pragma once

// The application and collection rules of one parser manager. Rules are kept as given; matching
// them against a session's values comes with the rules engine.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zt {

class Language;
class SessionData;
class TokenValues;

class AppRulesEngine {
public:
    using RuleList = std::vector<std::tuple<unsigned long, std::string>>;

    void setAppRules(RuleList const& rules, Language* /*language*/) { _appRules = rules; }
    void setCollectionRules(RuleList const& rules, Language* /*language*/) { _collectionRules = rules; }
    /// True while no rule can match, which is always so until rules are compiled here.
    bool empty() const { return true; }
    /// The session's processing and record flags.
    std::pair<uint32_t, uint32_t> runAppRules(SessionData const& /*session*/, TokenValues const* /*values*/)
    {
        return {0, 0};
    }
    /// The collection a session goes to; empty for none.
    std::string runCollectionRules(SessionData const& /*session*/) { return {}; }

    RuleList const& appRules() const { return _appRules; }
    RuleList const& collectionRules() const { return _collectionRules; }

private:
    RuleList _appRules;
    RuleList _collectionRules;
};

} // namespace zt
