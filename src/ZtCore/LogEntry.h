#pragma once

// One record of the process log: level, writing module, UTF-8 message, UTC time and, for audit
// records, the audit fields. Sinks turn entries into lines, keep them or store them.

#include "ZtCore/AuditParams.h"
#include "ZtCore/LogLevel.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace zt {

class LogEntry {
public:
    // Level Info, empty module and message, stamped now.
    LogEntry();
    // Stores the values as given (the message is not repaired); the module must be a valid
    // module name (ZtAssert).
    LogEntry(LogLevel level, std::string const& module, std::string const& message);
    LogEntry(LogEntry const&) = default;
    LogEntry& operator=(LogEntry const&) = default;
    virtual ~LogEntry();

    // Refills the entry: invalid UTF-8 in the message is repaired, the audit fields are cleared
    // and the entry stamped now.
    void set(LogLevel level, std::string const& module, std::string const& message);
    // The same for an audit record: the level becomes Audit and the fields are copied.
    void set(std::string const& module, std::string const& message, AuditParams const& params);

    // The current UTC time in whole seconds.
    static boost::posix_time::ptime getCurrentTime();
    void setTime();
    void setTime(boost::posix_time::ptime const& time);

    LogLevel getLevel() const { return _level; }
    std::string const& getModule() const { return _module; }
    std::string const& getMessage() const { return _message; }
    boost::posix_time::ptime const& getTime() const { return _time; }
    AuditParams const& getAuditParams() const { return _auditParams; }

    // "2024-Mar-05 14:03:07" (fraction only when not zero); empty for a time that is not a date.
    static std::string toTimeString(boost::posix_time::ptime time, bool local);
    virtual std::string getTimeString(bool local) const;
    virtual std::wstring getTimeStringW(bool local) const;
    // The entry as one line without line end: mark, time, " [", module, "]  ", message.
    // Control bytes of module and message are written as escapes (\r, \n, \t, \xNN), so text
    // from outside cannot start a forged line. Throws zt::LogicError for a level that is not one
    // of the five single bits.
    virtual std::string toString(bool local) const;
    virtual std::wstring toStringW(bool local) const;

    // Mask to text ("info,warning,failure") and name to value; both throw zt::LogicError.
    static std::string toLogLevelString(LogLevel mask);
    static LogLevel toLogLevelEnum(std::string const& name);

    // Cuts a message longer than maxSize bytes to maxSize - 3 bytes followed by "...".
    void truncateLog(unsigned int maxSize);

    static bool isValidModuleName(std::string const& name);

    // Stored form: level (int32), ISO time text, module, message. The audit fields are not stored.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);
    // The same, preceded by a 32-bit length of what follows it.
    template <class Archive>
    void serializeWithLength(Archive& archive, unsigned int version);

private:
    std::string isoTime() const;
    void setIsoTime(std::string const& text);

    LogLevel _level;
    std::string _module;
    std::string _message;
    boost::posix_time::ptime _time;
    AuditParams _auditParams;
};

template <class Archive>
void LogEntry::serialize(Archive& archive, unsigned int)
{
    int level = static_cast<int>(_level);
    archive & level;
    if (static_cast<int>(archive.getMode()) == 1) {
        std::string time = isoTime();
        archive & time;
        archive & _module;
        archive & _message;
    } else {
        _level = static_cast<LogLevel>(level);
        std::string time;
        archive & time;
        archive & _module;
        archive & _message;
        setIsoTime(time);
        _auditParams.clear();
    }
}

template <class Archive>
void LogEntry::serializeWithLength(Archive& archive, unsigned int version)
{
    unsigned int length = 0;
    if (static_cast<int>(archive.getMode()) == 1)
        length = static_cast<unsigned int>(isoTime().size() + _module.size() + _message.size() + 16);
    archive & length;
    serialize(archive, version);
}

} // namespace zt
