#include "ZtLogParse/FormatTypes.h"

#include <limits>
#include <ostream>
#include <stdexcept>

namespace zt::lumivane {

CompiledExpression::CompiledExpression(std::string const& pattern, bool ignoreCase, std::uint32_t flags)
    : m_expression(pattern, boost::regex::perl | flags | (ignoreCase ? boost::regex::icase : 0))
{
}

RegexTypedVariable::RegexTypedVariable(std::string const& pattern, bool ignoreCase, bool search, std::uint16_t limit,
                                       std::uint32_t flags)
    : CompiledExpression(pattern, ignoreCase, flags)
    , AbstractTypedVariable(static_cast<unsigned>(m_expression.mark_count() + 1))
    , m_pattern(pattern)
    , m_search(search)
    , m_limit(limit)
{
}

std::shared_ptr<AbstractTypedVariable> RegexTypedVariable::duplicate() const
{
    return std::make_shared<RegexTypedVariable>(*this);
}

bool RegexTypedVariable::recordGroups(CharRange const& value, boost::match_results<char const*> const& groups,
                                      TypeCaptures& captures) const
{
    for (std::size_t group = 0; group < groups.size(); ++group) {
        if (!groups[group].matched)
            continue;
        if (!recordCapture(value, static_cast<std::uint32_t>(group), CharRange(groups[group].first, groups[group].second),
                           captures, nullptr))
            return false;
    }
    return true;
}

bool RegexTypedVariable::match(CharRange const& value, TypeCaptures& captures) const
{
    char const* const end = value.end();
    try {
        boost::match_results<char const*> groups;
        if (!m_search)
            return boost::regex_match(value.begin(), end, groups, m_expression) &&
                   recordGroups(value, groups, captures);
        bool ok = false;
        std::uint32_t remaining = m_limit == 0 ? std::numeric_limits<std::uint32_t>::max() : m_limit;
        char const* start = value.begin();
        auto flags = boost::match_default;
        while (boost::regex_search(start, end, groups, m_expression, flags, value.begin())) {
            ok = recordGroups(value, groups, captures) || ok;
            // An empty match moves one character on, so the search always advances.
            start = groups[0].second == groups[0].first ? groups[0].second + 1 : groups[0].second;
            flags = boost::match_default | boost::match_prev_avail;
            if (--remaining == 0 || start >= end)
                break;
        }
        return ok;
    } catch (std::runtime_error const&) {
        // Too costly for the matcher (boost's complexity limit): no match rather than an error.
        return false;
    }
}

std::ostream& RegexTypedVariable::stream(std::ostream& os) const
{
    return os << "regex '" << m_pattern << "' (case " << (isCaseInsensitive() ? "insensitive" : "sensitive") << ")";
}

PostScannedVariable::PostScannedVariable(ScannerType scanner, char const* name)
    : AbstractTypedVariable(0), m_scanner(scanner), m_name(name)
{
}

bool PostScannedVariable::match(CharRange const& value, TypeCaptures& captures) const
{
    captures.emplace_back(owner(), 0, 0, value, m_scanner);
    return true;
}

std::ostream& PostScannedVariable::stream(std::ostream& os) const
{
    return os << "variable parser '" << m_name << "'";
}

std::shared_ptr<PostScannedVariable> getParserVarType(std::string const& name)
{
    ScannerType const type = scannerTypeFromNameIgnoringCase(name);
    if (type == ScannerType::NONE)
        return nullptr;
    return std::make_shared<PostScannedVariable>(type, scannerTypeName(type));
}

} // namespace zt::lumivane
