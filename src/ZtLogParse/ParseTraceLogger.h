#pragma once

// One debug line per header-match decision, so that an operator can see why a device was or was not
// chosen for an event. Off by default; every operation returns at once while it is off. Event text
// in a line (message ids) has its control characters escaped.

#include "ZtLogParse/Ranges.h"

#include <sstream>
#include <string>

namespace zt::lumivane {

class HeaderGroup;
class LexPattern;

class ParseTraceLogger {
public:
    explicit ParseTraceLogger(HeaderGroup const& group) : _group(group) {}

    void enable(bool on) { _enabled = on; }
    bool enabled() const { return _enabled; }

    void init(LexPattern const& pattern);
    void init(LexPattern const& pattern, CharRange const& messageId);
    void append(std::string const& text);
    void logSkipOnHigh(bool highUnset, std::uint64_t orderPriority);
    void logSkipOnLow(bool keep);
    void logSaveMatch(bool keep);
    void log(std::string const& text);
    void addThresholds();
    void log();

    // The line built so far.
    std::string line() const { return _line.str(); }
    // Text from an event made safe for a log line: control bytes become \xHH.
    static std::string escape(CharRange const& text);

private:
    std::ostringstream _line;
    bool _enabled = false;
    HeaderGroup const& _group;
};

} // namespace zt::lumivane
