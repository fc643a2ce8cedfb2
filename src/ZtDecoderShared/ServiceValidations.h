#pragma once

// Validators of the decoder's storage and forwarding settings, shared with the folders that read
// the same kinds of values (collections, database, log parsers).

#include "ZtUtils/Values/Validation.h"

#include <string>

namespace zt {

/// A list of database directories ("dir[=size];dir2", default unit MB), every one of which exists.
ValidationPtr GetFolderExistsValidation();

/// A cold-tier location: empty, or one location holding neither '=' nor ';'. `what` names the
/// setting in the refusal.
ValidationPtr ColdTierValidation(std::string const& what);

/// Log forwarding destinations: blank-separated "<name>=tcp|tls|udp,<host>,<port>[,retainsource|rfc3164]";
/// empty means none.
ValidationPtr ForwardingDestinationValidation();

} // namespace zt
