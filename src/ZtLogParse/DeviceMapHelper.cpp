#include "ZtLogParse/DeviceMapHelper.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <ctime>

namespace zt::lumivane {

void DeviceMapHelper::learn(EventSource const& source, std::string const& device, int64_t time)
{
    _deltas->update(source, device, time);
}

DeviceMapping DeviceMapHelper::query(EventSource const& source, uint64_t timeoutSeconds)
{
    _queried.clear();
    if (timeoutSeconds == 0)
        return DeviceMapping(); // content mapping is off
    int64_t const now = std::time(nullptr);
    int64_t const maxAge = static_cast<int64_t>(std::min<uint64_t>(timeoutSeconds, DeviceMap::NO_AGE_LIMIT));
    for (auto const* map : {_deltas.get(), _shared.get()}) {
        for (auto const& entry : map->find(source))
            if (!entry->expired(now, maxAge))
                _queried.push_back(entry->name());
        if (!_queried.empty())
            return DeviceMapping(_queried, MAPPING_DYNAMIC, map == _deltas.get());
    }
    return DeviceMapping();
}

void DeviceMapHelper::recordMapping(EventSource const& source, std::string const& deviceType, bool /*alreadyMapped*/,
                                    bool /*dynamicDelta*/)
{
    if (!deviceType.empty())
        learn(source, deviceType, std::time(nullptr));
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
