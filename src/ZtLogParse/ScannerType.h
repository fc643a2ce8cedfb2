#pragma once

// The post-session scanners a log event's text can be handed to, and the names device content uses
// for them.

#include <cstdint>
#include <string_view>

namespace zt::lumivane {

enum class ScannerType : std::uint32_t {
    PARSE_RULES = 0,
    DOMAIN = 1,
    EMAIL = 2,
    INTERNET_TIMESTAMP = 3,
    IP = 4,
    IPV6 = 5,
    SYSLOG_TIMESTAMP = 6,
    URL = 7,
    // A request addressed to every scanner but the parse-rules scanner.
    ALL = 8,
    NONE = 9,
};

// The name device definitions use for the type; for PARSE_RULES to URL also the scanner's name.
// Empty for NONE.
char const* scannerTypeName(ScannerType type);
// NONE for a text that names no scanner type; the name must be spelled exactly.
ScannerType scannerTypeFromName(std::string_view name);
// The same, comparing without regard to case.
ScannerType scannerTypeFromNameIgnoringCase(std::string_view name);

} // namespace zt::lumivane
