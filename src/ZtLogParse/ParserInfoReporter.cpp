#include "ZtLogParse/ParserInfoReporter.h"

#include "ZtCore/LogLevel.h"
#include "ZtCore/ZtI18n.h"

namespace zt::lumivane {

ParserInfoReporter::ParserInfoReporter(WarningLimiter::Clock clock) : _limiter(60, std::move(clock)) {}

void ParserInfoReporter::report(std::string const& key, std::string const* definitionId, bool cef)
{
    if (_sink) {
        _sink(definitionId != nullptr ? *definitionId + ":" + key : cef ? "cef:" + key : key);
        return;
    }
    if (!cef) {
        _limiter.log(LogLevel::Warning, "LogParse",
                     fi18n("Message %1% undefined variable '%2%'", definitionId != nullptr ? *definitionId : "unknown",
                           key));
    } else if (_debug) {
        _limiter.log(LogLevel::Debug, "LogParse",
                     fi18n("Message %1% undefined variable '%2%'", definitionId != nullptr ? *definitionId : "cef", key));
    }
}

} // namespace zt::lumivane
