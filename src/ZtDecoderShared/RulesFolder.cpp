#include "ZtDecoderShared/RulesFolder.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/Validation.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zt {

namespace {

constexpr char const* RULES_MODULE = "Rules";
constexpr char const* DEFAULT_FILTER_RULE = "name=default_drop rule=\"*\" filter";

/// The number of a rule setting's name ("1", "2", ...); none for any other name.
std::optional<std::size_t> rulesFolderRuleNumber(std::string const& name)
{
    if (name.empty() || name.size() > 9 || name[0] == '0')
        return std::nullopt;
    std::size_t number = 0;
    auto const [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return number;
}

std::size_t rulesFolderPosition(StringParams const& params, std::size_t count, bool forAdd)
{
    std::string text;
    if (!params.get("atPos", text))
        return count + 1;
    std::optional<std::size_t> const position = rulesFolderRuleNumber(text);
    if (!position || (forAdd ? *position > count + 1 : *position > count))
        ThrowException(ArgumentError(fi18n("The rule position %1% does not exist", text), RULES_MODULE, 111),
                       __PRETTY_FUNCTION__, __LINE__);
    return *position;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// One rule folder

RulesManagementFolder::RulesManagementFolder(std::string const& name) : FolderNode(name) {}

void RulesManagementFolder::finalInit()
{
    FolderNode::finalInit();
    auto bind = [this](void (RulesManagementFolder::*member)(net::Message const&, net::Message&, ChannelNodePtr)) {
        return [this, member](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            (this->*member)(request, response, std::move(channel));
        };
    };
    MessageUsage& usage = getUsage();
    registerMessage("add", ROLE, fi18n("Adds a rule"), bind(&RulesManagementFolder::onAddMessage),
                    MessageUsage::NoParameterValidation);
    usage.addParameter("add", "rule", fi18n("The rule, or its condition when the rule's parameters are given"),
                       MessageUsage::TypeString, 0);
    usage.addParameter("add", "atPos", fi18n("The number the rule takes (1 is first); the end when omitted"),
                       MessageUsage::TypeUInt32, MessageUsage::Optional);
    registerMessage("delete", ROLE, fi18n("Deletes a rule"), bind(&RulesManagementFolder::onDeleteMessage),
                    MessageUsage::StrictParameterValidation);
    usage.addParameter("delete", "atPos", fi18n("The number of the rule"), MessageUsage::TypeUInt32, 0);
    registerMessage("clear", ROLE, fi18n("Deletes every rule"), bind(&RulesManagementFolder::onClearMessage),
                    MessageUsage::StrictParameterValidation);
    registerMessage("statdump", ROLE, fi18n("Returns the statistics of the rules"),
                    bind(&RulesManagementFolder::onStatDump), MessageUsage::StrictParameterValidation);
}

void RulesManagementFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    _editing = true;
    try {
        // Stored rules become rule settings first, so that they load with a rule's checks.
        for (XmlNode* const node : element.getChildNodes()) {
            if (node->getNodeType() != XmlNode::ELEMENT)
                continue;
            std::string const name = static_cast<XmlElement const*>(node)->getAttributeValue(NAME_ATTR, "", false);
            if (rulesFolderRuleNumber(name) && !getChild(name, false))
                makeRuleNode(name);
        }
        FolderNode::loadXml(element, version);
    } catch (...) {
        _editing = false;
        throw;
    }
    _editing = false;
    // Closes a gap in the stored numbers and announces the list once.
    storeRules(getRuleTexts());
}

std::vector<ConfigNodePtr> RulesManagementFolder::ruleNodes() const
{
    std::vector<std::pair<std::size_t, ConfigNodePtr>> numbered;
    for (auto const& [name, child] : getChildren())
        if (auto const number = rulesFolderRuleNumber(name))
            if (auto const node = std::dynamic_pointer_cast<ConfigNode>(child))
                numbered.emplace_back(*number, node);
    // By number, not by name: rule 10 comes after rule 9.
    std::sort(numbered.begin(), numbered.end(),
              [](auto const& left, auto const& right) { return left.first < right.first; });
    std::vector<ConfigNodePtr> nodes;
    nodes.reserve(numbered.size());
    for (auto& entry : numbered)
        nodes.push_back(std::move(entry.second));
    return nodes;
}

RulesManagementFolder::NumberedRules RulesManagementFolder::getRules() const
{
    NumberedRules rules;
    unsigned long index = 0;
    for (ConfigNodePtr const& node : ruleNodes())
        rules.emplace_back(index++, node->getValue());
    return rules;
}

std::vector<std::string> RulesManagementFolder::getRuleTexts() const
{
    std::vector<std::string> texts;
    for (ConfigNodePtr const& node : ruleNodes())
        texts.push_back(node->getValue());
    return texts;
}

void RulesManagementFolder::setDumpHandler(DumpHandler handler)
{
    std::lock_guard<std::mutex> const lock(_dumpMutex);
    _dumpHandler = std::move(handler);
}

bool RulesManagementFolder::hasDumpHandler() const
{
    std::lock_guard<std::mutex> const lock(_dumpMutex);
    return bool(_dumpHandler);
}

void RulesManagementFolder::checkRule(std::string const& text) const
{
    if (text.empty())
        ThrowException(ValidationError(fi18n("A rule cannot be empty"), RULES_MODULE, 122), __PRETTY_FUNCTION__,
                       __LINE__);
    if (getName() == CORRELATION)
        return;
    PacketRuleHelp rule;
    try {
        rule.parse(text);
    } catch (Exception const& e) {
        ThrowException(ValidationError(e.what(), RULES_MODULE, 122), __PRETTY_FUNCTION__, __LINE__);
    } catch (std::exception const&) {
        ThrowException(ValidationError(fi18n("The rule '%1%' cannot be read", text), RULES_MODULE, 122),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    if (rule.name.empty() || rule.rule.empty())
        ThrowException(ValidationError(fi18n("The rule '%1%' needs a name and a rule", text), RULES_MODULE, 122),
                       __PRETTY_FUNCTION__, __LINE__);
}

void RulesManagementFolder::addRule(std::string const& text, std::optional<std::size_t> position)
{
    checkRule(text);
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    std::vector<std::string> texts = getRuleTexts();
    std::size_t const at = position && *position >= 1 ? std::min(*position - 1, texts.size()) : texts.size();
    texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at), text);
    storeRules(texts);
}

void RulesManagementFolder::removeRule(std::size_t position)
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    std::vector<std::string> texts = getRuleTexts();
    if (position == 0 || position > texts.size())
        ThrowException(ArgumentError(fi18n("The rule position %1% does not exist", position), RULES_MODULE, 111),
                       __PRETTY_FUNCTION__, __LINE__);
    texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(position - 1));
    storeRules(texts);
}

void RulesManagementFolder::clearRules()
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    storeRules({});
}

void RulesManagementFolder::setLastRuleFilter()
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    std::vector<std::string> texts = getRuleTexts();
    if (!texts.empty()) {
        PacketRuleHelp last;
        try {
            last.parse(texts.back());
        } catch (std::exception const&) {
        }
        if (last.name == "default_drop" && last.rule == "*" && (last.flags & PacketRuleHelp::FILTER) != 0)
            return;
    }
    texts.emplace_back(DEFAULT_FILTER_RULE);
    storeRules(texts);
}

void RulesManagementFolder::storeRules(std::vector<std::string> const& texts)
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    _editing = true;
    try {
        std::vector<ConfigNodePtr> nodes = ruleNodes();
        // A stored list with a gap in its numbers is made anew, numbered from 1.
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->getName() != std::to_string(i + 1)) {
                for (ConfigNodePtr const& node : nodes)
                    dropRuleNode(node);
                nodes.clear();
                break;
            }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ConfigNodePtr const node = i < nodes.size() ? nodes[i] : makeRuleNode(std::to_string(i + 1));
            if (node->getValue() != texts[i])
                node->setValue(texts[i], StringParams(), nullptr);
        }
        for (std::size_t i = texts.size(); i < nodes.size(); ++i)
            dropRuleNode(nodes[i]);
    } catch (...) {
        _editing = false;
        announce();
        throw;
    }
    _editing = false;
    announce();
}

void RulesManagementFolder::dropRuleNode(ConfigNodePtr const& node)
{
    _ruleConnections.erase(node->getName());
    removeChild(node, std::nothrow);
}

ConfigNodePtr RulesManagementFolder::makeRuleNode(std::string const& name)
{
    auto const node = std::make_shared<ConfigNode>(name, name, "", ROLE, nullptr);
    node->setMaxLength(ConfigNode::FIELD_MAX_LENGTH);
    std::weak_ptr<ServerNode> const weakSelf = shared_from_this();
    node->setValidation(std::make_shared<FunctionValidation>(
        [weakSelf](std::string const& value) {
            if (auto const self = std::dynamic_pointer_cast<RulesManagementFolder>(weakSelf.lock()))
                self->checkRule(value);
        },
        "Rule validator"));
    addChild(node);
    // A rule changed with "set" on its own setting is a change of the list.
    _ruleConnections[name] = node->changeSignal().connect([this](ServerNodePtr const&, std::uint32_t flags) {
        if (flags == 0)
            announce();
    });
    return node;
}

void RulesManagementFolder::announce()
{
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    if (_editing)
        return;
    _rulesChanged(getRules());
}

void RulesManagementFolder::onAddMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string text;
    if (params.exists("name") && params.exists("rule")) {
        StringParams rule = params;
        rule.erase("atPos");
        text = rule.encode();
    } else {
        params.get("rule", text);
    }
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    std::size_t const count = ruleNodes().size();
    addRule(text, rulesFolderPosition(params, count, true));
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void RulesManagementFolder::onDeleteMessage(net::Message const& request, net::Message& response,
                                            ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::lock_guard<std::recursive_mutex> const lock(_editMutex);
    removeRule(rulesFolderPosition(params, ruleNodes().size(), false));
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void RulesManagementFolder::onClearMessage(net::Message const& request, net::Message& response,
                                           ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    clearRules();
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void RulesManagementFolder::onStatDump(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    DumpHandler handler;
    {
        std::lock_guard<std::mutex> const lock(_dumpMutex);
        handler = _dumpHandler;
    }
    if (!handler)
        ThrowException(LogicError(fi18n("No rule statistics are available"), RULES_MODULE, 103), __PRETTY_FUNCTION__,
                       __LINE__);
    handler(request, response, std::move(channel));
}

// ---------------------------------------------------------------------------------------------------------------
// The rules folder

RulesFolder::RulesFolder(std::string const& indexPath, bool network, bool application, bool correlation)
    : FolderNode(NAME), _indexPath(indexPath),
      _net(network ? std::make_shared<RulesManagementFolder>(RulesManagementFolder::NETWORK) : nullptr),
      _app(application ? std::make_shared<RulesManagementFolder>(RulesManagementFolder::APPLICATION) : nullptr),
      _corr(correlation ? std::make_shared<RulesManagementFolder>(RulesManagementFolder::CORRELATION) : nullptr),
      _collections(std::make_shared<RulesManagementFolder>(RulesManagementFolder::COLLECTIONS))
{
}

void RulesFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    for (RulesManagementFolderPtr const& folder : {_net, _app, _corr, _collections})
        if (folder)
            addChild(folder);
    auto const enabled = addChildConfig("notify.enabled", "Notify Enabled", "true", RulesManagementFolder::ROLE,
                                        Validation::Bool());
    enabled->getUsage().setDescription(fi18n("Enables the notifications of rules that notify"));
    auto const pending = addChildConfig("notify.pending.max", "Max pending Notifications", "1000",
                                        RulesManagementFolder::ROLE,
                                        std::make_shared<UnsignedRangeValidation>(1, 4294967295u, false));
    pending->getUsage().setDescription(fi18n("The most notifications held while they cannot be sent"));
    auto const reconnect = addChildConfig("notify.reconnect.interval", "Reconnection Interval", "5",
                                          RulesManagementFolder::ROLE,
                                          std::make_shared<UnsignedRangeValidation>(1, 4294967295u, false));
    reconnect->getUsage().setDescription(fi18n("Seconds between attempts to reach the notification service"));
}

bool RulesFolder::getNotifyEnabled() const
{
    return getChildConfig("notify.enabled", true)->getBool();
}

std::uint32_t RulesFolder::getNotifyMaxPending() const
{
    return getChildConfig("notify.pending.max", true)->getUInt32();
}

std::uint32_t RulesFolder::getNotifyReconnectInterval() const
{
    return getChildConfig("notify.reconnect.interval", true)->getUInt32();
}

std::vector<ConfigNodePtr> RulesFolder::notifyNodes() const
{
    return {getChildConfig("notify.enabled", true), getChildConfig("notify.pending.max", true),
            getChildConfig("notify.reconnect.interval", true)};
}

void RulesFolder::getRules(RulesManagementFolder::NumberedRules& application, std::vector<std::string>& correlation,
                           std::vector<std::string>& network, bool withCorrelation) const
{
    application = _app ? _app->getRules() : RulesManagementFolder::NumberedRules();
    correlation = withCorrelation && _corr ? _corr->getRuleTexts() : std::vector<std::string>();
    network = _net ? _net->getRuleTexts() : std::vector<std::string>();
}

} // namespace zt
