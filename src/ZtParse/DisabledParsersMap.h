#pragma once

// The disabled-parsers list read once: the text is lower-cased and split at ',' into items, each
// "parser" or "parser:key". A first item "*" makes it an enable list (only the named parsers
// run, a parser named with keys runs with only those keys); otherwise the named parsers do not
// run and the named keys are not written. A key written "key?" is written and marked transient.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class DisabledParsersMap {
public:
    static constexpr char TRANSIENT_MARK = '?';

    /// Throws a LogicError for an enable list that names a parser both whole and by its keys.
    explicit DisabledParsersMap(std::string const& text);

    bool enableList() const { return _enableList; }
    /// (runs, only some keys) of a lower-cased parser name.
    std::pair<bool, bool> status(std::string const& name) const;
    /// The key items named for a lower-cased parser name, marks included.
    std::vector<std::string> const& metaItems(std::string const& name) const;
    /// A parser forced to run: in a disable list with all its keys disabled, in an enable list
    /// with none of its keys named.
    void forceEnable(std::string const& name, std::vector<std::string> const& keys);
    bool inWhole(std::string const& name) const { return _whole.count(name) != 0; }
    bool inPartial(std::string const& name) const { return _partial.count(name) != 0; }

    /// For the statistics, by the parser's own name: an empty key asks about the parser.
    bool isDisabled(std::string const& parser, std::string const& meta) const;
    bool isTransient(std::string const& parser, std::string const& meta) const;

    /// How a key fares against the key items of its parser.
    enum class KeyMark { None, Named, Transient };
    static KeyMark markOf(std::vector<std::string> const& items, std::string const& key);

private:
    bool _enableList = false;
    std::set<std::string> _whole;
    std::set<std::string> _partial;
    std::map<std::string, std::vector<std::string>> _metas;
};

} // namespace zt
