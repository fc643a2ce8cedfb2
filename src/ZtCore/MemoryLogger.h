#pragma once

// The in-memory sink: keeps the last entries (10000 by default), oldest first. At start-up it
// collects what is logged before the real sinks exist; swap then hands the entries over for replay.

#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"

#include <cstdint>
#include <list>

namespace zt {

class MemoryLogger : public LogSink {
public:
    static constexpr char const* CLASS_NAME = "MemoryLogger";

    explicit MemoryLogger(unsigned int capacity = 10000) : _capacity(capacity) {}
    ~MemoryLogger() override = default;

    char const* getClassName() const override { return CLASS_NAME; }
    void writeEntry(LogEntry const& entry) override;

    // Drops the oldest entries while more than the capacity are kept.
    void trim();
    // Exchanges the kept entries with the caller's list, then trims. Safe only while the sink is
    // not attached or no write runs at the same time.
    void swap(std::list<LogEntry>& entries);

private:
    std::list<LogEntry> _entries;
    std::uint32_t _capacity;
};

} // namespace zt
