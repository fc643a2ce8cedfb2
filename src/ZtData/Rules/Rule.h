#pragma once

// One compiled rule: its text, its entries in postfix order and an evaluation tree over them.
// Rules are built by the rule parser and held by a rules engine behind unique pointers; the tree
// points into the rule, so a rule with a tree is neither copied nor moved.

#include "ZtData/Rules/RuleCriteria.h"

#include <boost/container/small_vector.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt {

class Language;
class TokenValues;

class RuleNode {
public:
    struct BinaryArgs {
        RuleNode const* left = nullptr;
        RuleNode const* right = nullptr;
        bool bothvalid() const { return left != nullptr && right != nullptr; }
    };
    union PtrStorage {
        RuleCriteria const* criteria;
        BinaryArgs args;
        PtrStorage() : args() {}
    };

    explicit RuleNode(RuleCriteria const* criteria);
    RuleNode(RuleEnums::CriteriaType type, RuleNode const* left, RuleNode const* right);

    bool match(TokenValues const& values) const;
    RuleCriteria const* getCriteria() const;
    RuleEnums::CriteriaType getCriteriaType() const { return _type; }
    BinaryArgs const& getArgs() const { return _storage.args; }

private:
    PtrStorage _storage;
    RuleEnums::CriteriaType _type;
};

// For every entity key the keys it stands for; for every renamed key itself and its former names.
using DereferencedEntityMap = std::map<std::string, std::vector<ConstLanguageTokenPtr>>;
DereferencedEntityMap getDereferencedEntityMap(Language const& language);

class Rule {
public:
    // The operator texts of the rule language.
    static constexpr char const* COMPARE_EQUAL = "=";
    static constexpr char const* COMPARE_NOTEQUAL = "!=";
    static constexpr char const* COMPARE_EXISTS = "exists";
    static constexpr char const* COMPARE_NOT_EXISTS = "!exists";
    static constexpr char const* COMPARE_CONTAINS = "contains";
    static constexpr char const* COMPARE_REGEX = "regex";
    static constexpr char const* COMPARE_BEGINS = "begins";
    static constexpr char const* COMPARE_ENDS = "ends";
    static constexpr char const* COMPARE_LENGTH = "length";

    using Criteria = std::vector<RuleCriteria>;
    using RuleNodes = boost::container::small_vector<RuleNode, 3>;

    Rule(std::string text, uint64_t userData);
    Rule(Rule const&) = delete;
    Rule& operator=(Rule const&) = delete;
    virtual ~Rule();

    uint32_t id() const { return _id; }
    void setId(uint32_t id) { _id = id; }
    uint32_t order() const { return _order; }
    void setOrder(uint32_t order) const { _order = order; }
    uint64_t userData() const { return _userData; }
    void setUserData(uint64_t data) const { _userData = data; }
    Rule const* nextMatch() const { return _nextMatch; }
    void setNextMatch(Rule const* next) const { _nextMatch = next; }
    std::string const& text() const { return _text; }

    Criteria const& getCriteria() const { return _criteria; }
    Criteria& getCriteria() { return _criteria; }
    RuleNodes const& getRuleNodes() const { return _nodes; }

    void addCriteria(RuleCriteria const& criteria);
    void setEvalStack();
    void buildRuleTree();
    virtual bool match(TokenValues const& values) const;
    void expandEntitiesAndRenames(Language const& language);
    void expandEntitiesAndRenames(DereferencedEntityMap const& map, Language const& language);
    virtual void getPostFilterRanges(ConstLanguageTokenPtr const& token, std::vector<Range>& ranges) const;
    void maskTokenValues(TokenValues& values) const;

    bool operator<(Rule const& other) const;

private:
    uint32_t _id = 0;
    mutable uint32_t _order = 0;
    mutable uint64_t _userData = 0;
    mutable Rule const* _nextMatch = nullptr;
    std::string _text;
    Criteria _criteria;
    mutable boost::container::small_vector<bool, 8> _evalStack;
    RuleNodes _nodes;
};

// Matches every session; its text is "*".
class DefaultRule : public Rule {
public:
    explicit DefaultRule(uint64_t userData);
    bool match(TokenValues const& values) const override;
};

using RulePtr = std::unique_ptr<Rule>;

std::set<LanguageKey> getLhsKeys(Rule const& rule);

} // namespace zt
