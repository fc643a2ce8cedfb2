#include "ZtData/DataLog.h"

#include "ZtCore/Log.h"

namespace zt::detail {

void dataLog(DataLogLevel level, char const* module, std::string const& text)
{
    Log::log(static_cast<LogLevel>(level), module, text);
}

} // namespace zt::detail
