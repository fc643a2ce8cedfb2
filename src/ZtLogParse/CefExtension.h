#pragma once

// The extension part of a CEF event: key=value pairs separated by spaces, where a value may hold
// spaces and escaped characters and "<key>Label" pairs name the meaning of another pair. Keys,
// values and labels are ranges into the event's text.

#include "ZtData/Lumivane/Ranges.h"

#include <string>
#include <utility>
#include <vector>

namespace zt::lumivane {

struct CefField {
    CharRange key;   ///< trimmed
    CharRange value; ///< trimmed, escapes in place
    bool isLabel = false;
    CharRange label; ///< the value of this key's label pair, empty when none
};

/// The start of the next key and the '=' that ends it: the last space-separated word before the
/// first '=' not preceded by a backslash. Both are `end` when there is no such '='.
std::pair<char const*, char const*> findEquals(char const* begin, char const* end);

/// The pairs in order (text before the first key, empty keys and empty values left out), with
/// label pairs marked and their labels given to the pairs they name.
std::vector<CefField> splitCefExtension(CharRange extension);

/// A value without a backslash needs no copy: false, `out` untouched. Otherwise `out` gets the
/// value with "\+", "\|", "\\", "\=" replaced by the escaped character, "\n" and "\r" by a space
/// and any other backslash kept, trimmed; true.
bool unescapeCefValue(CharRange value, std::string& out);

} // namespace zt::lumivane
