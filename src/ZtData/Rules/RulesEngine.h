#pragma once

// Compiled rules held in evaluation order (order, then id) and matched against a token table:
// first match, all matches chained through the rules, or stepwise from a position.

#include "ZtData/Rules/Rule.h"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class Language;
class TokenValues;

struct FindRuleById {
    uint32_t id;
    bool operator()(std::unique_ptr<Rule> const& rule) const { return rule->id() == id; }
};

class RulesEngine {
public:
    RulesEngine();
    ~RulesEngine();

    // Compiles the text; the language may gain the rule's unknown left-hand keys.
    Rule& addRule(Language& language, uint32_t id, uint32_t order, std::string const& text, uint64_t userData,
                  std::string const& name);
    Rule& addRule(Language const& language, uint32_t id, uint32_t order, std::string const& text,
                  uint64_t userData, std::string const& name);
    void addRule(uint32_t id, uint32_t order, std::unique_ptr<Rule> rule, uint64_t userData,
                 std::string const& name);
    void delRules();

    unsigned ruleCount() const { return static_cast<unsigned>(_rules.size()); }
    Rule const& ruleAt(unsigned position) const;

    // Leaves unmasked exactly the keys some rule reads.
    void maskTokenValues(TokenValues& values) const;
    // The first matching rule; unless firstOnly, later matches follow through nextMatch().
    Rule const* match(TokenValues const& values, bool firstOnly) const;
    // The next match at or after position; position becomes its index.
    bool match(TokenValues const& values, unsigned& position) const;

private:
    template <class Lang>
    Rule& addFromText(Lang& language, uint32_t id, uint32_t order, std::string const& text, uint64_t userData,
                      std::string const& name);

    boost::container::small_vector<std::unique_ptr<Rule>, 4> _rules;
};

} // namespace zt
