#pragma once

// Value formats that device content builds from a regular expression or a scanner name. A regular
// expression files each of its groups as a capture; a scanner request hands the value to a
// post-session scanner.

#include "ZtLogParse/ScannerType.h"
#include "ZtLogParse/TypedVariables.h"

#include <boost/regex.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace zt::lumivane {

// The expression is built before the recoder, which takes one handle per group plus the whole match.
class CompiledExpression {
protected:
    // Throws the expression library's error for an invalid pattern.
    CompiledExpression(std::string const& pattern, bool ignoreCase, std::uint32_t flags);
    boost::regex m_expression;
};

class RegexTypedVariable : private CompiledExpression, public AbstractTypedVariable {
public:
    // `limit`: how many matches a search records, 0 for no limit.
    RegexTypedVariable(std::string const& pattern, bool ignoreCase, bool search, std::uint16_t limit,
                       std::uint32_t flags = 0);
    RegexTypedVariable(RegexTypedVariable const&) = default;

    // Without search the whole value must match; with search every match (up to the limit) is
    // recorded. An expression too costly for the matcher counts as no match.
    bool match(CharRange const& value, TypeCaptures& captures) const override;
    std::ostream& stream(std::ostream& os) const override;
    bool overridable() const override { return true; }
    std::shared_ptr<AbstractTypedVariable> duplicate() const override;

    std::string const& pattern() const { return m_pattern; }
    bool isCaseInsensitive() const { return (m_expression.flags() & boost::regex::icase) != 0; }
    bool search() const { return m_search; }
    std::uint16_t limit() const { return m_limit; }

private:
    bool recordGroups(CharRange const& value, boost::match_results<char const*> const& groups,
                      TypeCaptures& captures) const;

    std::string m_pattern;
    bool m_search;
    std::uint16_t m_limit;
};

// A request that a post-session scanner examine the value.
class PostScannedVariable : public AbstractTypedVariable {
public:
    // `name` outlives the variable (the scanner table's own text).
    PostScannedVariable(ScannerType scanner, char const* name);

    // Appends a scan request for the whole value; always true.
    bool match(CharRange const& value, TypeCaptures& captures) const override;
    std::ostream& stream(std::ostream& os) const override;

    ScannerType scanner() const { return m_scanner; }
    char const* name() const { return m_name; }

private:
    ScannerType m_scanner;
    char const* m_name;
};

// The scan request a device file names (compared without regard to case); null for any other name.
std::shared_ptr<PostScannedVariable> getParserVarType(std::string const& name);

} // namespace zt::lumivane
