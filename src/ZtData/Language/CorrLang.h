#pragma once

// Correlation rules as the correlation stage receives them: the correlation language (the
// meta-key language keys are looked up in) and a set of parsed correlation definitions.
// Reading rule texts into definitions comes with the rule text parser.

#include "ZtData/Language/Language.h"
#include "ZtData/Language/LanguageKey.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zt {

/// One key, or a pair of keys, whose values are correlated separately.
class InstanceKey {
public:
    InstanceKey() = default;
    InstanceKey(LanguageKey const& key) : _keys(key) {}
    InstanceKey(LanguageKey const& first, LanguageKey const& second) : _keys(std::make_pair(first, second)) {}

    bool compound() const { return _keys.index() == 1; }
    /// The key or the two keys, in order.
    std::vector<LanguageKey> keys() const;

private:
    std::variant<LanguageKey, std::pair<LanguageKey, LanguageKey>> _keys;
};

class CorrelationDefinition {
public:
    enum MetaCorrelationType : uint32_t { UniqueCount = 0, Sum = 1, Count = 2 };

    CorrelationDefinition(InstanceKey instanceKey, LanguageKey associatedKey, std::string filterRule,
                          std::string description, int64_t window, uint32_t eventThreshold,
                          MetaCorrelationType correlationType, uint32_t ruleId)
        : _instanceKey(std::move(instanceKey)), _associatedKey(associatedKey), _filterRule(std::move(filterRule)),
          _description(std::move(description)), _window(window), _eventThreshold(eventThreshold),
          _correlationType(correlationType), ruleId(ruleId)
    {
    }

    InstanceKey const& instanceKey() const { return _instanceKey; }
    LanguageKey const& associatedKey() const { return _associatedKey; }
    std::string const& filterRule() const { return _filterRule; }
    std::string const& description() const { return _description; }
    /// Seconds.
    int64_t window() const { return _window; }
    uint32_t eventThreshold() const { return _eventThreshold; }
    MetaCorrelationType correlationType() const { return _correlationType; }

private:
    InstanceKey _instanceKey;
    LanguageKey _associatedKey;
    std::string _filterRule;
    std::string _description;
    int64_t _window;
    uint32_t _eventThreshold;
    MetaCorrelationType _correlationType;

public:
    uint32_t ruleId;
};

class CorrLang {
public:
    explicit CorrLang(LanguagePtr language) : _language(std::move(language)) {}
    LanguagePtr const& language() const { return _language; }

private:
    LanguagePtr _language;
};

class CorrRules {
public:
    explicit CorrRules(std::shared_ptr<CorrLang> corlang);

    void add(CorrelationDefinition definition) { rules.push_back(std::move(definition)); }
    std::shared_ptr<CorrLang> const& corrLang() const { return _corlang; }
    size_t size() const { return rules.size(); }
    bool empty() const { return rules.empty(); }

    std::vector<CorrelationDefinition> rules;

private:
    std::shared_ptr<CorrLang> _corlang;
};

} // namespace zt
