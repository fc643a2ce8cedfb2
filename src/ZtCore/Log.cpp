#include "ZtCore/Log.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zt {

namespace {

// Published by the process-wide instance while it lives; null before and after.
std::atomic<Log*> g_globalLog{nullptr};

class GlobalLogSingleton : public Log {
public:
    GlobalLogSingleton() : Log(LogLevel::Info | LogLevel::Warning | LogLevel::Failure) { g_globalLog = this; }
    ~GlobalLogSingleton() override { g_globalLog = nullptr; }
};

bool wanted(int mask, LogLevel level)
{
    return level != 0 && (mask & level) != 0;
}

} // namespace

Log::Log(int mask) : _globalMask(mask) {}

Log::~Log()
{
    try {
        close();
    } catch (...) {
        OUTPUT_STRING(std::string("Log close error!!!"));
    }
}

Log* Log::get()
{
    static GlobalLogSingleton instance;
    return g_globalLog.load();
}

void Log::log(LogLevel level, std::string const& module, std::string const& message)
{
    Log* instance = get();
    if (!instance)
        return;
    if (level == LogLevel::Audit)
        instance->write(LogLevel::Warning, module, "Invalid audit log format for:" + message);
    instance->write(level, module, message);
}

void Log::log(LogLevel level, std::string const& module, boost::format const& message)
{
    if (!get())
        return;
    log(level, module, message.str());
}

void Log::log(std::string const& module, std::string const& message, AuditParams const& params)
{
    Log* instance = get();
    if (!instance)
        return;
    std::string explanation;
    if (!params.validAuditLog(explanation))
        instance->write(LogLevel::Warning, module, explanation);
    instance->write(module, message, params);
}

void Log::log(Exception const& error)
{
    if (Log* instance = get())
        instance->write(error);
}

void Log::log(std::string const& module, std::exception const& error)
{
    if (Log* instance = get())
        instance->write(module, error);
}

void Log::writeva(LogLevel level, char const* moduleName, char const* format, ...)
{
    ZtAssert(moduleName);
    std::lock_guard<std::mutex> guard(_lock);
    if (!internalIsLogging(moduleName, level))
        return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int const length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0)
        buffer[0] = '\0';
    _scratch.set(level, moduleName, buffer);
    writeEntry(_scratch);
}

void Log::write(LogLevel level, std::string const& module, std::string const& message)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (!internalIsLogging(module, level))
        return;
    _scratch.set(level, module, message);
    writeEntry(_scratch);
}

void Log::write(std::string const& module, std::string const& message, AuditParams const& params)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (!internalIsLogging(module, LogLevel::Audit))
        return;
    _scratch.set(module, message, params);
    writeEntry(_scratch);
}

void Log::write(LogEntry const& entry)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (!internalIsLogging(entry.getModule(), entry.getLevel()))
        return;
    writeEntry(entry);
}

void Log::write(Exception const& error)
{
    write(LogLevel::Failure, error.module(), error.message());
    write(LogLevel::Failure, error.module(), boost::diagnostic_information(error, true));
}

void Log::write(std::string const& module, std::exception const& error)
{
    write(LogLevel::Failure, module, error.what());
}

void Log::writeEntry(LogEntry const& entry)
{
    for (auto const& sink : _sinks)
        sink->writeEntry(entry);
}

void Log::addSink(std::shared_ptr<LogSink> const& sink)
{
    std::lock_guard<std::mutex> guard(_lock);
    _sinks.push_back(sink);
}

std::shared_ptr<LogSink> Log::getSink(std::string const& className) const
{
    std::lock_guard<std::mutex> guard(_lock);
    for (auto const& sink : _sinks)
        if (className == sink->getClassName())
            return sink;
    return nullptr;
}

void Log::removeSink(std::string const& className)
{
    std::lock_guard<std::mutex> guard(_lock);
    std::erase_if(_sinks, [&](std::shared_ptr<LogSink> const& sink) { return className == sink->getClassName(); });
}

void Log::close()
{
    std::lock_guard<std::mutex> guard(_lock);
    for (auto const& sink : _sinks)
        sink->close();
}

void Log::addModuleLoggingFlags(std::string const& module, int mask)
{
    std::lock_guard<std::mutex> guard(_lock);
    _moduleMasks[module] = mask;
}

int Log::getLoggingFlags(std::string const& module) const
{
    std::lock_guard<std::mutex> guard(_lock);
    auto const it = _moduleMasks.find(module);
    return it != _moduleMasks.end() ? it->second : getLoggingFlags();
}

void Log::removeAllModules()
{
    std::lock_guard<std::mutex> guard(_lock);
    _moduleMasks.clear();
}

bool Log::isLogging(LogLevel level) const
{
    return wanted(getLoggingFlags(), level);
}

bool Log::isLogging(std::string const& module, LogLevel level, bool moduleOnly) const
{
    int mask;
    {
        std::lock_guard<std::mutex> guard(_lock);
        auto const it = _moduleMasks.find(module);
        if (it == _moduleMasks.end()) {
            if (moduleOnly)
                return false;
            mask = getLoggingFlags();
        } else
            mask = it->second;
    }
    return wanted(mask, level);
}

bool Log::internalIsLogging(std::string const& module, LogLevel level) const
{
    auto const it = _moduleMasks.find(module);
    return wanted(it != _moduleMasks.end() ? it->second : getLoggingFlags(), level);
}

} // namespace zt
