#include "ZtData/Rules/Rule.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Rules/TokenValues.h"

#include <algorithm>

namespace zt {

namespace {

[[noreturn]] void throwEvaluation(char const* text, char const* function, int line)
{
    ThrowException(Exception(i18n(text), "", 1), function, line);
}

} // namespace

DereferencedEntityMap getDereferencedEntityMap(Language const& language)
{
    DereferencedEntityMap map;
    for (auto const& [name, ids] : language.getEntities()) {
        auto& tokens = map[name];
        for (LanguageTokenId id : ids)
            tokens.push_back(language.getToken(id));
    }
    return map;
}

// ---- RuleNode ----

RuleNode::RuleNode(RuleCriteria const* criteria) : _type(RuleEnums::Criterion)
{
    _storage.criteria = criteria;
}

RuleNode::RuleNode(RuleEnums::CriteriaType type, RuleNode const* left, RuleNode const* right) : _type(type)
{
    _storage.args.left = left;
    _storage.args.right = right;
}

RuleCriteria const* RuleNode::getCriteria() const
{
    return _type == RuleEnums::Criterion ? _storage.criteria : nullptr;
}

// Walks the tree without recursion: operator chains from a client can be thousands of nodes deep.
// A pending and/or waits on its left operand; a right operand or a negated operand is entered in
// place, so only left nesting takes room. `negate` is the parity of the nots above the current node.
bool RuleNode::match(TokenValues const& values) const
{
    struct Pending {
        RuleNode const* node;
        bool negate;
    };
    boost::container::small_vector<Pending, 16> pending;
    RuleNode const* node = this;
    bool negate = false;
    for (;;) {
        bool result = false;
        switch (node->_type) {
        case RuleEnums::Criterion:
            result = node->_storage.criteria != nullptr && node->_storage.criteria->match(values);
            break;
        case RuleEnums::And:
        case RuleEnums::Or:
            if (!node->_storage.args.bothvalid())
                break;
            pending.push_back({node, negate});
            node = node->_storage.args.left;
            negate = false;
            continue;
        case RuleEnums::Not:
            if (node->_storage.args.left == nullptr)
                break;
            node = node->_storage.args.left;
            negate = !negate;
            continue;
        default:
            break;
        }
        result = result != negate;
        // Hand the value up to the waiting operators until one needs its right operand.
        for (;;) {
            if (pending.empty())
                return result;
            Pending const up = pending.back();
            pending.pop_back();
            bool const decided = up.node->_type == RuleEnums::And ? !result : result;
            if (decided) {
                result = result != up.negate;
                continue;
            }
            node = up.node->_storage.args.right;
            negate = up.negate;
            break;
        }
    }
}

// ---- Rule ----

Rule::Rule(std::string text, uint64_t userData) : _userData(userData), _text(std::move(text)) {}

Rule::~Rule() = default;

void Rule::addCriteria(RuleCriteria const& criteria)
{
    _criteria.push_back(criteria);
    setEvalStack();
    _nodes.clear();
}

void Rule::setEvalStack()
{
    _evalStack.resize(_criteria.size(), false);
}

void Rule::buildRuleTree()
{
    _nodes.clear();
    _nodes.reserve(_criteria.size());
    boost::container::small_vector<RuleNode const*, 8> work;
    for (RuleCriteria const& entry : _criteria) {
        switch (entry.type()) {
        case RuleEnums::Criterion:
            _nodes.emplace_back(&entry);
            break;
        case RuleEnums::And:
        case RuleEnums::Or: {
            if (work.size() < 2)
                throwEvaluation("Illegal rule evaluation during AND/OR operation", __PRETTY_FUNCTION__, __LINE__);
            RuleNode const* right = work.back();
            work.pop_back();
            RuleNode const* left = work.back();
            work.pop_back();
            _nodes.emplace_back(entry.type(), left, right);
            break;
        }
        case RuleEnums::Not: {
            // A not without an operand cannot come from the parser; refuse it like a bad and/or.
            if (work.empty())
                throwEvaluation("Illegal rule evaluation during AND/OR operation", __PRETTY_FUNCTION__, __LINE__);
            RuleNode const* operand = work.back();
            work.pop_back();
            _nodes.emplace_back(RuleEnums::Not, operand, nullptr);
            break;
        }
        }
        work.push_back(&_nodes.back());
    }
    if (!_criteria.empty() && work.size() != 1)
        throwEvaluation("Illegal rule evaluation for final result", __PRETTY_FUNCTION__, __LINE__);
}

bool Rule::match(TokenValues const& values) const
{
    if (!_nodes.empty())
        return _nodes.back().match(values);
    if (_criteria.empty())
        return true;
    std::size_t p = 0;
    for (RuleCriteria const& entry : _criteria) {
        switch (entry.type()) {
        case RuleEnums::Criterion:
            _evalStack[p++] = entry.match(values);
            break;
        case RuleEnums::And:
            if (p < 2)
                throwEvaluation("Illegal rule evaluation during AND operation", __PRETTY_FUNCTION__, __LINE__);
            --p;
            _evalStack[p - 1] = _evalStack[p - 1] && _evalStack[p];
            break;
        case RuleEnums::Or:
            if (p < 2)
                throwEvaluation("Illegal rule evaluation during OR operation", __PRETTY_FUNCTION__, __LINE__);
            --p;
            _evalStack[p - 1] = _evalStack[p - 1] || _evalStack[p];
            break;
        default:
            break;
        }
    }
    if (p != 1)
        throwEvaluation("Illegal rule evaluation for final result", __PRETTY_FUNCTION__, __LINE__);
    return _evalStack[0];
}

void Rule::expandEntitiesAndRenames(Language const& language)
{
    expandEntitiesAndRenames(getDereferencedEntityMap(language), language);
}

void Rule::expandEntitiesAndRenames(DereferencedEntityMap const& erMap, Language const& language)
{
    auto flagged = [](ConstLanguageTokenPtr const& t, uint32_t flags) { return t && (t->flags() & flags) != 0; };
    std::size_t pos = 0;
    while (pos < _criteria.size()) {
        RuleCriteria const* criterion = &_criteria[pos];
        bool candidate = false;
        if (criterion->type() == RuleEnums::Criterion) {
            ZtAssert(!criterion->lhsKeyTokens().empty());
            ZtAssert(criterion->lhsKeyTokens().front() != nullptr);
            candidate = flagged(criterion->lhsKeyTokens().front(), LanguageToken::ENTITY | LanguageToken::KEYRENAMES);
            for (auto const& rhs : criterion->rhsKeyTokens())
                candidate = candidate || flagged(rhs, LanguageToken::KEYRENAMES);
        }
        if (!candidate) {
            ++pos;
            continue;
        }

        // Right-hand keys with former names stand for themselves and those names.
        bool renamedRhs = false;
        RuleCriteria::Keys newRhs;
        for (auto const& rhs : criterion->rhsKeyTokens()) {
            if (!flagged(rhs, LanguageToken::KEYRENAMES)) {
                if (std::find(newRhs.begin(), newRhs.end(), rhs) == newRhs.end())
                    newRhs.push_back(rhs);
                continue;
            }
            auto found = erMap.find(rhs->name());
            if (found == erMap.end()) {
                // No former names known (the map comes from the language's own entities): the key
                // stands for itself, as on the left-hand side.
                if (std::find(newRhs.begin(), newRhs.end(), rhs) == newRhs.end())
                    newRhs.push_back(rhs);
                continue;
            }
            renamedRhs = true;
            for (auto const& k : found->second)
                if (std::find_if(newRhs.begin(), newRhs.end(), [&](auto const& t) { return t->id() == k->id(); }) ==
                    newRhs.end())
                    newRhs.push_back(k);
        }
        if (renamedRhs) {
            RuleCriteria replaced(criterion->lhsKeyTokens(), criterion->getOperator(), newRhs);
            _criteria[pos] = std::move(replaced);
            criterion = &_criteria[pos];
        }

        auto pos2 = erMap.find(criterion->lhsKeyTokens().front()->name());
        if (pos2 == erMap.end()) {
            ++pos;
            continue;
        }
        if (pos2->second.empty())
            ThrowException(RoleException("", "", "", 0), __PRETTY_FUNCTION__, __LINE__);

        RuleEnums::CompareType const op = criterion->getOperator();
        std::vector<RuleCriteria> expanded;
        for (auto const& listed : pos2->second) {
            ConstLanguageTokenPtr tokenPtr = language.getToken(listed->key());
            ZtAssert(tokenPtr != nullptr);
            if (!criterion->getRanges().empty() || criterion->rhsKeyTokens().empty())
                expanded.emplace_back(tokenPtr, op, criterion->getRanges());
            else
                expanded.emplace_back(tokenPtr, op, criterion->rhsKeyTokens());
        }
        RuleEnums::CriteriaType const join =
            (op == RuleEnums::NotEqual || op == RuleEnums::NotExists) ? RuleEnums::And : RuleEnums::Or;
        std::size_t const n = expanded.size();
        for (std::size_t i = 1; i < n; ++i)
            expanded.emplace_back(join);
        _criteria.erase(_criteria.begin() + static_cast<std::ptrdiff_t>(pos));
        _criteria.insert(_criteria.begin() + static_cast<std::ptrdiff_t>(pos), expanded.begin(), expanded.end());
        pos += expanded.size();
    }
    setEvalStack();
    _nodes.clear();
}

void Rule::getPostFilterRanges(ConstLanguageTokenPtr const& token, std::vector<Range>& ranges) const
{
    if (!token || (token->flags() & LanguageToken::SINGLETON) == 0)
        return;
    for (RuleCriteria const& entry : _criteria) {
        if (entry.type() == RuleEnums::Or) {
            ranges.clear();
            return;
        }
        if (entry.type() != RuleEnums::Criterion || entry.getOperator() != RuleEnums::Equal ||
            !hasLhsKey(entry, token->key()))
            continue;
        for (Range const& range : entry.getRanges()) {
            bool skip = false;
            for (Range const& held : ranges) {
                if (held == range) {
                    skip = true;
                    break;
                }
                if (held.intersects(range)) {
                    ranges.clear();
                    return;
                }
            }
            if (!skip)
                ranges.push_back(range);
        }
    }
}

void Rule::maskTokenValues(TokenValues& values) const
{
    for (RuleCriteria const& entry : _criteria)
        entry.maskTokenValues(values);
}

bool Rule::operator<(Rule const& other) const
{
    if (_order != other._order)
        return _order < other._order;
    return _id < other._id;
}

DefaultRule::DefaultRule(uint64_t userData) : Rule("*", userData) {}

bool DefaultRule::match(TokenValues const&) const
{
    return true;
}

std::set<LanguageKey> getLhsKeys(Rule const& rule)
{
    std::set<LanguageKey> keys;
    for (RuleCriteria const& entry : rule.getCriteria())
        for (auto const& token : entry.lhsKeyTokens())
            keys.insert(token->key());
    return keys;
}

} // namespace zt
