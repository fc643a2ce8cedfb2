#pragma once

// "/decoder/config/rules": the network, application and correlation rule folders, the
// notification settings of the session alerts, and the collection rules. The decoder follows
// each rule folder through its rules-changed signal.

#include "ZtNetwork/FolderNode.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zt {

class ConfigNode;
using ConfigNodePtr = std::shared_ptr<ConfigNode>;

/// A folder of numbered rules ("1", "2", ...), each a setting whose value is the rule's parameter
/// list in text form. Rules keep the order of their numbers; every change raises `rulesChanged`
/// once with the whole new list.
class RulesManagementFolder : public FolderNode {
public:
    static constexpr char const* ROLE = "rules.manage";
    static constexpr char const* NETWORK = "network";
    static constexpr char const* APPLICATION = "application";
    static constexpr char const* CORRELATION = "correlation";
    static constexpr char const* COLLECTIONS = "collections";

    /// The rules numbered from 0 in rule order.
    using NumberedRules = std::vector<std::tuple<unsigned long, std::string>>;
    using DumpHandler = std::function<void(net::Message const&, net::Message&, ChannelNodePtr)>;
    using RulesChanged = boost::signals2::signal<void(NumberedRules const&)>;

    /// The name selects how rules are checked: "correlation" rules need only a text, the others
    /// must read as rule definitions.
    explicit RulesManagementFolder(std::string const& name);

    void finalInit() override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;

    NumberedRules getRules() const;
    std::vector<std::string> getRuleTexts() const;
    /// The rule settings in rule order.
    std::vector<ConfigNodePtr> ruleNodes() const;
    RulesChanged& rulesChanged() { return _rulesChanged; }

    /// The handler of "statdump"; an empty handler removes it.
    void setDumpHandler(DumpHandler handler);
    bool hasDumpHandler() const;

    /// Inserts the rule before the rule numbered `position` (1 is first); none or past the end
    /// appends it. The rule is checked first: a refused rule changes nothing.
    void addRule(std::string const& text, std::optional<std::size_t> position = std::nullopt);
    /// Removes the rule numbered `position`; the later rules move up.
    void removeRule(std::size_t position);
    void clearRules();
    /// Appends the default filter rule unless it already is the last rule.
    void setLastRuleFilter();
    /// Throws zt::ValidationError when `text` is not a rule of this folder.
    void checkRule(std::string const& text) const;

private:
    void onAddMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDeleteMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onClearMessage(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onStatDump(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    /// Rewrites the rule settings to `texts`, then raises `rulesChanged` once.
    void storeRules(std::vector<std::string> const& texts);
    ConfigNodePtr makeRuleNode(std::string const& name);
    void dropRuleNode(ConfigNodePtr const& node);
    void announce();

    RulesChanged _rulesChanged;
    /// Serialises rule edits; a rule setting changed on its own announces the list too.
    mutable std::recursive_mutex _editMutex;
    bool _editing = false;
    mutable std::mutex _dumpMutex;
    DumpHandler _dumpHandler;
    std::map<std::string, boost::signals2::scoped_connection> _ruleConnections;
};

using RulesManagementFolderPtr = std::shared_ptr<RulesManagementFolder>;

/// The rules folder of the decoder: "network", "application" and "correlation" rule folders as
/// enabled, "collections", and the notification settings of the session alerts.
class RulesFolder : public FolderNode {
public:
    static constexpr char const* NAME = "rules";

    RulesFolder(std::string const& indexPath, bool network, bool application, bool correlation);

    void onTreeAdd(ServerManagerPtr const& manager) override;

    RulesManagementFolderPtr getNetFolder() const { return _net; }
    RulesManagementFolderPtr getAppFolder() const { return _app; }
    RulesManagementFolderPtr getCorrFolder() const { return _corr; }
    RulesManagementFolderPtr getCollectionsFolder() const { return _collections; }
    std::string const& indexPath() const { return _indexPath; }

    bool getNotifyEnabled() const;
    std::uint32_t getNotifyMaxPending() const;
    std::uint32_t getNotifyReconnectInterval() const;
    /// The notification settings, for the decoder to follow.
    std::vector<ConfigNodePtr> notifyNodes() const;

    /// The application rules, and the correlation and network rules where this folder has them.
    void getRules(RulesManagementFolder::NumberedRules& application, std::vector<std::string>& correlation,
                  std::vector<std::string>& network, bool withCorrelation) const;

private:
    std::string _indexPath;
    RulesManagementFolderPtr _net;
    RulesManagementFolderPtr _app;
    RulesManagementFolderPtr _corr;
    RulesManagementFolderPtr _collections;
};

using RulesFolderPtr = std::shared_ptr<RulesFolder>;

} // namespace zt
