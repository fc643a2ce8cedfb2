#include "ZtParse/AppRulesEngine.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtParse/MetaCallbackOptions.h"
#include "ZtParse/PostParser.h"

#include <algorithm>

namespace zt {

namespace {

constexpr char const* APP_RULES_MODULE = "Decoder";

/// Compiles the rules into `engine` with consecutive ids from 1; `compiled` gets each rule that
/// compiled. A rule's own failure is logged with `failure` and the rule left out.
template <class OnRule>
void appRulesCompile(RulesEngine& engine, std::vector<PacketRuleHelp>& compiled,
                     AppRulesEngine::RuleList const& rules, Language* language, char const* failure, OnRule onRule)
{
    engine.delRules();
    compiled.clear();
    compiled.reserve(rules.size());
    std::uint32_t nextId = 1;
    for (auto const& [index, definition] : rules) {
        PacketRuleHelp rule = onRule(index, nextId, definition);
        if ((rule.flags & PacketRuleHelp::DISABLE) != 0)
            continue;
        std::string const& label = rule.collection.empty() || rule.statistics != nullptr ? rule.name : rule.collection;
        try {
            if (language == nullptr)
                ThrowException(LogicError(fi18n("No language to compile the rule in"), APP_RULES_MODULE, 1),
                               __PRETTY_FUNCTION__, __LINE__);
            engine.addRule(*language, nextId, rule.order, rule.rule, rule.flags, label);
        } catch (Exception const& e) {
            Log::log(LogLevel::Failure, APP_RULES_MODULE, fi18n(failure, label, e.what()));
            continue;
        }
        if (rule.statistics != nullptr)
            rule.statistics->active = true;
        compiled.push_back(std::move(rule));
        ++nextId;
    }
}

/// Marks how much of each packet's payload a truncated session keeps: the application size, which
/// the packet write stage keeps and cuts the rest after. The packets share the size in session
/// order.
void markTruncation(SessionData const& session, std::uint32_t size)
{
    std::uint32_t left = size;
    for (PacketData* packet = session.first; packet != nullptr; packet = packet->getSessionNext()) {
        std::uint16_t const payload = packet->getPayloadSize();
        if (payload == 0)
            continue;
        // Once the size is used up, the later packets keep nothing; the walk stops at the first
        // one that already keeps nothing.
        if (left == 0 && packet->getAppSize() == 0)
            break;
        std::uint16_t const keep = std::uint16_t(std::min<std::uint32_t>(payload, left));
        packet->setAppSize(keep);
        left -= keep;
    }
}

} // namespace

AppRulesEngine::AppRulesEngine()
    : _rulesEng(std::make_unique<RulesEngine>()), _collectionEng(std::make_unique<RulesEngine>())
{
}

AppRulesEngine::~AppRulesEngine() = default;

void AppRulesEngine::setAppRules(RuleList const& rules, Language* language)
{
    _appRuleList = rules;
    _appRuleStats.clear();
    // The compiled rules point at their statistics: no reallocation once they are made.
    _appRuleStats.reserve(rules.size());
    appRulesCompile(*_rulesEng, _appRules, rules, language, "Failed to add application rule '%1%': %2%",
                    [this](unsigned long index, std::uint32_t id, std::string const& definition) {
                        AppRuleStats& stats = _appRuleStats.emplace_back();
                        stats.ruleListIndex = index;
                        return PacketRuleHelp(id, definition, stats);
                    });
}

void AppRulesEngine::setCollectionRules(RuleList const& rules, Language* language)
{
    _collectionRuleList = rules;
    appRulesCompile(*_collectionEng, _collectionRules, rules, language, "Failed to add collection rule '%1%': %2%",
                    [](unsigned long, std::uint32_t id, std::string const& definition) {
                        return PacketRuleHelp(id, definition);
                    });
}

void AppRulesEngine::setAppRuleCallbacks(PostParser& post)
{
    for (PacketRuleHelp const& rule : _appRules)
        if ((rule.flags & PacketRuleHelp::ALERT) != 0)
            post.getAlertHandle(rule.alert);
}

bool AppRulesEngine::empty() const
{
    return _appRules.empty() && _collectionRules.empty();
}

std::pair<uint32_t, uint32_t> AppRulesEngine::runAppRules(SessionData const& session, TokenValues const* values)
{
    // The actions are run-time bits and live apart from the stored record flags: there the same
    // bits mean a partial, corrupt or split session.
    std::uint32_t actions = session.flagsNoSave;
    std::uint32_t record = session.flags;
    if (_appRules.empty() || values == nullptr)
        return {actions, record};
    ZtAssert(_appRules.size() == _rulesEng->ruleCount());
    auto const emit = [this](PacketRuleHelp const& rule, std::uint32_t options) {
        if (_metaOutputHandler)
            _metaOutputHandler(rule, MetaCallbackOptions(options));
    };
    unsigned position = 0;
    while (_rulesEng->match(*values, position)) {
        std::uint32_t const id = _rulesEng->ruleAt(position).id();
        ZtAssert(id >= 1 && id <= _appRules.size());
        PacketRuleHelp const& rule = _appRules[id - 1];
        if (rule.statistics != nullptr)
            ++rule.statistics->matches;
        std::uint64_t const flags = rule.flags;
        if ((flags & PacketRuleHelp::ALERT) != 0) {
            std::uint32_t options = (flags & PacketRuleHelp::TRANSIENT) != 0 ? MetaCallbackOptions::TRANSIENT : 0;
            // "realtime" and "forward" act through the alert they mark.
            std::uint32_t const marks = std::uint32_t(flags & (PacketRuleHelp::REALTIME | PacketRuleHelp::FORWARD));
            actions |= marks;
            emit(rule, options | marks);
        } else if ((flags & PacketRuleHelp::FORWARD) != 0) {
            emit(rule, MetaCallbackOptions::FORWARD | MetaCallbackOptions::TRANSIENT);
            actions |= PacketRuleHelp::FORWARD;
        }
        if ((flags & PacketRuleHelp::NOTIFY) != 0) {
            emit(rule, MetaCallbackOptions::NOTIFY | MetaCallbackOptions::TRANSIENT);
            actions |= PacketRuleHelp::NOTIFY;
        }
        if ((flags & PacketRuleHelp::STREAM) != 0)
            actions |= PacketRuleHelp::STREAM;
        if ((flags & PacketRuleHelp::SKIPEXPORT) != 0)
            record |= PacketRuleHelp::SKIPEXPORT;
        if ((flags & PacketRuleHelp::DISPOSITION) != 0) {
            // The first deciding rule ends the evaluation.
            record = (record & ~std::uint32_t(PacketRuleHelp::DISPOSITION)) |
                     std::uint32_t(flags & PacketRuleHelp::DISPOSITION);
            if ((flags & PacketRuleHelp::TRUNCATE_SIZE) != 0 && rule.truncateSize != 0)
                markTruncation(session, rule.truncateSize);
            break;
        }
        ++position;
    }
    return {actions, record};
}

std::string AppRulesEngine::runCollectionRules(SessionData const& /*session*/, TokenValues const* values)
{
    if (_collectionRules.empty() || values == nullptr)
        return {};
    unsigned position = 0;
    while (_collectionEng->match(*values, position)) {
        std::uint32_t const id = _collectionEng->ruleAt(position).id();
        ZtAssert(id >= 1 && id <= _collectionRules.size());
        PacketRuleHelp const& rule = _collectionRules[id - 1];
        if ((rule.flags & PacketRuleHelp::COLLECTION) != 0 && !rule.collection.empty())
            return rule.collection;
        ++position;
    }
    return {};
}

} // namespace zt
