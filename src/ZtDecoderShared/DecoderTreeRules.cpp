// Rule alerts, rules and rule statistics of "/decoder": alerts raised on pipeline threads are
// queued and published by the statistics update as "rule.alert.session"; the rule folders'
// rules reach the decoder and follow it; their "statdump" answers with the application rules'
// hits and the correlation stage's statistics text.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/RulesFolder.h"

#include "ZtCore/Log.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/AppRuleStats.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/StatNode.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace zt {

namespace {

constexpr char const* RULES_TREE_MODULE = "Decoder";

[[noreturn]] void rulesTreeNotInitialized()
{
    ThrowException(LogicError(fi18n("Decoder did not initialize correctly, please check the logs"), RULES_TREE_MODULE,
                              103),
                   __PRETTY_FUNCTION__, __LINE__);
}

void DumpAppRuleStats(Decoder& decoder, RulesManagementFolder const& folder, net::Message const& request,
                      net::Message& response, ChannelNodePtr const& channel)
{
    std::vector<std::string> names;
    for (ConfigNodePtr const& node : folder.ruleNodes())
        names.push_back(node->getName());
    StringParams const reply = appRuleDump(decoder.getParseStats(false).appRuleStats, names);
    request.reply(response);
    response.setResponse(reply);
    if (channel)
        channel->sendResponse(response);
}

/// A slot that hands a rule list to the decoder while it exists; a change racing with the
/// decoder's release is dropped.
template <class Apply>
auto rulesTreeWeakSlot(std::shared_ptr<Decoder> const& decoder, Apply apply)
{
    return [weak = std::weak_ptr<Decoder>(decoder), apply](RulesManagementFolder::NumberedRules const& rules) {
        if (auto const held = weak.lock())
            apply(*held, rules);
    };
}

std::vector<std::string> rulesTreeTexts(RulesManagementFolder::NumberedRules const& rules)
{
    std::vector<std::string> texts;
    texts.reserve(rules.size());
    for (auto const& rule : rules)
        texts.push_back(std::get<1>(rule));
    return texts;
}

} // namespace

StringParams appRuleDump(std::vector<AppRuleStats> const& stats, std::vector<std::string> const& ruleNames)
{
    StringParams reply;
    for (std::size_t n = 0; n < ruleNames.size(); ++n) {
        auto const found = std::find_if(stats.begin(), stats.end(),
                                        [n](AppRuleStats const& entry) { return entry.ruleListIndex == n; });
        StringParams rule;
        rule.add("hits", found != stats.end() ? std::to_string(found->matches) : std::string("0"));
        rule.add("loaded", found != stats.end() && found->active ? "true" : "false");
        reply.add(ruleNames[n], rule.encode(' '));
    }
    return reply;
}

void DecoderFolder::connectRuleFolders(std::shared_ptr<Decoder> const& decoder)
{
    if (!decoder || !_rules)
        return;
    _ruleConnections.emplace_back(decoder->getRealTimeAlert().connect(
        [this](SessionData const& session, Meta const& meta) { onRuleAlert(session, meta); }));

    decoder->setConfig(SessionStreamWork::InitialConfig());
    applyNotifyConfig(*decoder);
    std::weak_ptr<Decoder> const weak = decoder;
    for (ConfigNodePtr const& node : _rules->notifyNodes())
        _ruleConnections.emplace_back(node->changeSignal().connect([this, weak](ServerNodePtr const&, std::uint32_t flags) {
            if (flags != 0)
                return;
            if (auto const held = weak.lock())
                applyNotifyConfig(*held);
        }));

    RulesManagementFolder::NumberedRules application;
    std::vector<std::string> correlation;
    std::vector<std::string> network;
    _rules->getRules(application, correlation, network, true);
    decoder->setNetworkRules(network);
    decoder->setApplicationRules(application);
    decoder->setCorrelationRules(correlation);
    if (auto const folder = _rules->getNetFolder())
        _ruleConnections.emplace_back(folder->rulesChanged().connect(rulesTreeWeakSlot(
            decoder, [](Decoder& held, auto const& rules) { held.setNetworkRules(rulesTreeTexts(rules)); })));
    if (auto const folder = _rules->getAppFolder())
        _ruleConnections.emplace_back(folder->rulesChanged().connect(
            rulesTreeWeakSlot(decoder, [](Decoder& held, auto const& rules) { held.setApplicationRules(rules); })));
    if (auto const folder = _rules->getCorrFolder())
        _ruleConnections.emplace_back(folder->rulesChanged().connect(rulesTreeWeakSlot(
            decoder, [](Decoder& held, auto const& rules) { held.setCorrelationRules(rulesTreeTexts(rules)); })));

    if (!_isReprocessingService) {
        RulesManagementFolderPtr const collections = _rules->getCollectionsFolder();
        decoder->setCollectionRules(collections->getRules());
        _ruleConnections.emplace_back(collections->rulesChanged().connect(
            rulesTreeWeakSlot(decoder, [](Decoder& held, auto const& rules) { held.setCollectionRules(rules); })));
    }

    if (auto const folder = _rules->getCorrFolder())
        folder->setDumpHandler([this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onDumpCorrelationStats(request, response, std::move(channel));
        });
    if (auto const folder = _rules->getAppFolder()) {
        std::weak_ptr<RulesManagementFolder> const weakFolder = folder;
        folder->setDumpHandler(
            [weak, weakFolder](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                auto const held = weak.lock();
                auto const rules = weakFolder.lock();
                if (!held || !rules)
                    rulesTreeNotInitialized();
                DumpAppRuleStats(*held, *rules, request, response, channel);
            });
    }
}

void DecoderFolder::disconnectRuleFolders()
{
    if (_rules)
        for (auto const& folder : {_rules->getCorrFolder(), _rules->getAppFolder()})
            if (folder)
                folder->setDumpHandler(nullptr);
    _ruleConnections.clear();
}

void DecoderFolder::applyNotifyConfig(Decoder& decoder) const
{
    SessionStreamWork::UpdateConfig config;
    config.notifyEnabled = _rules->getNotifyEnabled();
    config.notifyPendingMax = _rules->getNotifyMaxPending();
    config.reconnectInterval = _rules->getNotifyReconnectInterval();
    decoder.setConfig(config);
}

void DecoderFolder::onRuleAlert(SessionData const& session, Meta const& meta)
{
    std::lock_guard<std::mutex> const lock(_ruleAlertMutex);
    _ruleAlerts.emplace_back(session.id, meta.getValue());
}

void DecoderFolder::publishRuleAlerts()
{
    std::vector<std::pair<std::uint64_t, Variant>> alerts;
    {
        std::lock_guard<std::mutex> const lock(_ruleAlertMutex);
        alerts.swap(_ruleAlerts);
    }
    if (alerts.empty())
        return;
    StatNodePtr const node = stat("rule.alert.session");
    if (!node)
        return;
    for (auto const& [sessionId, value] : alerts) {
        if (value.format() != ztText)
            continue;
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.value, text);
        StringParams alert;
        alert.add("sid", std::to_string(sessionId));
        alert.add("rule", text);
        std::string encoded;
        alert.encode(encoded, ' ');
        node->setValueAndAlert(encoded, StringParams());
    }
}

void DecoderFolder::onDumpCorrelationStats(net::Message const& request, net::Message& response,
                                           ChannelNodePtr channel)
{
    request.reply(response);
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        rulesTreeNotInitialized();
    // The reply may go from the correlation stage's thread after this handler returned: the
    // callback keeps its own copy of the request and the channel.
    auto const callback = std::make_shared<std::function<void(std::string const&)>>(
        [request, channel](std::string const& text) {
            net::Message reply;
            reply.replyTo(request);
            reply.setResponse(text, net::Flags::FLAG_STRING);
            if (channel)
                channel->sendResponse(reply);
        });
    decoder->dumpCorrelationStats(callback);
}

} // namespace zt
