#pragma once

// Collects the process log's entries while it lives, with every level enabled.

#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"

#include <algorithm>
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
        std::string message;
    };

    LogCapture() : _sink(std::make_shared<Sink>()), _previousMask(Log::get()->getLoggingFlags())
    {
        Log::get()->setLoggingFlags(LogLevel::All);
        Log::get()->addSink(_sink);
    }
    ~LogCapture()
    {
        Log::get()->removeSink(Sink::CLASS_NAME);
        Log::get()->setLoggingFlags(_previousMask);
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard<std::mutex> lock(_sink->mutex);
        return _sink->entries;
    }

    /// Entries whose message contains `text`.
    std::vector<Entry> find(std::string const& text) const
    {
        std::vector<Entry> found;
        for (Entry const& entry : entries()) {
            if (entry.message.find(text) != std::string::npos) {
                found.push_back(entry);
            }
        }
        return found;
    }

private:
    struct Sink : LogSink {
        static constexpr char const* CLASS_NAME = "ThreadsTestCapture";
        char const* getClassName() const override { return CLASS_NAME; }
        void writeEntry(LogEntry const& entry) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back({entry.getLevel(), entry.getModule(), entry.getMessage()});
        }
        std::mutex mutex;
        std::vector<Entry> entries;
    };

    std::shared_ptr<Sink> _sink;
    int _previousMask;
};

} // namespace zt::test
