#include "ZtCore/LogEntry.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/UTF8Safe.h"
#include "ZtCore/UTF8.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/range/iterator_range.hpp>

#include <array>
#include <utility>

namespace zt {

namespace {

char const* levelMark(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "(d) ";
    case LogLevel::Info: return "(i) ";
    case LogLevel::Warning: return "(W) ";
    case LogLevel::Failure: return "(F) ";
    case LogLevel::Audit: return "(a) ";
    default: return nullptr;
    }
}

// Appends text with its control bytes written as escapes, so that a line stays one line and
// carries no terminal control sequences.
void appendOneLine(std::string& out, std::string const& text)
{
    static char const hex[] = "0123456789ABCDEF";
    for (char const c : text) {
        unsigned char const u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
            continue;
        }
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
}

std::string repairedMessage(std::string const& message)
{
    std::string repaired;
    if (MakeUTF8Safe(boost::make_iterator_range(message.begin(), message.end()), repaired, 2 * message.size()))
        return repaired;
    return message;
}

// Level names in the order of the mask text.
std::array<std::pair<int, char const*>, 5> const g_maskNames{{
    {LogLevel::Debug, "debug"},
    {LogLevel::Info, "info"},
    {LogLevel::Audit, "audit"},
    {LogLevel::Warning, "warning"},
    {LogLevel::Failure, "failure"},
}};

} // namespace

LogEntry::LogEntry() : _level(LogLevel::Info), _time(getCurrentTime()) {}

LogEntry::LogEntry(LogLevel level, std::string const& module, std::string const& message)
    : _level(level), _module(module), _message(message), _time(getCurrentTime())
{
    ZtAssert(isValidModuleName(_module));
}

LogEntry::~LogEntry() = default;

void LogEntry::set(LogLevel level, std::string const& module, std::string const& message)
{
    _level = level;
    _message = repairedMessage(message);
    ZtAssert(zt::ValidateUTF8(module.begin(), module.end()));
    _module = module;
    _auditParams.clear();
    setTime();
}

void LogEntry::set(std::string const& module, std::string const& message, AuditParams const& params)
{
    _level = LogLevel::Audit;
    ZtAssert(zt::ValidateUTF8(module.begin(), module.end()));
    _module = module;
    ZtAssert(isValidModuleName(_module));
    _auditParams.set(params);
    _message = repairedMessage(message);
    setTime();
}

boost::posix_time::ptime LogEntry::getCurrentTime()
{
    return boost::posix_time::second_clock::universal_time();
}

void LogEntry::setTime()
{
    _time = getCurrentTime();
}

void LogEntry::setTime(boost::posix_time::ptime const& time)
{
    _time = time;
}

std::string LogEntry::toTimeString(boost::posix_time::ptime time, bool local)
{
    if (local && !time.is_special())
        time = boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(time);
    return toSimpleString(time);
}

std::string LogEntry::getTimeString(bool local) const
{
    return toTimeString(_time, local);
}

std::wstring LogEntry::getTimeStringW(bool local) const
{
    return String816(getTimeString(local)).wstring();
}

std::string LogEntry::toString(bool local) const
{
    char const* mark = levelMark(_level);
    if (!mark)
        ThrowException(LogicError("Unknown logType in toString()!", "", 0), __PRETTY_FUNCTION__, __LINE__);
    std::string line(mark);
    line += getTimeString(local);
    line += " [";
    appendOneLine(line, _module);
    line += "]  ";
    appendOneLine(line, _message);
    return line;
}

std::wstring LogEntry::toStringW(bool local) const
{
    return String816(toString(local)).wstring();
}

std::string LogEntry::toLogLevelString(LogLevel mask)
{
    int const bits = static_cast<int>(mask);
    if (bits >= 32 || bits < 0)
        ThrowException(LogicError(fi18n("Unknown log level %1%", bits), "LogEntry", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    if (bits == LogLevel::All)
        return "all";
    if (bits == LogLevel::None)
        return "none";
    std::string text;
    for (auto const& [bit, name] : g_maskNames) {
        if (!(bits & bit))
            continue;
        if (!text.empty())
            text += ',';
        text += name;
    }
    return text;
}

LogLevel LogEntry::toLogLevelEnum(std::string const& name)
{
    static std::array<std::pair<char const*, LogLevel>, 7> const names{{
        {"debug", LogLevel::Debug},
        {"info", LogLevel::Info},
        {"audit", LogLevel::Audit},
        {"warning", LogLevel::Warning},
        {"failure", LogLevel::Failure},
        {"none", LogLevel::None},
        {"all", LogLevel::All},
    }};
    for (auto const& [text, level] : names)
        if (name == text)
            return level;
    ThrowException(LogicError("Unknown log level " + name, "LogEntry", 0), __PRETTY_FUNCTION__, __LINE__);
}

void LogEntry::truncateLog(unsigned int maxSize)
{
    ZtAssert(maxSize > 3);
    if (_message.size() > maxSize) {
        _message.resize(maxSize - 3);
        _message += "...";
    }
}

bool LogEntry::isValidModuleName(std::string const& name)
{
    return Exception::isValidModuleName(name);
}

std::string LogEntry::isoTime() const
{
    return toIsoString(_time);
}

void LogEntry::setIsoTime(std::string const& text)
{
    // The special values are written by name; the ISO reader reads only real times.
    if (text == "not-a-date-time")
        _time = boost::posix_time::ptime();
    else if (text == "+infinity")
        _time = boost::posix_time::ptime(boost::posix_time::pos_infin);
    else if (text == "-infinity")
        _time = boost::posix_time::ptime(boost::posix_time::neg_infin);
    else
        _time = timeFromIsoString(text);
}

} // namespace zt
