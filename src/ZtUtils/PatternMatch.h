#pragma once

// A wildcard pattern over paths: "?" matches any one character, "*" any run of characters other than
// the separators, "**" any run; everything else is literal. Matching takes time proportional to
// pattern times text, whatever the pattern.

#include <string>

namespace zt {

class PatternMatch {
public:
    // Throws zt::Exception for a pattern holding "***".
    explicit PatternMatch(std::string pattern, std::string separators = "/\\");

    bool isMatch(std::string const& text) const;
    bool empty() const { return _pattern.empty(); }
    std::string const& pattern() const { return _pattern; }

private:
    std::string _pattern;
    std::string _separators;
};

// Whether a path could be a folder on the way to a path that the pattern matches: both are cut at
// "/" and compared segment by segment; true when a matching pattern segment ends in "*" or when
// either side runs out of segments, false at the first segment that does not match.
bool isPartialMatch(std::string const& pattern, std::string const& path);

} // namespace zt
