#include "ZtLogParse/DeviceMapHelper.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <ctime>

namespace zt::lumivane {

void DeviceMapHelper::learn(EventSource const& source, std::string const& device, int64_t time)
{
    _deltas->update(source, device, time);
}

bool DeviceMapHelper::hasDeltas(bool force) const
{
    if (_deltas->empty()) {
        return false;
    }
    if (_deltas->hasNewMappings() || force) {
        return true;
    }
    return std::time(nullptr) % REPORT_INTERVAL == 0;
}

DeviceMapPtr DeviceMapHelper::pullDeltas(bool take)
{
    if (!hasDeltas(take)) {
        return {};
    }
    size_t const before = _deltas->size();
    DeviceMapPtr left = _deltas->filterSeen(*_shared);
    if (_logging) {
        Log::log(LogLevel::Debug, "LogParse-Mapping",
                 fi18n("Parser[%1%]: %2% mappings before: %3% / %4% mappings after: %5%", _instance, before,
                       _shared->size(), left->size(), left->size()));
    }
    if (left->empty()) {
        return {};
    }
    if (take) {
        _deltas = DeviceMap::make();
    } else {
        _deltas = left;
    }
    return left;
}

} // namespace zt::lumivane
