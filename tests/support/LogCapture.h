#pragma once

// Collects process-log entries while alive (all levels), for tests that check logged texts.

#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::test {

class LogCapture {
public:
    struct Entry {
        LogLevel level;
        std::string module;
        std::string text;
    };

    LogCapture() : _sink(std::make_shared<Sink>())
    {
        Log* log = Log::get();
        _mask = log->getLoggingFlags();
        log->setLoggingFlags(LogLevel::All);
        log->addSink(_sink);
    }
    ~LogCapture()
    {
        Log* log = Log::get();
        log->removeSink(Sink::NAME);
        log->setLoggingFlags(_mask);
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(_sink->mutex);
        return _sink->entries;
    }
    /// Entries whose text contains `text`.
    std::vector<Entry> find(std::string const& text) const
    {
        std::vector<Entry> found;
        for (auto const& e : entries())
            if (e.text.find(text) != std::string::npos)
                found.push_back(e);
        return found;
    }
    bool contains(std::string const& module, std::string const& text) const
    {
        for (auto const& e : entries())
            if (e.module == module && e.text.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    struct Sink : LogSink {
        static constexpr char const* NAME = "TestLogCapture";
        char const* getClassName() const override { return NAME; }
        void writeEntry(LogEntry const& entry) override
        {
            std::lock_guard lock(mutex);
            entries.push_back({entry.getLevel(), entry.getModule(), entry.getMessage()});
        }
        mutable std::mutex mutex;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Sink> _sink;
    int _mask = 0;
};

} // namespace zt::test
