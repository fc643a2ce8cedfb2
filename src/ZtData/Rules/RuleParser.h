#pragma once

// The front door of the rule language: rule text compiled against a meta-key language into a
// zt::Rule, or a RuleParserError that says where the text went wrong and what was expected there.

#include "ZtCore/Exception.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class Language;
class Rule;

class RuleParserError : public Exception {
public:
    RuleParserError(std::size_t position, std::string const& message);
    // An empty message becomes "expected " and the non-empty entries joined by " or ".
    RuleParserError(std::size_t position, std::vector<std::string> expectedList, std::string const& message);

    // Offset into the trimmed rule text.
    std::size_t pos;
    std::vector<std::string> expected;
};

// Unknown keys are errors.
std::unique_ptr<Rule> parseRule(Language const& language, std::string const& text);
// Unknown left-hand keys are added to the language (format Undefined until a criterion fixes it).
std::unique_ptr<Rule> parseRule(Language& language, std::string const& text);

// {"pos", "expected", "message"}
void to_json(nlohmann::json& out, RuleParserError const& error);

} // namespace zt
