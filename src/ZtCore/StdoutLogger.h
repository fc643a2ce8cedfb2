#pragma once

// The console sink: one line per entry on standard output, message cut to 4096 bytes, local time;
// optionally coloured by level.

#include "ZtCore/LogSink.h"

namespace zt {

class StdoutLogger : public LogSink {
public:
    static constexpr char const* CLASS_NAME = "stdout";

    StdoutLogger() = default;
    ~StdoutLogger() override = default;

    char const* getClassName() const override { return CLASS_NAME; }
    void writeEntry(LogEntry const& entry) override;

    // Warning lines yellow, Failure red, Info light blue, all bold; Debug and Audit stay plain.
    void setColorize(bool colorize) { _colorize = colorize; }

private:
    bool _colorize = false;
};

} // namespace zt
