#include "ZtLogParse/ParseTraceLogger.h"

#include "ZtLogParse/HeaderGroup.h"
#include "ZtLogParse/MessageDefinition.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"

#include <boost/format.hpp>

#include <limits>

namespace zt::lumivane {

std::string ParseTraceLogger::escape(CharRange const& text)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            out += '\\';
            out += 'x';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void ParseTraceLogger::init(LexPattern const& pattern)
{
    if (!_enabled)
        return;
    _line.str(std::string());
    _line << boost::format("%1%%|18t| %2%%|23t| %3%%|30t| '%4%'  ") % pattern.definition()->deviceName() %
                 pattern.priority() % pattern.matchPriority() % pattern.id();
}

void ParseTraceLogger::init(LexPattern const& pattern, CharRange const& messageId)
{
    if (!_enabled)
        return;
    _line.str(std::string());
    CharRange const cut(messageId.begin(), messageId.begin() + std::min<long>(messageId.size(), 29));
    _line << boost::format("%1%%|18t| %2%%|23t| %3%%|30t| %4%%|60t| ") % pattern.definition()->deviceName() %
                 pattern.priority() % pattern.matchPriority() % escape(cut);
}

void ParseTraceLogger::append(std::string const& text)
{
    if (_enabled)
        _line << text << " - ";
}

void ParseTraceLogger::logSkipOnHigh(bool highUnset, std::uint64_t orderPriority)
{
    if (!_enabled)
        return;
    _line << "Skip - " << (highUnset ? "High Unset - " : "Below High - ") << (orderPriority == 0 ? "No " : "")
          << "Order Priority - ";
    addThresholds();
    log();
}

void ParseTraceLogger::logSkipOnLow(bool keep)
{
    if (!_enabled)
        return;
    if (!keep)
        _line << "Order Priority - ";
    _line << "Skip - Low - Hardcoded Msg ID - ";
    addThresholds();
    log();
}

void ParseTraceLogger::logSaveMatch(bool keep)
{
    if (!_enabled)
        return;
    _line << (keep ? "Save" : "Ignore - Order Priority") << " - ";
    addThresholds();
    log();
}

void ParseTraceLogger::log(std::string const& text)
{
    if (!_enabled)
        return;
    _line << text;
    log();
}

void ParseTraceLogger::addThresholds()
{
    ZtAssert(_enabled);
    _line << _group.lowThreshold() << " <-> ";
    if (_group.highThreshold() == std::numeric_limits<std::uint64_t>::max())
        _line << "unset";
    else
        _line << _group.highThreshold();
}

void ParseTraceLogger::log()
{
    ZtAssert(_enabled);
    Log::log(LogLevel::Debug, "LogParse-Trace", _line.str());
}

} // namespace zt::lumivane
