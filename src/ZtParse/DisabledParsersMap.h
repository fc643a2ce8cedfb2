#pragma once

// The disabled-parsers text read as a map: "parser" disables a parser, "parser[key,key]" its
// meta keys, and a key written "key:transient" is kept transient instead.

#include <map>
#include <set>
#include <string>

namespace zt {

class DisabledParsersMap {
public:
    explicit DisabledParsersMap(std::string const& text);
    /// An empty meta name asks about the parser as a whole.
    bool isDisabled(std::string const& parser, std::string const& meta) const;
    bool isTransient(std::string const& parser, std::string const& meta) const;

private:
    std::set<std::string> _parsers;
    std::map<std::string, std::set<std::string>> _disabledKeys;
    std::map<std::string, std::set<std::string>> _transientKeys;
};

} // namespace zt
