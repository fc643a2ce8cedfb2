// The rule grammar: a top-down parser over the trimmed rule text. Alternatives are tried
// in a fixed order; a soft failure restores the position and lets the next alternative try, a
// required element that fails ends the parse with its position and what was expected there.

#include "ZtCore/Exception.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Rules/NumericCompare.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtUtils/Grammar/IPGrammars.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"
#include "ZtUtils/Grammar/RtpGrammar.h"

#include <boost/spirit/include/qi_parse.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace zt {

RuleParserError::RuleParserError(std::size_t position, std::string const& message)
    : Exception(message, "", 0), pos(position)
{
}

RuleParserError::RuleParserError(std::size_t position, std::vector<std::string> expectedList,
                                 std::string const& message)
    : Exception(message, "", 0), pos(position), expected(std::move(expectedList))
{
    if (message.empty()) {
        std::string composed = "expected ";
        bool first = true;
        for (auto const& e : expected) {
            if (e.empty())
                continue;
            if (!first)
                composed += " or ";
            composed += e;
            first = false;
        }
        setMessage(composed);
    }
}

void to_json(nlohmann::json& out, RuleParserError const& error)
{
    out = nlohmann::json::object();
    out["pos"] = error.pos;
    out["expected"] = error.expected;
    out["message"] = error.what();
}

namespace {

using Ranges = RuleCriteria::Ranges;
using Keys = RuleCriteria::Keys;

// Open parentheses (negations included) allowed at once. The parser keeps them on the heap; the
// bound limits what nesting adds to the depth of the compiled rule's tree, which matching walks
// recursively.
constexpr std::size_t MAX_NESTING = 256;

// A required element that failed.
struct Expectation {
    char const* where;
    std::vector<std::string> expected;
};

constexpr char const* LABEL_UNNAMED = "unnamed-rule";
constexpr char const* LABEL_KEY = "a key";
constexpr char const* LABEL_KEYS = "a comma-separated list of keys";
constexpr char const* LABEL_UPPER = "an upper boundary (\"u\")";
constexpr char const* LABEL_DASH = "\"-\"";
constexpr char const* LABEL_HEX = "a hexadecimal digit";
constexpr char const* LABEL_TIME_POINT = "a quoted time string or a time value or a relative time point";
constexpr char const* LABEL_TIME = "a quoted time string or time value";
constexpr char const* LABEL_QUOTED = "a quoted string";
constexpr char const* LABEL_BINARY = "a hexadecimal-encoded binary";
constexpr char const* LABEL_IPV4 = "an IPv4 address";
constexpr char const* LABEL_IPV6 = "an IPv6 address";
constexpr char const* LABEL_MAC = "a MAC address";
constexpr char const* LABEL_NUMBER = "a number";
constexpr char const* LABEL_SCALAR = "a scalar value";

enum class Kind { Time, IPv4, IPv6, MAC, Numeric, Text, Binary, Inferred, None };

bool isNumericListFormat(unsigned f)
{
    return (f >= ztInt8 && f <= ztUInt64) || f == ztFloat32 || f == ztFloat64 || f == ztDayOfWeek ||
           f == ztHourOfDay;
}

Kind kindOf(unsigned f)
{
    switch (f) {
    case ztUndefined:
        return Kind::Inferred;
    case ztTimeT:
        return Kind::Time;
    case ztIPv4:
        return Kind::IPv4;
    case ztIPv6:
        return Kind::IPv6;
    case ztMAC:
        return Kind::MAC;
    case ztText:
        return Kind::Text;
    case ztBinary:
        return Kind::Binary;
    default:
        return isNumericListFormat(f) ? Kind::Numeric : Kind::None;
    }
}

char const* listLabel(Kind k)
{
    switch (k) {
    case Kind::Time:
        return "a comma-separated list of time ranges or values";
    case Kind::IPv4:
        return "a comma-separated list of IPv4 address ranges, values, or a CIDR range";
    case Kind::IPv6:
        return "a comma-separated list of IPv6 address ranges, values, or a CIDR range";
    case Kind::MAC:
        return "a comma-separated list of MAC address ranges or values";
    case Kind::Numeric:
        return "a comma-separated list of 64-bit numeric ranges, values, or value aliases";
    case Kind::Text:
        return "a comma-separated list of quoted string ranges or values";
    case Kind::Binary:
        return "a comma-separated list of binary values";
    case Kind::Inferred:
        return "a comma-separated list of scalar values or ranges";
    default:
        return LABEL_UNNAMED;
    }
}

char const* elementLabel(Kind k)
{
    switch (k) {
    case Kind::Time:
        return "a time range or value";
    case Kind::IPv4:
        return "an IPv4 address range or value";
    case Kind::IPv6:
        return "an IPv6 address range or value";
    case Kind::MAC:
        return "a MAC address range or value";
    case Kind::Numeric:
        return "a 64-bit numeric range, value, or value alias";
    case Kind::Text:
        return "string_range";
    case Kind::Binary:
        return LABEL_BINARY;
    default:
        return LABEL_UNNAMED;
    }
}

char const* valueLabel(Kind k)
{
    switch (k) {
    case Kind::Time:
        return LABEL_TIME_POINT;
    case Kind::IPv4:
        return LABEL_IPV4;
    case Kind::IPv6:
        return LABEL_IPV6;
    case Kind::MAC:
        return LABEL_MAC;
    case Kind::Numeric:
        return LABEL_NUMBER;
    default:
        return LABEL_UNNAMED;
    }
}

bool isKeyStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool isKeyChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}
bool iequalsPrefix(char const* p, char const* end, char const* word)
{
    return StartsWith(std::string_view(p, static_cast<std::size_t>(end - p)), word);
}

class RuleTextParser {
public:
    RuleTextParser(Rule& rule, Language const* fixed, Language* growing)
        : _rule(rule), _fixed(fixed), _growing(growing), _begin(rule.text().data()),
          _end(rule.text().data() + rule.text().size()), _p(_begin)
    {
    }

    void run()
    {
        bool ok = false;
        try {
            ok = vgrule();
            skip();
        } catch (Expectation const& e) {
            report(e);
        }
        if (!ok)
            ThrowException(RuleParserError(offset(_p), "unspecified error parsing rule"), __PRETTY_FUNCTION__,
                           __LINE__);
        if (_p != _end)
            ThrowException(RuleParserError(offset(_p), "unexpected input"), __PRETTY_FUNCTION__, __LINE__);
    }

private:
    std::size_t offset(char const* p) const { return static_cast<std::size_t>(p - _begin); }

    Language const& lang() const
    {
        if (_fixed)
            return *_fixed;
        if (_growing)
            return *_growing;
        ThrowException(ArgumentError("unreachable", "", 0), __PRETTY_FUNCTION__, __LINE__);
    }

    [[noreturn]] void report(Expectation const& e)
    {
        std::size_t const pos = offset(e.where);
        if (!_errorText.empty())
            ThrowException(RuleParserError(pos, _errorText), __PRETTY_FUNCTION__, __LINE__);
        std::string message;
        if (!_parens.empty() && e.where == _end && !e.expected.empty() && e.expected.back() == "\")\"")
            message = "unbalanced parenthesis at position " + std::to_string(offset(_parens.back()) + 1);
        ThrowException(RuleParserError(pos, e.expected, message), __PRETTY_FUNCTION__, __LINE__);
    }

    void skip()
    {
        while (_p != _end && std::isspace(static_cast<unsigned char>(*_p)))
            ++_p;
    }

    char const* skipped() const
    {
        char const* q = _p;
        while (q != _end && std::isspace(static_cast<unsigned char>(*q)))
            ++q;
        return q;
    }

    // A required element: its failure ends the parse. A pass forgets any text an action recorded
    // for an alternative that was abandoned, so it cannot be reported for an unrelated error.
    void expect(bool ok, std::vector<std::string> expected)
    {
        if (!ok)
            throw Expectation{skipped(), std::move(expected)};
        _errorText.clear();
    }

    bool lit(char c)
    {
        skip();
        if (_p != _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }

    // ---- expressions ----

    // One open parenthesis: the logical operators of its chain wait here until the chain ends.
    struct Group {
        bool negated;
        std::vector<RuleEnums::CriteriaType> pendingOps;
    };

    // A rule expression: operands joined by logical operators, each chain grouping from the right
    // (its operators are appended after its last operand, innermost first). Groups live on an
    // explicit stack, so neither deep parentheses nor long chains use the thread's stack.
    bool vgrule()
    {
        std::vector<Group> groups(1, Group{false, {}});
        while (true) {
            openGroups(groups);
            criterion();
            while (true) {
                if (std::optional<RuleEnums::CriteriaType> op = logicalTail()) {
                    groups.back().pendingOps.push_back(*op);
                    break;
                }
                Group& group = groups.back();
                for (auto op = group.pendingOps.rbegin(); op != group.pendingOps.rend(); ++op)
                    _rule.addCriteria(RuleCriteria(*op));
                if (groups.size() == 1)
                    return true;
                expect(lit(')'), {"\")\""});
                _parens.pop_back();
                bool const negated = group.negated;
                groups.pop_back();
                if (negated)
                    _rule.addCriteria(RuleCriteria(RuleEnums::Not));
            }
        }
    }

    // Every "(", "not (" and "~ (" in front of the next criterion.
    void openGroups(std::vector<Group>& groups)
    {
        while (true) {
            bool negated = false;
            if (!lit('(')) {
                if (!negation())
                    return;
                negated = true;
                expect(lit('('), {LABEL_UNNAMED});
            }
            if (_parens.size() >= MAX_NESTING) {
                _errorText = fi18n("Rule nesting deeper than %1% levels", MAX_NESTING);
                throw Expectation{_p - 1, {}};
            }
            _parens.push_back(_p - 1);
            groups.push_back(Group{negated, {}});
        }
    }

    bool negation()
    {
        skip();
        if (iequalsPrefix(_p, _end, "not"))
            _p += 3;
        else if (_p != _end && *_p == '~')
            ++_p;
        else
            return false;
        return true;
    }

    std::optional<RuleEnums::CriteriaType> logicalOp()
    {
        skip();
        if (_p + 2 <= _end && _p[0] == '&' && _p[1] == '&') {
            _p += 2;
            return RuleEnums::And;
        }
        if (_p + 2 <= _end && _p[0] == '|' && _p[1] == '|') {
            _p += 2;
            return RuleEnums::Or;
        }
        if (iequalsPrefix(_p, _end, "and")) {
            _p += 3;
            return RuleEnums::And;
        }
        if (iequalsPrefix(_p, _end, "or")) {
            _p += 2;
            return RuleEnums::Or;
        }
        return std::nullopt;
    }

    // The operator before the next operand. At top level more text must begin with one; inside
    // parentheses its absence ends the chain.
    std::optional<RuleEnums::CriteriaType> logicalTail()
    {
        if (skipped() != _end && _parens.empty()) {
            std::optional<RuleEnums::CriteriaType> op = logicalOp();
            expect(op.has_value(), {"a logical operator"});
            return op;
        }
        char const* save = _p;
        std::optional<RuleEnums::CriteriaType> op = logicalOp();
        if (!op)
            _p = save;
        return op;
    }

    // ---- criteria ----

    std::optional<std::string> keyName()
    {
        skip();
        if (_p == _end || !isKeyStart(*_p) || _p + 1 == _end || !isKeyChar(_p[1]))
            return std::nullopt;
        char const* start = _p;
        ++_p;
        while (_p != _end && isKeyChar(*_p))
            ++_p;
        return std::string(start, _p);
    }

    ConstLanguageTokenPtr findToken(std::string const& name)
    {
        LanguageKey const key(name);
        ConstLanguageTokenPtr token = lookup(key);
        if (token)
            return token;
        if (_growing)
            return _growing->addToken(key, ztUndefined, "", LanguageToken::IndexNone, 0, 0, 0, 0, 0,
                                      LanguageToken::none, 1.0, 256);
        _errorText = "unrecognized key \"" + name + "\"";
        return nullptr;
    }

    bool criterion()
    {
        char const* save = _p;
        std::optional<std::string> name = keyName();
        ConstLanguageTokenPtr key;
        if (name)
            key = findToken(*name);
        if (!key)
            _p = save;
        expect(key != nullptr, {LABEL_KEY});
        std::optional<RuleCriteria> built = unaryCriterion(key);
        if (!built)
            built = relationalCriterion(key);
        expect(built.has_value(), {"a unary operator", "a relational operator"});
        _rule.addCriteria(*built);
        _errorText.clear();
        return true;
    }

    std::optional<RuleCriteria> unaryCriterion(ConstLanguageTokenPtr const& key)
    {
        char const* save = _p;
        skip();
        RuleEnums::CompareType op;
        if (iequalsPrefix(_p, _end, "!exists")) {
            _p += 7;
            op = RuleEnums::NotExists;
        } else if (iequalsPrefix(_p, _end, "exists")) {
            _p += 6;
            op = RuleEnums::Exists;
        } else {
            _p = save;
            return std::nullopt;
        }
        try {
            return RuleCriteria(key, op, Keys{});
        } catch (ArgumentError const& e) {
            _errorText = e.what();
            _p = save;
            return std::nullopt;
        }
    }

    std::optional<RuleEnums::CompareType> relationalOp()
    {
        static constexpr std::pair<char const*, RuleEnums::CompareType> table[] = {
            {"contains", RuleEnums::Contains}, {"length", RuleEnums::Length}, {"begins", RuleEnums::Begins},
            {"ucount", RuleEnums::CountUnique}, {"unique", RuleEnums::CountUnique}, {"regex", RuleEnums::Regex},
            {"count", RuleEnums::Count}, {"ends", RuleEnums::Ends}, {">=", RuleEnums::GreaterEqual},
            {"<=", RuleEnums::LessEqual}, {"!=", RuleEnums::NotEqual}, {"=", RuleEnums::Equal},
            {">", RuleEnums::Greater}, {"<", RuleEnums::Less},
        };
        skip();
        for (auto const& [text, op] : table) {
            std::size_t const n = std::strlen(text);
            if (static_cast<std::size_t>(_end - _p) >= n && std::memcmp(_p, text, n) == 0) {
                _p += n;
                return op;
            }
        }
        return std::nullopt;
    }

    std::optional<RuleCriteria> relationalCriterion(ConstLanguageTokenPtr const& key)
    {
        char const* save = _p;
        std::optional<RuleEnums::CompareType> op = relationalOp();
        if (!op) {
            _p = save;
            return std::nullopt;
        }
        unsigned const keyFormat = key->format();
        bool const textOnly = *op == RuleEnums::Contains || *op == RuleEnums::Regex || *op == RuleEnums::Length ||
                              *op == RuleEnums::Begins || *op == RuleEnums::Ends;
        // A criterion takes these only for a Text key; an undefined key becomes Text through them.
        if (textOnly && keyFormat != ztText && keyFormat != ztUndefined) {
            _errorText = "invalid operator for key type";
            _p = save;
            return std::nullopt;
        }
        bool const measures = *op == RuleEnums::Length || *op == RuleEnums::Count || *op == RuleEnums::CountUnique;
        unsigned expectedFormat = keyFormat;
        if (*op == RuleEnums::Length)
            expectedFormat = ztUInt16;
        else if (measures)
            expectedFormat = ztUInt32;

        Keys rhsKeys;
        Ranges ranges;
        rhsByFormat(key, expectedFormat, rhsKeys, ranges);

        try {
            if (!rhsKeys.empty())
                return RuleCriteria(key, *op, rhsKeys);
            if (measures)
                narrowMeasures(ranges, expectedFormat);
            RuleCriteria made(key, *op, std::move(ranges));
            keepInferredFormat(key, made);
            return made;
        } catch (ArgumentError const& e) {
            _errorText = e.what();
            throw Expectation{skipped(), {}};
        }
    }

    // Lengths are compared as UInt16 and counts as UInt32: an unsigned number in such a range takes
    // that format, and one that does not fit is refused rather than cut.
    static void narrowMeasures(Ranges& ranges, unsigned format)
    {
        uint64 const max = format == ztUInt16 ? std::numeric_limits<uint16>::max() : std::numeric_limits<uint32>::max();
        auto narrow = [&](Variant const& v) {
            if (v.format() != ztUInt64)
                return v;
            if (v.getUInt64() > max)
                ThrowException(ArgumentError(fi18n("%1% is out of range for %2%", v.getUInt64(),
                                                   Variant::getFormatText(static_cast<uint16_t>(format))),
                                             "", 0),
                               __PRETTY_FUNCTION__, __LINE__);
            return format == ztUInt16 ? Variant(static_cast<uint16>(v.getUInt64()))
                                      : Variant(static_cast<uint32>(v.getUInt64()));
        };
        for (Range& range : ranges)
            range.set(narrow(range.start()), narrow(range.stop()));
    }

    // A key of undefined format takes the format its first use in the rule gave it, for the rest of
    // the parse and, with a growing language, in the language. The token itself is never written:
    // other threads may be reading it; the language publishes a new token instead.
    void keepInferredFormat(ConstLanguageTokenPtr const& key, RuleCriteria const& made)
    {
        if (key->format() != ztUndefined || made.lhsKeyTokens().empty())
            return;
        ConstLanguageTokenPtr const& inferred = made.lhsKeyTokens().front();
        if (inferred->format() == ztUndefined)
            return;
        _inferred[key->id()] = inferred;
        if (_growing)
            _growing->getToken(key->key(), inferred->format(), key->description());
    }

    // A known key by name, with the format this parse inferred for it; null when unknown.
    ConstLanguageTokenPtr lookup(LanguageKey const& key) const
    {
        ConstLanguageTokenPtr token = lang().getToken(key);
        if (token && token->format() == ztUndefined) {
            auto inferred = _inferred.find(token->id());
            if (inferred != _inferred.end())
                return inferred->second;
        }
        return token;
    }

    void rhsByFormat(ConstLanguageTokenPtr const& key, unsigned format, Keys& rhsKeys, Ranges& ranges)
    {
        Kind const kind = kindOf(format);
        if (kind == Kind::None) {
            expect(false, {LABEL_UNNAMED});
            return;
        }
        char const* save = _p;
        if (valueList(kind, kind == Kind::Numeric ? key : nullptr, ranges)) {
            _errorText.clear();
            return;
        }
        _p = save;
        ranges.clear();
        expect(keyList(rhsKeys), {listLabel(kind), LABEL_KEYS});
    }

    bool keyList(Keys& keys)
    {
        char const* save = _p;
        std::vector<ConstLanguageTokenPtr> found;
        std::optional<std::string> name = keyName();
        if (!name) {
            _p = save;
            return false;
        }
        found.push_back(lookup(LanguageKey(*name)));
        while (lit(',')) {
            name = keyName();
            expect(name.has_value(), {LABEL_KEY});
            found.push_back(lookup(LanguageKey(*name)));
        }
        for (auto const& t : found)
            if (!t) {
                _p = save;
                return false;
            }
        keys = std::move(found);
        return true;
    }

    // ---- value lists and ranges ----

    bool valueList(Kind kind, ConstLanguageTokenPtr const& key, Ranges& ranges)
    {
        if (kind == Kind::Inferred)
            return inferredList(ranges);
        Range first;
        if (!element(kind, key, first))
            return false;
        ranges.push_back(std::move(first));
        while (true) {
            char const* save = _p;
            if (!lit(',')) {
                _p = save;
                break;
            }
            Range next;
            expect(element(kind, key, next), {elementLabel(kind)});
            ranges.push_back(std::move(next));
        }
        return true;
    }

    bool makeRange(Variant const& start, Variant const& stop, Range& out)
    {
        try {
            out.set(start, stop);
            return true;
        } catch (ArgumentError const& e) {
            _errorText = e.what();
            return false;
        }
    }

    bool element(Kind kind, ConstLanguageTokenPtr const& key, Range& out)
    {
        if (kind == Kind::Text)
            return stringRange(out);
        if (kind == Kind::Binary) {
            std::optional<Variant> v = binary();
            if (!v)
                return false;
            out.set(*v, *v, std::nothrow);
            return true;
        }
        char const* const save = _p;
        // A CIDR block.
        if (kind == Kind::IPv4 || kind == Kind::IPv6) {
            if (cidr(kind, out))
                return true;
            _p = save;
        }
        auto value = [&]() { return this->value(kind, key); };
        // An open lower end.
        if (lowerLimit()) {
            expect(lit('-'), {LABEL_DASH});
            std::optional<Variant> v = value();
            expect(v.has_value(), {valueLabel(kind)});
            if (makeRange(lowerMarker(), *v, out))
                return true;
            _p = save;
        }
        // Two values, or an open upper end.
        if (std::optional<Variant> v = value()) {
            char const* afterFirst = _p;
            if (lit('-')) {
                std::optional<Variant> stop;
                if (upperLimit())
                    stop = upperMarker();
                else
                    stop = value();
                std::vector<std::string> expected{LABEL_UPPER, valueLabel(kind)};
                if (kind == Kind::Time)
                    expected.emplace_back("");
                expect(stop.has_value(), expected);
                if (makeRange(*v, *stop, out))
                    return true;
            }
            // A single value.
            _p = afterFirst;
            out.set(*v, *v, std::nothrow);
            return true;
        }
        _p = save;
        return false;
    }

    std::optional<Variant> value(Kind kind, ConstLanguageTokenPtr const& key)
    {
        switch (kind) {
        case Kind::Time: {
            if (auto v = time())
                return v;
            if (auto v = relativeTime())
                return v;
            monthTrap();
            return std::nullopt;
        }
        case Kind::IPv4:
            return ipv4();
        case Kind::IPv6:
            return ipv6();
        case Kind::MAC:
            return mac();
        case Kind::Numeric:
            return number(key);
        default:
            return std::nullopt;
        }
    }

    bool stringRange(Range& out)
    {
        std::optional<Variant> start = quotedStringVariant();
        if (!start)
            return false;
        Variant stop = *start;
        char const* save = _p;
        if (lit('-')) {
            std::optional<Variant> second = quotedStringVariant();
            expect(second.has_value(), {LABEL_QUOTED});
            stop = *second;
        } else {
            _p = save;
        }
        if (!makeRange(*start, stop, out))
            throw Expectation{skipped(), {}};
        return true;
    }

    bool inferredList(Ranges& ranges)
    {
        Range first;
        if (!inferredRange(first))
            return false;
        ranges.push_back(first);
        char const* save = _p;
        if (!lit(',')) {
            _p = save;
            return true;
        }
        Kind const kind = kindOf(first.start().format());
        bool ok = kind != Kind::Inferred && kind != Kind::None && valueList(kind, nullptr, ranges);
        expect(ok, {LABEL_UNNAMED});
        return true;
    }

    bool inferredRange(Range& out)
    {
        char const* const save = _p;
        if (lowerLimit()) {
            expect(lit('-'), {LABEL_DASH});
            std::optional<Variant> v = scalar();
            expect(v.has_value(), {LABEL_SCALAR});
            if (makeRange(lowerMarker(), *v, out))
                return true;
            _p = save;
        }
        std::optional<Variant> v = scalar();
        if (!v) {
            _p = save;
            return false;
        }
        char const* afterFirst = _p;
        unsigned const f = v->format();
        if (f != ztBinary && lit('-')) {
            std::optional<Variant> stop;
            if (upperLimit())
                stop = upperMarker();
            else
                stop = valueOfFormat(f);
            std::vector<std::string> expected{LABEL_UPPER};
            if (char const* label = formatValueLabel(f))
                expected.emplace_back(label);
            expect(stop.has_value(), expected);
            if (makeRange(*v, *stop, out))
                return true;
        }
        _p = afterFirst;
        out.set(*v, *v, std::nothrow);
        return true;
    }

    static char const* formatValueLabel(unsigned f)
    {
        switch (f) {
        case ztTimeT:
            return LABEL_TIME;
        case ztText:
            return LABEL_QUOTED;
        case ztIPv4:
            return LABEL_IPV4;
        case ztIPv6:
            return LABEL_IPV6;
        case ztMAC:
            return LABEL_MAC;
        default:
            return isNumericListFormat(f) ? LABEL_NUMBER : nullptr;
        }
    }

    std::optional<Variant> valueOfFormat(unsigned f)
    {
        switch (f) {
        case ztTimeT:
            return time();
        case ztText:
            return quotedStringVariant();
        case ztIPv4:
            return ipv4();
        case ztIPv6:
            return ipv6();
        case ztMAC:
            return mac();
        default:
            if (isNumericListFormat(f))
                return number(nullptr);
            return std::nullopt;
        }
    }

    std::optional<Variant> scalar()
    {
        char const* save = _p;
        using Fn = std::optional<Variant> (RuleTextParser::*)();
        static constexpr Fn tries[] = {&RuleTextParser::quotedTimeString, &RuleTextParser::quotedStringVariant,
                                       &RuleTextParser::binary,           &RuleTextParser::relativeTime,
                                       &RuleTextParser::ipv4,             &RuleTextParser::ipv6,
                                       &RuleTextParser::mac,              &RuleTextParser::numberNoKey};
        for (Fn fn : tries) {
            if (auto v = (this->*fn)())
                return v;
            _p = save;
        }
        return std::nullopt;
    }

    // ---- literals ----

    static Variant lowerMarker()
    {
        Variant v;
        v.setFormat(ztLowerBound);
        return v;
    }
    static Variant upperMarker()
    {
        Variant v;
        v.setFormat(ztUpperBound);
        return v;
    }

    bool lowerLimit()
    {
        char const* save = _p;
        skip();
        if (_p != _end && (*_p == 'l' || *_p == 'L')) {
            ++_p;
            return true;
        }
        _p = save;
        return false;
    }

    bool upperLimit()
    {
        char const* save = _p;
        skip();
        if (_p != _end && (*_p == 'u' || *_p == 'U') &&
            (_p + 1 == _end || !std::isalnum(static_cast<unsigned char>(_p[1])))) {
            ++_p;
            return true;
        }
        _p = save;
        return false;
    }

    void monthTrap()
    {
        static constexpr char const* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
        char const* q = skipped();
        for (char const* m : months)
            if (iequalsPrefix(q, _end, m)) {
                _errorText = "Month not expected here. Should this be a quoted time string?";
                return;
            }
    }

    std::optional<std::string> quotedString()
    {
        char const* save = _p;
        skip();
        if (_p == _end || (*_p != '\'' && *_p != '"')) {
            _p = save;
            return std::nullopt;
        }
        char const quote = *_p++;
        std::string text;
        while (_p != _end && *_p != quote) {
            if (*_p == '\\') {
                if (_p + 1 == _end)
                    break;
                ++_p;
            }
            text.push_back(*_p++);
        }
        if (_p == _end) {
            _p = save;
            return std::nullopt;
        }
        ++_p;
        return text;
    }

    std::optional<Variant> quotedStringVariant()
    {
        std::optional<std::string> text = quotedString();
        if (!text)
            return std::nullopt;
        Variant v;
        v.setText(std::string_view(*text));
        return v;
    }

    std::optional<Variant> quotedTimeString()
    {
        char const* save = _p;
        std::optional<std::string> text = quotedString();
        if (!text)
            return std::nullopt;
        auto const time = tryTimeFromText(*text);
        if (!time) {
            _p = save;
            return std::nullopt;
        }
        Variant v;
        v.setTime(*ptimeToTimet(*time));
        return v;
    }

    std::optional<Variant> time()
    {
        if (auto v = quotedTimeString())
            return v;
        char const* save = _p;
        std::optional<Variant> n = integer();
        if (!n) {
            _p = save;
            return std::nullopt;
        }
        Variant v;
        v.setTime(n->format() == ztUInt64 ? static_cast<int64>(n->getUInt64()) : n->getInt64());
        if (n->format() == ztUInt64 && n->getUInt64() > static_cast<uint64>(std::numeric_limits<int64>::max())) {
            _p = save;
            return std::nullopt;
        }
        return v;
    }

    std::optional<Variant> relativeTime()
    {
        char const* save = _p;
        skip();
        char const* first = _p;
        ztrtp_ value{};
        if (boost::spirit::qi::phrase_parse(first, _end, RtpGrammar<char const*>::instance(),
                                            boost::spirit::standard::space, value)) {
            _p = first;
            return Variant(value);
        }
        _p = save;
        return std::nullopt;
    }

    // A Spirit parser run at the next non-blank character: past its match, or back where we were.
    template <class Parser, class Attribute>
    bool parsed(Parser const& parser, Attribute& attribute)
    {
        char const* save = _p;
        skip();
        char const* first = _p;
        if (boost::spirit::qi::parse(first, _end, parser, attribute)) {
            _p = first;
            return true;
        }
        _p = save;
        return false;
    }

    std::optional<Variant> ipv4()
    {
        unsigned int address = 0;
        if (!parsed(IPv4Parse<char const*>::instance(), address))
            return std::nullopt;
        Variant v;
        v.setIPv4(address);
        return v;
    }

    std::optional<Variant> ipv6()
    {
        Ip6Val128 address;
        if (!parsed(IPv6Parse<char const*>::instance(), address))
            return std::nullopt;
        Variant v;
        v.setIPv6(uint128(address));
        return v;
    }

    bool cidr(Kind kind, Range& out)
    {
        Variant a, b;
        if (kind == Kind::IPv4) {
            IPv4Cidr block;
            if (!parsed(IPv4CidrParse<char const*>::instance(), block))
                return false;
            a.setIPv4(block.begin());
            b.setIPv4(block.end());
        } else {
            IPv6Cidr block;
            if (!parsed(IPv6CidrParse<char const*>::instance(), block))
                return false;
            a.setIPv6(block.begin());
            b.setIPv6(block.end());
        }
        return makeRange(a, b, out);
    }

    std::optional<Variant> mac()
    {
        char const* save = _p;
        uint64 address = 0;
        for (int group = 0; group < 6; ++group) {
            if (group > 0 && !lit(':')) {
                _p = save;
                return std::nullopt;
            }
            skip();
            int digits = 0;
            unsigned octet = 0;
            while (digits < 2 && _p != _end && hexDecode(*_p, noThrow) >= 0) {
                octet = octet * 16 + static_cast<unsigned>(hexDecode(*_p++, noThrow));
                ++digits;
            }
            if (digits == 0) {
                _p = save;
                return std::nullopt;
            }
            address = address << 8 | octet;
        }
        Variant v;
        v.setMAC(address);
        return v;
    }

    std::optional<Variant> binary()
    {
        char const* save = _p;
        skip();
        if (static_cast<std::size_t>(_end - _p) < 4 || std::memcmp(_p, "hex:", 4) != 0) {
            _p = save;
            return std::nullopt;
        }
        _p += 4;
        std::string bytes;
        while (_end - _p >= 2 && hexDecode(_p[0], noThrow) >= 0 && hexDecode(_p[1], noThrow) >= 0) {
            bytes.push_back(static_cast<char>(hexDecode(_p[0], noThrow) * 16 + hexDecode(_p[1], noThrow)));
            _p += 2;
        }
        // "hex:" alone is the empty Binary; half a byte is not.
        expect(!bytes.empty() || _p == _end || hexDecode(*_p, noThrow) < 0, {LABEL_HEX});
        // A typed value holds at most 65535 bytes.
        if (bytes.size() > ztVariantExtMaxSize) {
            _errorText = "binary value longer than 65535 bytes";
            throw Expectation{_p, {}};
        }
        return Variant(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    }

    std::optional<Variant> numberNoKey() { return number(nullptr); }

    // Hexadecimal or unsigned decimal (UInt64), else signed decimal (Int64).
    std::optional<Variant> integer()
    {
        char const* save = _p;
        skip();
        if (_end - _p >= 2 && _p[0] == '0' && _p[1] == 'x') {
            _p += 2;
            uint64 value = 0;
            auto [next, ec] = std::from_chars(_p, _end, value, 16);
            expect(ec == std::errc() && next != _p, {LABEL_HEX});
            _p = next;
            return Variant(value);
        }
        if (_p != _end && std::isdigit(static_cast<unsigned char>(*_p))) {
            uint64 value = 0;
            auto [next, ec] = std::from_chars(_p, _end, value, 10);
            if (ec == std::errc()) {
                _p = next;
                return Variant(value);
            }
        }
        if (_p != _end && (*_p == '-' || *_p == '+')) {
            char const* digits = _p + 1;
            if (digits != _end && std::isdigit(static_cast<unsigned char>(*digits))) {
                int64 value = 0;
                char const* from = *_p == '-' ? _p : digits;
                auto [next, ec] = std::from_chars(from, _end, value, 10);
                if (ec == std::errc()) {
                    _p = next;
                    return Variant(value);
                }
            }
        }
        _p = save;
        return std::nullopt;
    }

    // A decimal point is required: "1.5", "-0.25", "2.0e3", ".5", "1.".
    std::optional<Variant> real()
    {
        char const* save = _p;
        skip();
        char const* q = _p;
        if (q != _end && (*q == '-' || *q == '+'))
            ++q;
        char const* intStart = q;
        while (q != _end && std::isdigit(static_cast<unsigned char>(*q)))
            ++q;
        bool const intDigits = q != intStart;
        if (q == _end || *q != '.') {
            _p = save;
            return std::nullopt;
        }
        ++q;
        char const* fracStart = q;
        while (q != _end && std::isdigit(static_cast<unsigned char>(*q)))
            ++q;
        if (!intDigits && q == fracStart) {
            _p = save;
            return std::nullopt;
        }
        if (q != _end && (*q == 'e' || *q == 'E')) {
            char const* e = q + 1;
            if (e != _end && (*e == '-' || *e == '+'))
                ++e;
            char const* expStart = e;
            while (e != _end && std::isdigit(static_cast<unsigned char>(*e)))
                ++e;
            if (e != expStart)
                q = e;
        }
        std::string const text(_p, q);
        char* stop = nullptr;
        double const value = std::strtod(text.c_str(), &stop);
        if (stop != text.c_str() + text.size() || !std::isfinite(value)) {
            _p = save;
            return std::nullopt;
        }
        _p = q;
        return Variant(value);
    }

    std::optional<Variant> number(ConstLanguageTokenPtr const& key)
    {
        char const* save = _p;
        if (auto v = real())
            return v;
        if (auto v = integer())
            return v;
        if (key) {
            std::optional<std::string> alias = quotedString();
            if (alias) {
                for (auto const& [valueText, entry] : key->getValueAliases())
                    if (entry.alias == *alias)
                        return Variant(valueText, true);
            }
        }
        _p = save;
        return std::nullopt;
    }

    Rule& _rule;
    Language const* _fixed;
    Language* _growing;
    char const* const _begin;
    char const* const _end;
    char const* _p;
    std::vector<char const*> _parens;
    std::string _errorText;
    // Keys of undefined format by id, with the format their first criterion inferred.
    std::unordered_map<std::uint32_t, ConstLanguageTokenPtr> _inferred;
};

std::unique_ptr<Rule> do_parseRule(Language const* fixed, Language* growing, std::string const& text)
{
    std::string_view view(text);
    TrimWhitespace(view);
    std::string trimmed(view);
    if (trimmed == "*")
        return std::make_unique<DefaultRule>(0);
    if (!fixed && !growing)
        ThrowException(ArgumentError("unreachable", "", 0), __PRETTY_FUNCTION__, __LINE__);
    auto rule = std::make_unique<Rule>(std::move(trimmed), 0);
    RuleTextParser(*rule, fixed, growing).run();
    rule->expandEntitiesAndRenames(fixed ? *fixed : *growing);
    rule->buildRuleTree();
    return rule;
}

} // namespace

std::unique_ptr<Rule> parseRule(Language const& language, std::string const& text)
{
    return do_parseRule(&language, nullptr, text);
}

std::unique_ptr<Rule> parseRule(Language& language, std::string const& text)
{
    return do_parseRule(nullptr, &language, text);
}

} // namespace zt
