#pragma once

// One entry of a compiled rule: a leaf criterion (left-hand keys, a compare type, and ranges or
// right-hand keys) or a logical node (and, or, not) of the rule's postfix list.

#include "ZtData/Language/LanguageToken.h"
#include "ZtData/Rules/Range.h"
#include "ZtData/Rules/RuleEnums.h"

#include <boost/container/small_vector.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zt {

class TokenValues;

class RuleCriteria {
public:
    using Keys = std::vector<ConstLanguageTokenPtr>;
    using Ranges = std::vector<Range>;

    class LeftHandSide {
    public:
        void pushToken(ConstLanguageTokenPtr const& token);
        Keys const& keys() const { return _keys; }
        boost::container::small_vector<uint32_t, 2> const& ids() const { return _ids; }
        bool single() const { return _ids.size() == 1; }
        void swap(LeftHandSide& other) noexcept;

    private:
        boost::container::small_vector<uint32_t, 2> _ids;
        Keys _keys;
    };

    // The ranges in plain form, built with them, so that a session value of the matching kind is
    // compared without reading the ranges. Equality and order comparisons whose bounds all belong
    // to one family of formats (integers of any width, IPv4, MAC) keep keys: (not negative, two's
    // complement bits), which order as the numbers do; an open start is the lowest key of all and
    // an open stop the highest; counts compare against the same keys. Contains, begins and ends
    // over text ranges keep the texts with ASCII letters lower-cased; for begins and ends they are
    // sorted by unsigned bytes (ends read from the last byte back), and a text that extends
    // another is dropped, so that the last text not above a value is the only candidate.
    struct TypedRanges {
        using Key = std::pair<bool, uint64_t>;
        static constexpr uint8_t TEXT = 0xFF;
        uint8_t family = 0;                      // 0: none
        bool singletons = false;                 // every range a single value
        std::vector<std::pair<Key, Key>> bounds; // start and stop of each range, in (ascending) range order
        std::vector<std::string> texts;
    };

    struct helper_constructor_tag {};

    explicit RuleCriteria(RuleEnums::CompareType op);
    explicit RuleCriteria(RuleEnums::CriteriaType type);
    RuleCriteria(RuleEnums::CompareType op, Ranges ranges);
    // Validates without adding the key to the left-hand side.
    RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges, helper_constructor_tag);
    // A key of undefined format takes its format from the comparison (see the changeable form).
    RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges);
    // A key of undefined format takes the format inferred from op and the ranges. The criterion
    // holds its own copy of the token with that format: shared language tokens are never written.
    RuleCriteria(LanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges);
    RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Keys const& rhsKeys);
    RuleCriteria(Keys const& lhsKeys, RuleEnums::CompareType op, Keys const& rhsKeys);
    RuleCriteria(RuleCriteria const& criterion, Ranges ranges);

    RuleCriteria(RuleCriteria const&) = default;
    RuleCriteria(RuleCriteria&&) noexcept = default;
    RuleCriteria& operator=(RuleCriteria const&) = default;
    RuleCriteria& operator=(RuleCriteria&& other) noexcept;
    void swap(RuleCriteria& other) noexcept;

    void setRanges(Ranges ranges);
    void setLhsKey(ConstLanguageTokenPtr const& key);
    void setRhsKey(ConstLanguageTokenPtr const& key);
    void setRhsKeys(Keys const& keys, ZtVariantFormat expected);

    void maskTokenValues(TokenValues& values) const;
    bool match(TokenValues const& values) const;

    RuleEnums::CriteriaType type() const { return _type; }
    RuleEnums::CompareType getOperator() const { return _operator; }
    Ranges const& getRanges() const { return _ranges; }
    Keys const& lhsKeyTokens() const { return _lhs.keys(); }
    LeftHandSide const& lhs() const { return _lhs; }
    Keys const& rhsKeyTokens() const { return _rhsKeys; }
    bool singletons() const { return _singletons; }

    // The format a key of undefined format takes from op and the (sorted) ranges.
    static ZtVariantFormat inferKeyFormat(RuleEnums::CompareType op, Ranges const& ranges);

private:
    void validate(ConstLanguageTokenPtr const& key);

    // What matching reads comes first, so that it shares the fewest cache lines.
    RuleEnums::CriteriaType _type = RuleEnums::Criterion;
    RuleEnums::CompareType _operator = RuleEnums::Undefined;
    bool _singletons = false;
    TypedRanges _typed; // built with the ranges
    Keys _rhsKeys;
    LeftHandSide _lhs;
    Ranges _ranges;
};

inline void swap(RuleCriteria& a, RuleCriteria& b) noexcept
{
    a.swap(b);
}

bool hasLhsKey(RuleCriteria const& criterion, LanguageKey const& key);

} // namespace zt
