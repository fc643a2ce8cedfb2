#pragma once

// Reports a value whose key names no variable of the content (a CEF extension key, a field of
// a structured event): to the content's parser-info variable when it has one, else to the
// process log. Keys come from senders, so the log entries are limited to one a minute per
// reporter; the rest are counted in the next entry.

#include "ZtLogParse/WarningLimiter.h"

#include <functional>
#include <string>

namespace zt::lumivane {

class ParserInfoReporter {
public:
    /// Receives the parser-info text ("<definition id>:<key>", "cef:<key>" or the key).
    using InfoSink = std::function<void(std::string const&)>;

    explicit ParserInfoReporter(WarningLimiter::Clock clock = {});

    /// A sink means the content has a parser-info variable.
    void setInfoSink(InfoSink sink) { _sink = std::move(sink); }
    void setDebugLogging(bool debug) { _debug = debug; }

    /// `definitionId` is null without a message definition.
    void report(std::string const& key, std::string const* definitionId, bool cef);

private:
    InfoSink _sink;
    bool _debug = false;
    WarningLimiter _limiter;
};

} // namespace zt::lumivane
