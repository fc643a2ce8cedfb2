#include "ZtLogParse/WarningLimiter.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <chrono>

namespace zt::lumivane {

WarningLimiter::WarningLimiter(int64_t intervalSeconds, Clock clock) : _interval(intervalSeconds), _clock(std::move(clock))
{
    if (!_clock) {
        _clock = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
    }
}

bool WarningLimiter::log(int level, std::string const& module, std::string const& message)
{
    int64_t const now = _clock();
    uint64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_any && now - _last < _interval) {
            ++_heldBack;
            ++_heldBackTotal;
            return false;
        }
        _any = true;
        _last = now;
        held = _heldBack;
        _heldBack = 0;
    }
    Log::log(LogLevel(level), module,
             held == 0 ? message : fi18n("%1% (%2% similar messages held back)", message, held));
    return true;
}

uint64_t WarningLimiter::heldBack() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _heldBackTotal;
}

} // namespace zt::lumivane
