#pragma once

// Reading values of a structured (protocol-buffer) log event by name: its collection and content
// dictionaries, as the functors of a structured message definition ask for them.

#include "ZtData/Lumivane/Ranges.h"

#include <string>

namespace com::ybn::kestrovane::tobren {
namespace structs {
class Dictionary;
class Variant;
} // namespace structs
namespace virello {
class Event;
}
} // namespace com::ybn::kestrovane::tobren

namespace zt::lumivane {

/// The value of the first entry with that key, or null.
com::ybn::kestrovane::tobren::structs::Variant const* findEntry(
    std::string const& name, com::ybn::kestrovane::tobren::structs::Dictionary const& dictionary);

/// The trimmed text of the first entry named so, in the content dictionary first, then in the
/// collection dictionary; an empty range when none. An entry that is not text throws LogicError
/// "The structured functor lookup must be of type StringParam" (empty module, code 0): the
/// event is refused, the process goes on.
CharRange getStructuredMatchVariable(std::string const& name,
                                     com::ybn::kestrovane::tobren::virello::Event const& event);

} // namespace zt::lumivane
