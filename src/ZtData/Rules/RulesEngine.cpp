#include "ZtData/Rules/RulesEngine.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/TokenValues.h"

#include <algorithm>

namespace zt {

RulesEngine::RulesEngine() = default;
RulesEngine::~RulesEngine() = default;

template <class Lang>
Rule& RulesEngine::addFromText(Lang& language, uint32_t id, uint32_t order, std::string const& text,
                               uint64_t userData, std::string const& name)
{
    if (std::any_of(_rules.begin(), _rules.end(), FindRuleById{id}))
        ThrowException(Exception(i18n("Rule with the specified id already exists"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    std::unique_ptr<Rule> newRule = parseRule(language, text);
    ZtAssert(newRule != nullptr);
    Rule& added = *newRule;
    addRule(id, order, std::move(newRule), userData, name);
    return added;
}

Rule& RulesEngine::addRule(Language& language, uint32_t id, uint32_t order, std::string const& text,
                           uint64_t userData, std::string const& name)
{
    return addFromText(language, id, order, text, userData, name);
}

Rule& RulesEngine::addRule(Language const& language, uint32_t id, uint32_t order, std::string const& text,
                           uint64_t userData, std::string const& name)
{
    return addFromText(language, id, order, text, userData, name);
}

void RulesEngine::addRule(uint32_t id, uint32_t order, std::unique_ptr<Rule> rule, uint64_t userData,
                          std::string const&)
{
    rule->setId(id);
    rule->setOrder(order);
    rule->setUserData(userData);
    _rules.push_back(std::move(rule));
    std::sort(_rules.begin(), _rules.end(), [](auto const& a, auto const& b) { return *a < *b; });
}

void RulesEngine::delRules()
{
    _rules.clear();
}

Rule const& RulesEngine::ruleAt(unsigned position) const
{
    ZtAssert(position < this->_rules.size());
    return *_rules[position];
}

void RulesEngine::maskTokenValues(TokenValues& values) const
{
    values.clearMask();
    for (auto const& rule : _rules)
        rule->maskTokenValues(values);
    values.invertMask();
}

Rule const* RulesEngine::match(TokenValues const& values, bool firstOnly) const
{
    Rule const* first = nullptr;
    Rule const* last = nullptr;
    for (auto const& rule : _rules) {
        if (!rule->match(values))
            continue;
        rule->setNextMatch(nullptr);
        if (!first) {
            first = rule.get();
            if (firstOnly)
                break;
        } else {
            last->setNextMatch(rule.get());
        }
        last = rule.get();
    }
    return first;
}

bool RulesEngine::match(TokenValues const& values, unsigned& position) const
{
    if (position >= _rules.size() || values.isEmpty())
        return false;
    for (unsigned i = position; i < _rules.size(); ++i) {
        _rules[i]->setNextMatch(nullptr);
        if (_rules[i]->match(values)) {
            position = i;
            return true;
        }
    }
    return false;
}

} // namespace zt
