#pragma once

// The process log. Every write names a level and a module; the log decides from the global mask
// and the per-module masks whether it is wanted, fills an entry and hands it, in order, to every
// attached sink. The static operations use the process-wide instance and do nothing once it was
// destroyed at exit.
//
// The signal base is the levels-changed signal: whoever changes the masks fires it, and components
// that cache an isLogging answer connect to it and ask again.

#include "ZtCore/LogEntry.h"
#include "ZtCore/LogLevel.h"
#include "ZtCore/LogSink.h"

#include <boost/format/format_fwd.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace zt {

class Exception;

class Log : public boost::signals2::signal<void()> {
public:
    explicit Log(int mask);
    virtual ~Log();
    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;

    // The process-wide instance (mask Info, Warning and Failure at first); null after exit.
    static Log* get();
    static void free() {}

    static void log(LogLevel level, std::string const& module, std::string const& message);
    static void log(LogLevel level, std::string const& module, boost::format const& message);
    // An audit record; a record that fails validation is preceded by a Warning with the reason.
    static void log(std::string const& module, std::string const& message, AuditParams const& params);
    static void log(Exception const& error);
    static void log(std::string const& module, std::exception const& error);

    // Streams every argument, in order and without separators, into one message.
    template <class... Args>
    static void logva(LogLevel level, std::string const& module, Args const&... args)
    {
        std::ostringstream text;
        FeedArgs(text, args...);
        log(level, module, text.str());
    }

    // printf-style; formats only wanted entries, cut at 1023 bytes.
    void writeva(LogLevel level, char const* moduleName, char const* format, ...)
        __attribute__((format(printf, 4, 5)));
    void write(LogLevel level, std::string const& module, std::string const& message);
    void write(std::string const& module, std::string const& message, AuditParams const& params);
    // Hands the entry, unchanged (its own time included), to the sinks when its level is wanted.
    void write(LogEntry const& entry);
    // Two Failure entries: the message, then the diagnostic information (function, line, type).
    void write(Exception const& error);
    void write(std::string const& module, std::exception const& error);

    // Hands the entry to every sink in order; the caller holds the lock.
    void writeEntry(LogEntry const& entry);

    void addSink(std::shared_ptr<LogSink> const& sink);
    std::shared_ptr<LogSink> getSink(std::string const& className) const;
    // Removes every sink of that class name, without closing them.
    void removeSink(std::string const& className);
    // Closes every sink; they stay attached.
    void close();

    void setLoggingFlags(int mask) { _globalMask.store(mask, std::memory_order_relaxed); }
    int getLoggingFlags() const { return _globalMask.load(std::memory_order_relaxed); }
    // Sets the module's own mask, replacing any earlier one; it overrides the global mask.
    void addModuleLoggingFlags(std::string const& module, int mask);
    int getLoggingFlags(std::string const& module) const;
    void removeAllModules();

    bool isLogging(LogLevel level) const;
    // With moduleOnly, a module without a mask of its own is not logging.
    bool isLogging(std::string const& module, LogLevel level, bool moduleOnly) const;
    // The same decision for a caller that already holds the lock.
    bool internalIsLogging(std::string const& module, LogLevel level) const;

private:
    static void FeedArgs(std::ostringstream&) {}
    template <class Arg, class... Args>
    static void FeedArgs(std::ostringstream& out, Arg const& arg, Args const&... args)
    {
        out << arg;
        FeedArgs(out, args...);
    }

    std::atomic<int> _globalMask; // read without the lock: a change may be seen one write late
    mutable std::mutex _lock;
    std::vector<std::shared_ptr<LogSink>> _sinks;
    LogEntry _scratch;
    std::map<std::string, int> _moduleMasks;
};

} // namespace zt
