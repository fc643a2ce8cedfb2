#include "LogDecoder/LogDecoderModule.h"

#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"

namespace zt {

// The decoder service is not wired in yet: the module builds no nodes of its own.
void LogDecoderModule::create(std::shared_ptr<ServerManager>) {}

void LogDecoderModule::init(std::shared_ptr<ServerManager>)
{
    Log::log(LogLevel::Debug, "LogDecoder", "Initializing log decoder module");
}

boost::locale::message LogDecoderModule::prettyName() const
{
    return i18n("Log Decoder");
}

void LogDecoderModule::exit(std::shared_ptr<ServerManager>)
{
    Log::log(LogLevel::Debug, "LogDecoder", "Destroying log decoder module");
    Log::log(LogLevel::Debug, "LogDecoder", "Destroyed log decoder module");
}

} // namespace zt
