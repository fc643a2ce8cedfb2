#pragma once

// The application and collection rules of one parser manager, compiled and matched against a
// session's values once its parsers are done. Application rules raise alerts, mark the session
// for forwarding, real-time handling, notification or streaming and choose keeping, filtering or
// truncating it; collection rules choose the collection the session is stored in.

#include "ZtData/Rules/AppRuleStats.h"
#include "ZtData/Rules/PacketRuleHelp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zt {

class Language;
class PostParser;
class RulesEngine;
class SessionData;
class TokenValues;
struct MetaCallbackOptions;

class AppRulesEngine {
public:
    using RuleList = std::vector<std::tuple<unsigned long, std::string>>;
    /// Receives every alert, forward and notify action, with the options of the meta it adds.
    using MetaOutputHandler = std::function<void(PacketRuleHelp const&, MetaCallbackOptions const&)>;

    AppRulesEngine();
    ~AppRulesEngine();
    AppRulesEngine(AppRulesEngine const&) = delete;
    AppRulesEngine& operator=(AppRulesEngine const&) = delete;

    /// Replaces the application rules. A rule that does not compile is logged and left out; a
    /// definition that cannot be read throws, with the rules before it compiled.
    void setAppRules(RuleList const& rules, Language* language);
    void setCollectionRules(RuleList const& rules, Language* language);
    /// Resolves the alert keys of the alerting rules before sessions are parsed.
    void setAppRuleCallbacks(PostParser& post);
    void setMetaOutputHandler(MetaOutputHandler handler) { _metaOutputHandler = std::move(handler); }

    /// True while neither list holds a compiled rule.
    bool empty() const;
    /// The session's new processing flags (its run-time `flagsNoSave`, with the notify, forward,
    /// realtime and stream actions) and its record's new flags (`flags`, with keep/filter/truncate
    /// and skip-export). A truncation with a size marks the kept bytes on the session's packets.
    std::pair<uint32_t, uint32_t> runAppRules(SessionData const& session, TokenValues const* values);
    /// The collection a session goes to; empty for none.
    std::string runCollectionRules(SessionData const& session, TokenValues const* values);

    /// One entry per configured application rule, in configuration order.
    std::vector<AppRuleStats> const& getStats() const { return _appRuleStats; }
    RuleList const& appRules() const { return _appRuleList; }
    RuleList const& collectionRules() const { return _collectionRuleList; }

private:
    std::unique_ptr<RulesEngine> _rulesEng;
    std::vector<PacketRuleHelp> _appRules;
    std::vector<AppRuleStats> _appRuleStats;
    MetaOutputHandler _metaOutputHandler;
    std::unique_ptr<RulesEngine> _collectionEng;
    std::vector<PacketRuleHelp> _collectionRules;
    RuleList _appRuleList;
    RuleList _collectionRuleList;
};

} // namespace zt
