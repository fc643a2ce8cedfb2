#include "ZtCore/StdoutLogger.h"

#include "ZtCore/LogEntry.h"

#include <fmt/color.h>
#include <fmt/format.h>

#include <cstdio>

namespace zt {

void StdoutLogger::writeEntry(LogEntry const& entry)
{
    LogEntry shortened(entry);
    shortened.truncateLog(4096);
    std::string const line = shortened.toString(true);

    fmt::rgb colour;
    bool coloured = _colorize;
    switch (entry.getLevel()) {
    case LogLevel::Warning: colour = fmt::rgb(0xFFFF00); break;
    case LogLevel::Failure: colour = fmt::rgb(0xFF0000); break;
    case LogLevel::Info: colour = fmt::rgb(0xADD8E6); break;
    default: coloured = false;
    }
    // The line is always an argument, never the format pattern: braces in messages stay as they are.
    if (coloured)
        fmt::print(stdout, fmt::emphasis::bold | fmt::fg(colour), "{}", line);
    else
        std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace zt
