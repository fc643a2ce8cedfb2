#pragma once

// Merging the header or message definitions of one device file into what the device already has:
// the first file makes the base list; a later file's definition replaces the one with its id, or
// goes before or after a named one ("insertBefore", "insertAfter"), or to the front of its list.
// Messages are grouped by message group, the groups in byte order.

#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseRule.h"

#include <string>
#include <utility>

namespace zt::lumivane {

// Moves every definition of `added` into `device` and empties `added`.
void mergeDefinitions(MessageDefinitionList& device, MessageDefinitionList& added);

// Orders new definitions for placement from the end: a definition comes after every new definition
// of its group it refers to, else by file order. Conflicting references are cleared (and logged)
// first. Ends for any references, cycles included.
void sortDefinitionList(MessageDefinitionList& added, bool messages);

// Stores the custom flag and both texts on a legacy definition; answers whether the flag changed
// and whether either text changed. Other definitions are left alone (no change).
std::pair<bool, bool> setCustomFileInfo(MessageDefinition* definition, bool custom, std::string const& before,
                                        std::string const& after);

// Merges one file's parse rules into the device's and empties `added`: a complete rule replaces the
// device's rule of its name (else goes to the end), a partial one supplements it (else is dropped
// with a warning naming `deviceType`).
void mergeParseRules(ParseRules& device, ParseRules& added, std::string const& deviceType);

} // namespace zt::lumivane
