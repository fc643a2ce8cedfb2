#include "ZtDecoderShared/WriteStop.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

void WriteStop::stop(std::string const& reason)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopped) {
            return;
        }
        _error = reason;
        _stopped = true;
    }
    Log::log(LogLevel::Failure, "Decoder", fi18n(_stoppedMessage, reason));
}

std::string WriteStop::error() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _error;
}

void WriteStop::logUnwritten()
{
    uint64_t const unwritten = _unwritten;
    if (unwritten != _logged) {
        Log::log(LogLevel::Failure, "Decoder", fi18n(_unwrittenMessage, unwritten - _logged));
        _logged = unwritten;
    }
}

} // namespace zt
