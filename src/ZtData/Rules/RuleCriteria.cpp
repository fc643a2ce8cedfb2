#include "ZtData/Rules/RuleCriteria.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtData/Rules/NumericCompare.h"
#include "ZtData/Rules/TokenValues.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

namespace zt {

namespace {

[[noreturn]] void throwCriteriaArgument(char const* text, char const* function, int line)
{
    ThrowException(ArgumentError(text, "", 0), function, line);
}

bool isUnary(RuleEnums::CompareType op)
{
    return op == RuleEnums::Exists || op == RuleEnums::NotExists;
}

bool needsTextKey(RuleEnums::CompareType op)
{
    return op == RuleEnums::Contains || op == RuleEnums::Regex || op == RuleEnums::Length ||
           op == RuleEnums::Begins || op == RuleEnums::Ends;
}

bool needsUnsignedRanges(RuleEnums::CompareType op)
{
    return op == RuleEnums::Length || op == RuleEnums::Count || op == RuleEnums::CountUnique;
}

ZtVariantFormat expectedRhsFormat(RuleEnums::CompareType op, ZtVariantFormat keyFormat)
{
    return needsUnsignedRanges(op) ? ztUInt64 : keyFormat;
}

// Order of reversed byte strings, bytes as signed chars; a suffix of another sorts first.
bool reversedLess(Variant const& a, Variant const& b)
{
    uint8_t const* ab = a.cbegin();
    uint8_t const* ae = a.cend();
    uint8_t const* bb = b.cbegin();
    uint8_t const* be = b.cend();
    while (ae != ab && be != bb) {
        --ae;
        --be;
        auto const ca = static_cast<signed char>(*ae);
        auto const cb = static_cast<signed char>(*be);
        if (ca != cb)
            return ca < cb;
    }
    return ae == ab && be != bb;
}

bool validate_and_check_for_singleton_ranges(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op,
                                             RuleCriteria::Ranges const& ranges)
{
    ZtAssert(key != nullptr);
    ZtAssert(op != RuleEnums::Undefined);
    if (isUnary(op)) {
        if (!ranges.empty())
            throwCriteriaArgument("range not permitted for unary operation", __PRETTY_FUNCTION__, __LINE__);
        return true;
    }
    if (ranges.empty())
        throwCriteriaArgument("range required for binary operation", __PRETTY_FUNCTION__, __LINE__);
    if (needsTextKey(op) && key->format() != ztText)
        throwCriteriaArgument("comparison type requires text key format", __PRETTY_FUNCTION__, __LINE__);
    unsigned const firstFormat = ranges.front().start().format();
    if (needsUnsignedRanges(op)) {
        if (!boundary_format(firstFormat) && !unsigned_integer_format(firstFormat))
            throwCriteriaArgument("operation requires unsigned integer type", __PRETTY_FUNCTION__, __LINE__);
    } else if (!compatible_formats(firstFormat, key->format())) {
        throwCriteriaArgument("operation requires keys and ranges to have compatible formats", __PRETTY_FUNCTION__,
                      __LINE__);
    }
    bool result = ranges.front().singleton();
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (!ranges[i].singleton())
            result = false;
        if (!compatible_formats(ranges[i].start().format(), firstFormat))
            throwCriteriaArgument("inconsistent range formats", __PRETTY_FUNCTION__, __LINE__);
    }
    // A pattern that does not compile refuses the criterion now, not at every session.
    if (op == RuleEnums::Regex)
        for (Range const& range : ranges)
            range.compileRegex();
    return result;
}

// ---- matching ----

using Values = TokenValues::ValueRange;

// Values of one family compare as their keys do: integers of any width by their number (the
// converting comparisons between integer formats are exact), IPv4 and MAC only among themselves.
// Family 0 for every other format (also DayOfWeek and HourOfDay, which order as signed bytes
// among themselves but as unsigned ones against other formats).
struct TypedKey {
    uint8_t family = 0;
    RuleCriteria::TypedRanges::Key key;
};

TypedKey criteriaIntegerKey(int64_t v)
{
    return {1, {v >= 0, static_cast<uint64_t>(v)}};
}

TypedKey typedKey(Variant const& v)
{
    switch (v.format()) {
    case ztInt8:
        return criteriaIntegerKey(v.getInt8());
    case ztUInt8:
        return criteriaIntegerKey(v.getUInt8());
    case ztInt16:
        return criteriaIntegerKey(v.getInt16());
    case ztUInt16:
        return criteriaIntegerKey(v.getUInt16());
    case ztInt32:
        return criteriaIntegerKey(v.getInt32());
    case ztUInt32:
        return criteriaIntegerKey(v.getUInt32());
    case ztInt64:
        return criteriaIntegerKey(v.getInt64());
    case ztTimeT:
        return criteriaIntegerKey(v.getTime());
    case ztUInt64:
        return {1, {true, v.getUInt64()}};
    case ztIPv4:
        return {2, {true, v.getUInt32()}};
    case ztMAC:
        return {3, {true, v.getUInt64()}};
    default:
        return {};
    }
}

RuleCriteria::TypedRanges buildTypedRanges(RuleCriteria::Ranges const& ranges)
{
    using Key = RuleCriteria::TypedRanges::Key;
    RuleCriteria::TypedRanges built;
    built.singletons = true;
    for (Range const& range : ranges) {
        // An open start lies below every value (it stands for the lowest of the value's own
        // format), an open stop above every value.
        bool const openStart = range.start().format() == ztLowerBound;
        bool const openStop = range.stop().format() == ztUpperBound;
        TypedKey const start = openStart ? TypedKey() : typedKey(range.start());
        TypedKey const stop = openStop ? TypedKey() : typedKey(range.stop());
        uint8_t const family = openStart ? stop.family : start.family;
        if (family == 0 || (!openStart && start.family != family) || (!openStop && stop.family != family) ||
            (!built.bounds.empty() && family != built.family))
            return {};
        built.family = family;
        built.bounds.emplace_back(openStart ? Key{false, 0} : start.key,
                                  openStop ? Key{true, std::numeric_limits<uint64_t>::max()} : stop.key);
        built.singletons = built.singletons && range.singleton();
    }
    return built;
}

// Whether a range of the sorted single values equals v: found by binary search, then confirmed
// by the equality itself. A value the order cannot place (another kind of format, where every
// comparison is false) lands on the first range and is not taken for a match.
bool holdsSingleton(RuleCriteria::Ranges const& ranges, Variant const& v)
{
    auto const below = [](Range const& range, Variant const& value) {
        return numeric_less(range.start(), value) ||
               (numeric_equal(range.start(), value) && numeric_less(range.stop(), value));
    };
    auto it = std::lower_bound(ranges.begin(), ranges.end(), v, below);
    return it != ranges.end() && numeric_equal(v, it->start());
}

bool match_equal_singletons(RuleCriteria::Ranges const& ranges, Values const& values)
{
    for (Variant const* v : values)
        if (ranges.size() == 1 ? ranges.front().inbounds(RuleEnums::Equal, *v) : holdsSingleton(ranges, *v))
            return true;
    return false;
}

bool match_equal(RuleCriteria::Ranges const& ranges, Values const& values, bool singletons)
{
    if (singletons)
        return match_equal_singletons(ranges, values);
    for (Variant const* v : values) {
        for (Range const& range : ranges) {
            if (range.inbounds(RuleEnums::Less, *v))
                break; // the ranges ascend: none further on can hold it
            if (range.inbounds(RuleEnums::Equal, *v))
                return true;
        }
    }
    return false;
}

bool match_inbounds(RuleEnums::CompareType op, RuleCriteria::Ranges const& ranges, Values const& values)
{
    for (Variant const* v : values)
        for (Range const& range : ranges)
            if (range.inbounds(op, *v))
                return true;
    return false;
}

uint8_t foldAscii(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

// The bytes of a text as begins reads them (forward) or as ends does (from the last byte back),
// ASCII letters folded. The begins and ends texts are sorted and searched by one order of such
// views, unsigned bytes, so that the search always follows the order the texts were sorted in.
struct AffixView {
    uint8_t const* bytes;
    std::size_t size;
    bool reverse = false;

    AffixView(uint8_t const* b, std::size_t n, bool r) : bytes(b), size(n), reverse(r) {}
    AffixView(std::string const& s, bool r) : AffixView(reinterpret_cast<uint8_t const*>(s.data()), s.size(), r) {}
    AffixView(Variant const& v, bool r) : AffixView(v.cbegin(), v.size(), r) {}

    uint8_t operator[](std::size_t i) const { return foldAscii(reverse ? bytes[size - 1 - i] : bytes[i]); }
};

bool affixLess(AffixView const& a, AffixView const& b)
{
    std::size_t const n = std::min(a.size, b.size);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i];
    return a.size < b.size;
}

// Whether value starts with pattern, both read in their own direction.
bool startsWith(AffixView const& value, AffixView const& pattern)
{
    if (pattern.size > value.size)
        return false;
    for (std::size_t i = 0; i < pattern.size; ++i)
        if (value[i] != pattern[i])
            return false;
    return true;
}

RuleCriteria::TypedRanges buildTextRanges(RuleEnums::CompareType op, RuleCriteria::Ranges const& ranges)
{
    RuleCriteria::TypedRanges built;
    if (ranges.empty())
        return built;
    for (Range const& range : ranges) {
        if (range.start().format() != ztText)
            return {};
        std::string text(reinterpret_cast<char const*>(range.start().cbegin()), range.start().size());
        for (char& c : text)
            c = static_cast<char>(foldAscii(static_cast<uint8_t>(c)));
        built.texts.push_back(std::move(text));
    }
    if (op != RuleEnums::Contains) {
        bool const reverse = op == RuleEnums::Ends;
        std::vector<std::string>& texts = built.texts;
        std::sort(texts.begin(), texts.end(), [reverse](std::string const& a, std::string const& b) {
            return affixLess(AffixView(a, reverse), AffixView(b, reverse));
        });
        // A text that starts (ends) with another matches nothing more, and would stand between
        // that one and the values it matches; once they are gone, the only text a value can start
        // (end) with is the last text not above the value.
        std::size_t kept = 1;
        for (std::size_t i = 1; i < texts.size(); ++i)
            if (!startsWith(AffixView(texts[i], reverse), AffixView(texts[kept - 1], reverse)))
                texts[kept++].swap(texts[i]);
        texts.resize(kept);
    }
    built.family = RuleCriteria::TypedRanges::TEXT;
    return built;
}

bool equalFolded(uint8_t const* value, std::string const& folded)
{
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (foldAscii(value[i]) != static_cast<uint8_t>(folded[i]))
            return false;
    return true;
}

// Begins or ends of the Text value against a long list of texts: only the last text not above the
// value can match (see TypedRanges). Kept out of line: the short lists of the hot path walk them.
[[gnu::noinline]] bool affixSearch(RuleEnums::CompareType op, Variant const& v, std::vector<std::string> const& texts)
{
    bool const reverse = op == RuleEnums::Ends;
    AffixView const value(v, reverse);
    auto const above = std::upper_bound(texts.begin(), texts.end(), value,
                                        [reverse](AffixView const& val, std::string const& text) {
                                            return affixLess(val, AffixView(text, reverse));
                                        });
    return above != texts.begin() && startsWith(value, AffixView(*std::prev(above), reverse));
}

// Contains, begins and ends of the Text value against the folded texts.
bool textHolds(RuleEnums::CompareType op, Variant const& v, std::vector<std::string> const& texts)
{
    constexpr std::size_t shortList = 4;
    if (op != RuleEnums::Contains && texts.size() > shortList)
        return affixSearch(op, v, texts);
    uint8_t const* bytes = v.cbegin();
    std::size_t const n = v.size();
    for (std::string const& text : texts) {
        std::size_t const m = text.size();
        if (m > n)
            continue;
        switch (op) {
        case RuleEnums::Begins:
            if (equalFolded(bytes, text))
                return true;
            break;
        case RuleEnums::Ends:
            if (equalFolded(bytes + (n - m), text))
                return true;
            break;
        default:
            for (std::size_t i = 0; i + m <= n; ++i)
                if (equalFolded(bytes + i, text))
                    return true;
            break;
        }
    }
    return false;
}

// Whether one of the typed ranges holds the key: by binary search among single values, else by
// the ascending starts.
[[gnu::always_inline]] inline bool typedHolds(RuleCriteria::TypedRanges const& typed,
                                              RuleCriteria::TypedRanges::Key const& key)
{
    using Key = RuleCriteria::TypedRanges::Key;
    if (typed.singletons) {
        auto const it = std::lower_bound(typed.bounds.begin(), typed.bounds.end(), key,
                                         [](auto const& bound, Key const& k) { return bound.first < k; });
        return it != typed.bounds.end() && it->first == key;
    }
    for (auto const& [low, high] : typed.bounds) {
        if (key < low)
            break; // the ranges ascend: none further on can hold it
        if (key <= high)
            return true;
    }
    return false;
}

// The comparisons above answered from the typed ranges: 1 or 0, or -1 when a value is not of
// their family (or the ranges have no keys for the question), and the ranges must answer.
int match_typed(RuleEnums::CompareType op, RuleCriteria::TypedRanges const& typed, bool singletons,
                Values const& values)
{
    using Key = RuleCriteria::TypedRanges::Key;
    bool const equality = op == RuleEnums::Equal || op == RuleEnums::NotEqual;
    bool const counting = op == RuleEnums::Count || op == RuleEnums::CountUnique; // see match_count
    if (typed.family == 0 || counting || (equality && singletons && !typed.singletons))
        return -1;
    bool hit = false;
    if (typed.family == RuleCriteria::TypedRanges::TEXT) {
        for (Variant const* v : values) {
            // Other formats are refused (or compared byte-wise) by the ranges themselves.
            if (v->format() != ztText)
                return -1;
            if (textHolds(op, *v, typed.texts))
                return 1;
        }
        return 0;
    }
    for (Variant const* v : values) {
        TypedKey const typedValue = typedKey(*v);
        if (typedValue.family != typed.family)
            return -1;
        Key const& key = typedValue.key;
        if (equality) {
            hit = typedHolds(typed, key);
        } else {
            for (auto const& [low, high] : typed.bounds) {
                hit = op == RuleEnums::Greater        ? key > high
                      : op == RuleEnums::GreaterEqual ? key >= low
                      : op == RuleEnums::Less         ? key < low
                                                      : key <= high;
                if (hit)
                    break;
            }
        }
        if (hit)
            break;
    }
    return op == RuleEnums::NotEqual ? !hit : hit;
}

// Values or ranges the typed texts do not hold (not text): every range is tried, on the raw bytes.
bool match_begins_ends(RuleEnums::CompareType op, RuleCriteria::Ranges const& ranges, Values const& values)
{
    bool const reverse = op == RuleEnums::Ends;
    for (Variant const* v : values)
        for (Range const& range : ranges)
            if (startsWith(AffixView(*v, reverse), AffixView(range.start(), reverse)))
                return true;
    return false;
}

// The count is taken as a UInt32 value; integer bounds answer from their keys.
bool match_count(RuleCriteria::Ranges const& ranges, RuleCriteria::TypedRanges const& typed, std::size_t n)
{
    TypedKey const key = criteriaIntegerKey(static_cast<uint32>(n));
    if (typed.family == key.family)
        return typedHolds(typed, key.key);
    Variant const count(static_cast<uint32>(n));
    for (Range const& range : ranges)
        if (range.inbounds(RuleEnums::Equal, count))
            return true;
    return false;
}

template <class Seq>
std::size_t get_unique_count(Seq const& values)
{
    std::map<Variant const*, unsigned, p_less> seen;
    for (Variant const* v : values)
        ++seen[v];
    return seen.size();
}

bool match_count_unique(RuleCriteria::Ranges const& ranges, RuleCriteria::TypedRanges const& typed,
                        Values const& values)
{
    if (values.empty())
        return false;
    return match_count(ranges, typed, get_unique_count(values));
}

bool matchOneLHS(Values const& values, RuleEnums::CompareType op, RuleCriteria::Ranges const& ranges,
                 RuleCriteria::TypedRanges const& typed, bool singletons)
{
    int const typedAnswer = match_typed(op, typed, singletons, values);
    if (typedAnswer >= 0)
        return typedAnswer == 1;
    switch (op) {
    case RuleEnums::Equal:
        return match_equal(ranges, values, singletons);
    case RuleEnums::NotEqual:
        return !match_equal(ranges, values, singletons);
    case RuleEnums::Contains:
    case RuleEnums::Regex:
    case RuleEnums::Length:
    case RuleEnums::Greater:
    case RuleEnums::GreaterEqual:
    case RuleEnums::Less:
    case RuleEnums::LessEqual:
        return match_inbounds(op, ranges, values);
    case RuleEnums::Exists:
        return !values.empty();
    case RuleEnums::NotExists:
        return values.empty();
    case RuleEnums::Begins:
    case RuleEnums::Ends:
        return match_begins_ends(op, ranges, values);
    case RuleEnums::Count:
        return match_count(ranges, typed, values.size());
    case RuleEnums::CountUnique:
        return match_count_unique(ranges, typed, values);
    case RuleEnums::Undefined:
        ZtAssert(op != RuleEnums::Undefined);
        return false;
    default:
        return false;
    }
}

using Comparator = std::function<bool(Variant const&, Variant const&)>;
using KeyTest = std::function<bool(Values const&, Values const&)>;

// A text test of l against pattern r; a pair it cannot test does not match.
template <bool (Variant::*Test)(Variant const&) const>
bool textTest(Variant const& l, Variant const& r)
{
    try {
        return (l.*Test)(r);
    } catch (...) {
        return false;
    }
}

Comparator get_comparator(RuleEnums::CompareType op)
{
    switch (op) {
    case RuleEnums::Equal:
        return [](Variant const& l, Variant const& r) { return numeric_equal(l, r); };
    case RuleEnums::NotEqual:
        return [](Variant const& l, Variant const& r) { return !numeric_equal(l, r); };
    case RuleEnums::Contains:
        return textTest<&Variant::contains>;
    case RuleEnums::Begins:
        return textTest<&Variant::begins>;
    case RuleEnums::Ends:
        return textTest<&Variant::ends>;
    case RuleEnums::Greater:
        return [](Variant const& l, Variant const& r) { return numeric_greater(l, r); };
    case RuleEnums::GreaterEqual:
        return [](Variant const& l, Variant const& r) { return numeric_greater_or_equal(l, r); };
    case RuleEnums::Less:
        return [](Variant const& l, Variant const& r) { return numeric_less(l, r); };
    case RuleEnums::LessEqual:
        return [](Variant const& l, Variant const& r) { return numeric_less_or_equal(l, r); };
    case RuleEnums::Length:
        return [](Variant const& l, Variant const& r) {
            return converting_compare(static_cast<uint16>(l.size()), r, converting_equal{});
        };
    default:
        ZtAssert("get_comparator: compare type without a key-to-key comparator", __FILE__, __LINE__);
    }
}

bool match_key_values(Values const& left, Values const& right, Comparator const& comparator)
{
    for (Variant const* l : left)
        for (Variant const* r : right)
            if (comparator(*l, *r))
                return true;
    return false;
}

KeyTest get_match_keys_test(RuleEnums::CompareType op)
{
    switch (op) {
    case RuleEnums::Count:
        return [](Values const& l, Values const& r) {
            for (Variant const* v : r)
                if (l.size() == as<uint32>(*v))
                    return true;
            return false;
        };
    case RuleEnums::CountUnique:
        return [](Values const& l, Values const& r) {
            std::size_t const unique = get_unique_count(l);
            for (Variant const* v : r)
                if (unique == as<uint32>(*v))
                    return true;
            return false;
        };
    case RuleEnums::Regex:
        return [](Values const&, Values const&) { return false; };
    case RuleEnums::Exists:
    case RuleEnums::NotExists:
    case RuleEnums::Undefined:
        ZtAssert("get_match_keys_test: compare type without right-hand keys", __FILE__, __LINE__);
    default: {
        Comparator comparator = get_comparator(op);
        return [comparator](Values const& l, Values const& r) { return match_key_values(l, r, comparator); };
    }
    }
}

bool match_keys(RuleCriteria::Keys const& lhs, RuleEnums::CompareType op, RuleCriteria::Keys const& rhs,
                TokenValues const& values)
{
    KeyTest const test = get_match_keys_test(op);
    for (auto const& left : lhs) {
        Values const l = values.getValues(left->id());
        if (l.empty())
            continue;
        for (auto const& right : rhs)
            if (test(l, values.getValues(right->id())))
                return true;
    }
    return false;
}

} // namespace

// ---- LeftHandSide ----

void RuleCriteria::LeftHandSide::pushToken(ConstLanguageTokenPtr const& token)
{
    _ids.push_back(token->id());
    _keys.push_back(token);
}

void RuleCriteria::LeftHandSide::swap(LeftHandSide& other) noexcept
{
    _keys.swap(other._keys);
    _ids.swap(other._ids);
}

// ---- RuleCriteria ----

RuleCriteria::RuleCriteria(RuleEnums::CompareType op) : _operator(op) {}

RuleCriteria::RuleCriteria(RuleEnums::CriteriaType type) : _type(type) {}

RuleCriteria::RuleCriteria(RuleEnums::CompareType op, Ranges ranges) : _operator(op)
{
    setRanges(std::move(ranges));
}

RuleCriteria::RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges,
                           helper_constructor_tag)
    : RuleCriteria(op, std::move(ranges))
{
    _singletons = validate_and_check_for_singleton_ranges(key, op, _ranges);
}

RuleCriteria::RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges)
    : RuleCriteria(op, std::move(ranges))
{
    validate(key);
}

RuleCriteria::RuleCriteria(LanguageTokenPtr const& key, RuleEnums::CompareType op, Ranges ranges)
    : RuleCriteria(op, std::move(ranges))
{
    validate(key);
}

void RuleCriteria::validate(ConstLanguageTokenPtr const& key)
{
    ZtAssert(key != nullptr);
    ConstLanguageTokenPtr use = key;
    if (key->format() == ztUndefined) {
        // Text from outside may name such a key: refuse what cannot be inferred instead of asserting.
        if (!key->aliases().empty())
            throwCriteriaArgument("a key of undefined format cannot stand for other keys", __PRETTY_FUNCTION__, __LINE__);
        auto inferred = std::make_shared<LanguageToken>(*key);
        inferred->setFormat(inferKeyFormat(_operator, _ranges));
        use = inferred;
    }
    _singletons = validate_and_check_for_singleton_ranges(use, _operator, _ranges);
    setLhsKey(use);
}

RuleCriteria::RuleCriteria(ConstLanguageTokenPtr const& key, RuleEnums::CompareType op, Keys const& rhsKeys)
    : _operator(op)
{
    ZtAssert(key != nullptr);
    ZtAssert(!rhsKeys.empty() || op == RuleEnums::CompareType::Exists || op == RuleEnums::CompareType::NotExists);
    ZtAssert(op != RuleEnums::CompareType::Undefined);
    setLhsKey(key);
    setRhsKeys(rhsKeys, expectedRhsFormat(op, key->format()));
}

RuleCriteria::RuleCriteria(Keys const& lhsKeys, RuleEnums::CompareType op, Keys const& rhsKeys) : _operator(op)
{
    ZtAssert(!lhsKeys.empty());
    ZtAssert(!rhsKeys.empty());
    ZtAssert(op != RuleEnums::CompareType::Undefined);
    for (auto const& key : lhsKeys)
        _lhs.pushToken(key);
    setRhsKeys(rhsKeys, expectedRhsFormat(op, lhsKeys.front()->format()));
}

RuleCriteria::RuleCriteria(RuleCriteria const& criterion, Ranges ranges)
    : _type(criterion._type)
    , _operator(criterion._operator)
    , _singletons(criterion._singletons)
    , _rhsKeys(criterion._rhsKeys)
    , _lhs(criterion._lhs)
{
    setRanges(std::move(ranges));
}

RuleCriteria& RuleCriteria::operator=(RuleCriteria&& other) noexcept
{
    RuleCriteria tmp(std::move(other));
    swap(tmp);
    return *this;
}

void RuleCriteria::swap(RuleCriteria& other) noexcept
{
    std::swap(_type, other._type);
    std::swap(_operator, other._operator);
    _lhs.swap(other._lhs);
    _rhsKeys.swap(other._rhsKeys);
    _ranges.swap(other._ranges);
    std::swap(_typed, other._typed);
    std::swap(_singletons, other._singletons);
}

ZtVariantFormat RuleCriteria::inferKeyFormat(RuleEnums::CompareType op, Ranges const& ranges)
{
    if (needsTextKey(op))
        return ztText;
    if (ranges.empty())
        return ztUndefined;
    Range const& first = ranges.front();
    if (first.start().format() == ztLowerBound)
        return first.stop().format();
    return first.start().format();
}

void RuleCriteria::setRanges(Ranges ranges)
{
    ZtAssert(this->_operator != RuleEnums::Undefined);
    if (_operator == RuleEnums::Ends)
        std::sort(ranges.begin(), ranges.end(),
                  [](Range const& a, Range const& b) { return reversedLess(a.start(), b.start()); });
    else
        std::sort(ranges.begin(), ranges.end());
    _ranges = std::move(ranges);
    bool const typed = _operator == RuleEnums::Equal || _operator == RuleEnums::NotEqual ||
                       _operator == RuleEnums::Greater || _operator == RuleEnums::GreaterEqual ||
                       _operator == RuleEnums::Less || _operator == RuleEnums::LessEqual ||
                       _operator == RuleEnums::Count || _operator == RuleEnums::CountUnique;
    bool const text = _operator == RuleEnums::Contains || _operator == RuleEnums::Begins || _operator == RuleEnums::Ends;
    _typed = typed ? buildTypedRanges(_ranges) : text ? buildTextRanges(_operator, _ranges) : TypedRanges();
}

void RuleCriteria::setLhsKey(ConstLanguageTokenPtr const& key)
{
    ZtAssert(key != nullptr);
    if (key->aliases().empty()) {
        _lhs.pushToken(key);
        return;
    }
    for (auto const& alias : key->aliases())
        _lhs.pushToken(alias);
}

void RuleCriteria::setRhsKey(ConstLanguageTokenPtr const& key)
{
    ZtAssert(key != nullptr);
    if (key->aliases().empty()) {
        _rhsKeys.push_back(key);
        return;
    }
    for (auto const& alias : key->aliases())
        _rhsKeys.push_back(alias);
}

void RuleCriteria::setRhsKeys(Keys const& keys, ZtVariantFormat expected)
{
    for (auto const& key : keys) {
        ZtAssert(key != nullptr);
        if (!compatible_formats(expected, key->format()))
            throwCriteriaArgument("comparison of keys with incompatible formats", __PRETTY_FUNCTION__, __LINE__);
        setRhsKey(key);
    }
}

void RuleCriteria::maskTokenValues(TokenValues& values) const
{
    for (uint32_t id : _lhs.ids())
        values.setMaskKey(id);
    for (auto const& key : _rhsKeys)
        values.setMaskKey(key->id());
}

bool RuleCriteria::match(TokenValues const& values) const
{
    if (!_rhsKeys.empty())
        return match_keys(_lhs.keys(), _operator, _rhsKeys, values);
    if (_lhs.single())
        return matchOneLHS(values.getValues(_lhs.ids().front()), _operator, _ranges, _typed, _singletons);
    // A negation over a key group holds only when it holds for every key, as the widened form of
    // an entity (joined by And) does; every other comparison holds for any one key.
    bool const negation = _operator == RuleEnums::NotEqual || _operator == RuleEnums::NotExists;
    for (uint32_t id : _lhs.ids()) {
        bool const hit = matchOneLHS(values.getValues(id), _operator, _ranges, _typed, _singletons);
        if (negation && !hit)
            return false;
        if (!negation && hit)
            return true;
    }
    return negation && !_lhs.ids().empty();
}

bool hasLhsKey(RuleCriteria const& criterion, LanguageKey const& key)
{
    for (auto const& token : criterion.lhsKeyTokens())
        if (token->key() == key)
            return true;
    return false;
}

} // namespace zt
