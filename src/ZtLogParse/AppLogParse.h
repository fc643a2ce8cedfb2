#pragma once

// The log parser of a parser manager, as far as the parse stage reaches it.

#include "ZtLogParse/EventSourceTable.h"
#include "ZtLogParse/ParseEngine.h"

#include <memory>

namespace zt {
class SessionData;
}

namespace zt::lumivane {

class AppLogParse {
public:
    /// Adjusts the payload bounds of a log event that carries trailing meta.
    void checkForTrailingMeta(SessionData& /*session*/) { ++_trailingMetaChecks; }
    ParseEngine& getEngine() { return _engine; }
    uint64_t trailingMetaChecks() const { return _trailingMetaChecks; }

    void enableLcContextMeta(int mode, bool context)
    {
        _lcMode = mode;
        _lcContext = context;
    }
    int lcContextMode() const { return _lcMode; }

    /// The sources this parser counts, created empty with the parser.
    std::shared_ptr<EventSourceTable> getEventSourceTable() const { return _eventSources; }
    void enableEventSourceStats(bool enabled, uint32_t pruneMinutes)
    {
        _eventSources->enable(enabled);
        _eventSources->setPruneInterval(pruneMinutes);
    }
    bool removeEventSourceStat(DeviceHostAndForwarder const& key) { return _eventSources->remove(key); }
    void clearEventSourceStats() { _eventSources->clear(); }
    bool lcContext() const { return _lcContext; }

private:
    ParseEngine _engine;
    uint64_t _trailingMetaChecks = 0;
    int _lcMode = 0;
    bool _lcContext = false;
    std::shared_ptr<EventSourceTable> _eventSources = std::make_shared<EventSourceTable>();
};

} // namespace zt::lumivane
