#include "ZtLogParse/ValueMap.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
#include <charconv>

namespace zt::lumivane {

namespace {

boost::regex compile(std::string const& pattern, bool caseSensitive)
{
    try {
        boost::regex::flag_type flags = boost::regex::perl;
        if (!caseSensitive)
            flags |= boost::regex::icase;
        return boost::regex(pattern, flags);
    } catch (std::exception const& e) {
        ThrowException(LogicError(fi18n("Invalid regular expression '%1%': %2%", pattern, e.what()), std::string(), 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

// A whole-text match; an expression too costly for the matcher counts as no match.
bool fullMatch(char const* begin, char const* end, boost::regex const& regex)
{
    try {
        return boost::regex_match(begin, end, regex);
    } catch (std::runtime_error const&) {
        return false;
    }
}

std::int32_t toInt32(std::string const& text)
{
    std::int32_t value = 0;
    auto const result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
        ThrowException(ArgumentError(fi18n("Value map text '%1%' is not a 32-bit integer", text), std::string(), 0),
                       __PRETTY_FUNCTION__, __LINE__);
    return value;
}

[[noreturn]] void textError(std::string const& text, std::size_t position)
{
    ThrowException(LogicError(fi18n("Value map text '%1%' is invalid at position %2%", text, position), std::string(),
                              0),
                   __PRETTY_FUNCTION__, __LINE__);
}

// The text form: entry ("|" entry)*, entry := key "=" blanks ("'" any "'" | "*" up to "|").
std::vector<ValueMap::ValueMapValueType> parseText(std::string const& text, ValueMap::ValueMapOp op)
{
    std::vector<ValueMap::ValueMapValueType> entries;
    std::size_t pos = 0;
    for (;;) {
        std::size_t const equals = text.find('=', pos);
        if (equals == std::string::npos)
            textError(text, pos);
        std::string const key = text.substr(pos, equals - pos);
        pos = equals + 1;
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        std::string value;
        if (pos < text.size() && text[pos] == '\'') {
            std::size_t const close = text.find('\'', pos + 1);
            if (close == std::string::npos)
                textError(text, pos);
            value = text.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        } else if (pos < text.size() && text[pos] == '*') {
            std::size_t const bar = std::min(text.find('|', pos), text.size());
            value = text.substr(pos, bar - pos);
            pos = bar;
        } else {
            textError(text, pos);
        }
        entries.emplace_back(key, value, op, true);
        if (pos >= text.size() || text[pos] != '|')
            break;
        ++pos;
    }
    return entries;
}

bool lessByKey(ValueMap::ValueMapValueType const& a, ValueMap::ValueMapValueType const& b)
{
    return a.key < b.key;
}

} // namespace

char const* const ValueMap::Operations[ValueMap::OPERATION_COUNT] = {
    "start-with", "end-with", "contains", "regex", "equal", "greaterequal", "greater", "lessequal", "less"};

std::string initDefault(std::string const& text)
{
    return text == "$NONE" ? std::string() : text;
}

ValueMap::ValueMapValueType::ValueMapValueType(std::string const& key, std::string const& value, ValueMapOp op,
                                               bool caseSensitive)
    : op(op), caseSensitive(caseSensitive), key(op == REGEX ? std::string() : key), value(value)
{
    if (op == REGEX)
        regex = compile(key, caseSensitive);
}

ValueMap::ValueMap(std::string const& defaultText, std::string const& text, ValueMapOp op)
    : _default(initDefault(defaultText)), _entries(parseText(text, op)), _sorted(op == EQUAL)
{
    if (_sorted)
        std::stable_sort(_entries.begin(), _entries.end(), lessByKey);
}

ValueMap::ValueMap(std::string const& defaultText, XmlNodeList const& elements)
    : _default(initDefault(defaultText)), _sorted(true)
{
    for (XmlNode* node : elements) {
        std::string const key = node->getAttributeValue("key", std::string(), true);
        std::string const value = node->getAttributeValue("value", std::string(), true);
        bool const caseSensitive = node->getAttributeValue("casesensitive", "true", false) == "true";
        std::string const opName = node->getAttributeValue("operator", std::string(), false);
        ValueMapOp op = EQUAL;
        if (opName == "contains")
            op = CONTAINS;
        else if (opName == "start-with")
            op = START_WITH;
        else if (opName == "end-with")
            op = END_WITH;
        else if (opName == "regex")
            op = REGEX;
        if (key.empty() || value.empty())
            continue;
        // Bisection compares bytes, so a case-blind entry keeps the map in the ordered walk where its own
        // test applies.
        if (op != EQUAL || !caseSensitive)
            _sorted = false;
        _entries.emplace_back(key, value, op, caseSensitive);
    }
    if (_sorted)
        std::stable_sort(_entries.begin(), _entries.end(), lessByKey);
}

bool ValueMap::operationFromName(std::string const& name, ValueMapOp& op)
{
    for (std::size_t i = 0; i < OPERATION_COUNT; ++i) {
        if (name == Operations[i]) {
            op = static_cast<ValueMapOp>(i);
            return true;
        }
    }
    return false;
}

std::string const& ValueMap::find(std::string const& input) const
{
    if (_sorted) {
        auto const it = std::lower_bound(_entries.begin(), _entries.end(), input,
                                         [](ValueMapValueType const& entry, std::string const& text) {
                                             return entry.key < text;
                                         });
        if (it != _entries.end() && it->key == input)
            return it->value;
        return _default;
    }
    for (auto const& entry : _entries)
        if (isKeyMatch(input, entry))
            return entry.value;
    return _default;
}

bool ValueMap::isKeyMatch(std::string const& input, ValueMapValueType const& entry) const
{
    switch (entry.op) {
    case START_WITH:
        return entry.caseSensitive ? boost::algorithm::starts_with(input, entry.key)
                                   : boost::algorithm::istarts_with(input, entry.key);
    case END_WITH:
        return entry.caseSensitive ? boost::algorithm::ends_with(input, entry.key)
                                   : boost::algorithm::iends_with(input, entry.key);
    case CONTAINS:
        return entry.caseSensitive ? boost::algorithm::contains(input, entry.key)
                                   : boost::algorithm::icontains(input, entry.key);
    case REGEX:
        return fullMatch(input.data(), input.data() + input.size(), entry.regex);
    case EQUAL:
        return entry.caseSensitive ? input == entry.key : boost::algorithm::iequals(input, entry.key);
    case GREATEREQUAL:
        return toInt32(entry.key) >= toInt32(input);
    case GREATER:
        return toInt32(entry.key) > toInt32(input);
    case LESSEQUAL:
        return toInt32(entry.key) <= toInt32(input);
    case LESS:
        return toInt32(entry.key) < toInt32(input);
    }
    return false;
}

Regx::ParsedExpression Regx::parseRegex(std::string const& expression)
{
    auto fail = [&expression]() {
        ThrowException(LogicError(fi18n("Failed to parse REGX expression: %1%", expression), std::string(), 0),
                       __PRETTY_FUNCTION__, __LINE__);
    };
    ParsedExpression parsed;
    std::string const& e = expression;
    if (e.empty() || e[0] != '<')
        fail();
    std::size_t const close = e.find('>', 1);
    if (close == std::string::npos || close == 1 || e.compare(close, 2, ">(") != 0)
        fail();
    parsed.parameter = e.substr(1, close - 1);
    std::size_t pos = close + 2;
    if (pos < e.size() && e[pos] == '(') {
        std::size_t const end = e.find(')', pos + 1);
        if (end == std::string::npos)
            fail();
        parsed.pattern = e.substr(pos, end - pos + 1);
        pos = end + 1;
    } else {
        std::size_t const end = std::min(e.find(')', pos), e.size());
        parsed.pattern = e.substr(pos, end - pos);
        pos = end;
    }
    if (e.compare(pos, 5, ") ? '") != 0)
        fail();
    pos += 5;
    std::size_t const quote = e.find('\'', pos);
    if (quote == std::string::npos || quote == pos)
        fail();
    parsed.value = e.substr(pos, quote - pos);
    return parsed;
}

Regx::Regx(std::string const& parameter, std::string const& defaultText, std::string const& expression)
    : _expression(parseRegex(expression)), _default(initDefault(defaultText))
{
    if (parameter != _expression.parameter)
        ThrowException(LogicError(fi18n("REGX parameter %1% differs from the parameter %2% of its expression", parameter,
                                        _expression.parameter),
                                  std::string(), 0),
                       __PRETTY_FUNCTION__, __LINE__);
    _regex = compile(_expression.pattern, true);
}

std::string const& Regx::match(char const* begin, char const* end) const
{
    return fullMatch(begin, end, _regex) ? _expression.value : _default;
}

} // namespace zt::lumivane
