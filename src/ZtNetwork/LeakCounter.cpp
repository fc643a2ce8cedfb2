#include "ZtNetwork/LeakCounter.h"

#include "ZtCore/Debug.h"
#include "ZtUtils/SystemUtils.h"

#include <string>

namespace zt::net {

void LeakCounter::warn(char const* text, std::uint32_t count)
{
    std::uint32_t const now = getTickCount();
    // The tick starts near 0 with the process, so "never warned" is a flag of its own.
    if (count >= 100 && (!_warned.load() || now - _lastTick.load() > 5000)) {
        OUTPUT_STRING(std::string(text) + std::to_string(count));
        _lastTick.store(now);
        _warned.store(true);
    }
}

} // namespace zt::net
