#pragma once

// The log parser of a parser manager, as far as the parse stage reaches it.

#include "ZtLogParse/ParseEngine.h"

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
    bool lcContext() const { return _lcContext; }

private:
    ParseEngine _engine;
    uint64_t _trailingMetaChecks = 0;
    int _lcMode = 0;
    bool _lcContext = false;
};

} // namespace zt::lumivane
