#include "ZtCore/MemoryLogger.h"

namespace zt {

void MemoryLogger::writeEntry(LogEntry const& entry)
{
    _entries.push_back(entry);
    trim();
}

void MemoryLogger::trim()
{
    while (_entries.size() > _capacity)
        _entries.pop_front();
}

void MemoryLogger::swap(std::list<LogEntry>& entries)
{
    _entries.swap(entries);
    trim();
}

} // namespace zt
