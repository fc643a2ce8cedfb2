#pragma once

// The interface of every log sink. The process log calls a sink under its own lock, one entry at
// a time, so a sink needs no lock of its own while only the log calls it; a sink must never write
// to the process log from inside writeEntry.

namespace zt {

class LogEntry;

class LogSink {
public:
    // The sink's class name; the log finds and removes sinks by it.
    virtual char const* getClassName() const = 0;
    virtual void writeEntry(LogEntry const& entry) = 0;
    // Ends output; the base does nothing.
    virtual void close() {}
    virtual ~LogSink() = default;
};

} // namespace zt
