#include "ZtUtils/PatternMatch.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <vector>

namespace zt {

PatternMatch::PatternMatch(std::string pattern, std::string separators)
    : _pattern(std::move(pattern)), _separators(std::move(separators))
{
    if (_pattern.find("***") != std::string::npos)
        ThrowException(Exception(fi18n("Invalid pattern containing ***"), "", 1), __PRETTY_FUNCTION__, __LINE__);
}

bool PatternMatch::isMatch(std::string const& text) const
{
    // reach[j]: the pattern read so far can end just before text[j].
    std::size_t const n = text.size();
    std::vector<char> reach(n + 1, 0);
    reach[0] = 1;
    for (std::size_t p = 0; p < _pattern.size(); ++p) {
        char const c = _pattern[p];
        std::vector<char> next(n + 1, 0);
        if (c == '*') {
            bool const any = p + 1 < _pattern.size() && _pattern[p + 1] == '*';
            if (any)
                ++p;
            bool carry = false;
            for (std::size_t j = 0; j <= n; ++j) {
                if (reach[j])
                    carry = true;
                next[j] = carry;
                // A single star does not run across a separator.
                if (carry && !any && j < n && _separators.find(text[j]) != std::string::npos)
                    carry = false;
            }
        } else {
            for (std::size_t j = 0; j < n; ++j)
                if (reach[j] && (c == '?' || text[j] == c))
                    next[j + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[n] != 0;
}

namespace {

std::vector<std::string> segments(std::string const& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto const slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

bool isPartialMatch(std::string const& pattern, std::string const& path)
{
    if (pattern.find("***") != std::string::npos)
        ThrowException(Exception(fi18n("Invalid pattern containing ***"), "", 1), __PRETTY_FUNCTION__, __LINE__);
    std::vector<std::string> const wanted = segments(pattern);
    std::vector<std::string> have = segments(path);
    // A path ending in "/" (the root's is "/") ends there: it lies on the way to what follows.
    if (have.size() > 1 && have.back().empty())
        have.pop_back();
    for (std::size_t i = 0; i < wanted.size() && i < have.size(); ++i) {
        if (!PatternMatch(wanted[i]).isMatch(have[i]))
            return false;
        if (!wanted[i].empty() && wanted[i].back() == '*')
            return true;
    }
    return true;
}

} // namespace zt
