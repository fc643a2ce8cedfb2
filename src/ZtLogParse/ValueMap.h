#pragma once

// Value maps (a text to another text by keyed entries, with a default) and regex maps (a fixed value
// when a text fully matches one expression). Built once while content loads, then only read, by any
// number of parse threads at once.

#include "ZtUtils/Xml/XmlFwd.h"

#include <boost/regex.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt::lumivane {

class ValueMap {
public:
    enum ValueMapOp : std::uint32_t {
        START_WITH = 0,
        END_WITH = 1,
        CONTAINS = 2,
        REGEX = 3,
        EQUAL = 4,
        GREATEREQUAL = 5,
        GREATER = 6,
        LESSEQUAL = 7,
        LESS = 8,
    };
    static constexpr std::size_t OPERATION_COUNT = 9;
    static char const* const Operations[OPERATION_COUNT];

    struct ValueMapValueType {
        // A "regex" entry keeps an empty key and compiles the given one (case-blind unless sensitive).
        ValueMapValueType(std::string const& key, std::string const& value, ValueMapOp op, bool caseSensitive);

        ValueMapOp op;
        bool caseSensitive;
        std::string key;
        std::string value;
        boost::regex regex;
    };

    // From the text form "key='value'|key=*value..." with one operator for every entry.
    ValueMap(std::string const& defaultText, std::string const& text, ValueMapOp op);
    // From keyed elements ("key", "value", "casesensitive", "operator").
    ValueMap(std::string const& defaultText, XmlNodeList const& elements);

    // The value of the entry that applies, else the default. An integer operator with an input or key
    // that is no 32-bit decimal throws zt::ArgumentError.
    std::string const& find(std::string const& input) const;
    bool isKeyMatch(std::string const& input, ValueMapValueType const& entry) const;

    std::string const& defaultValue() const { return _default; }
    std::vector<ValueMapValueType> const& entries() const { return _entries; }
    bool sorted() const { return _sorted; }

    // The operator of that exact name; false when there is none.
    static bool operationFromName(std::string const& name, ValueMapOp& op);

private:
    std::string _default;
    std::vector<ValueMapValueType> _entries;
    bool _sorted = false;
};

class Regx {
public:
    struct ParsedExpression {
        std::string parameter;
        std::string pattern;
        std::string value;
    };

    // The parameter name must be the one written in the expression.
    Regx(std::string const& parameter, std::string const& defaultText, std::string const& expression);

    // The value when the whole text matches, else the default.
    std::string const& match(char const* begin, char const* end) const;
    std::string const& match(std::string const& text) const { return match(text.data(), text.data() + text.size()); }

    ParsedExpression const& expression() const { return _expression; }
    std::string const& defaultValue() const { return _default; }

    // "<param>(pattern) ? 'value'"; throws zt::LogicError "Failed to parse REGX expression: %1%".
    static ParsedExpression parseRegex(std::string const& expression);

private:
    ParsedExpression _expression;
    std::string _default;
    boost::regex _regex;
};

using ValueMapPtr = std::shared_ptr<ValueMap>;
using RegxPtr = std::shared_ptr<Regx>;
using ValueMaps = std::map<std::string, ValueMapPtr>;
using Regexes = std::map<std::string, RegxPtr>;

// An empty default and "$NONE" both mean the empty text.
std::string initDefault(std::string const& text);

} // namespace zt::lumivane
