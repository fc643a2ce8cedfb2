#include "ZtNetwork/LeakCounter.h"

#include "ZtCore/Debug.h"
#include "ZtUtils/SystemUtils.h"

#include <string>

namespace zt::net {

void LeakCounter::warn(char const* text, std::uint32_t count)
{
    std::uint32_t const now = getTickCount();
    std::uint32_t const last = _lastTick.load();
    // 0 means no warning yet: the tick starts near 0 with the process.
    if (count >= 100 && (last == 0 || now - last > 5000)) {
        OUTPUT_STRING(std::string(text) + std::to_string(count));
        _lastTick.store(now == 0 ? 1 : now);
    }
}

} // namespace zt::net
