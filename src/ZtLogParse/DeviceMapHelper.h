#pragma once

// A parse thread's view of the learned device mappings: the shared read-only snapshot and the
// thread's own delta map of what it learned since.

#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/DeviceMapping.h"

#include <memory>
#include <string>
#include <vector>

namespace zt::lumivane {

class DeviceMapHelper {
public:
    static constexpr int64_t REPORT_INTERVAL = 60;

    DeviceMapHelper() : _shared(DeviceMap::make()), _deltas(DeviceMap::make()) {}

    void setShared(DeviceMapPtr shared) { _shared = std::move(shared); }
    DeviceMapPtr const& getShared() const { return _shared; }
    DeviceMapPtr const& getDeltas() const { return _deltas; }
    void setDeltas(DeviceMapPtr deltas) { _deltas = std::move(deltas); }
    void setLogging(bool on) { _logging = on; }
    void setInstance(unsigned int instance) { _instance = instance; }

    /// The devices learned for the source and seen within `timeoutSeconds`, this thread's own
    /// first (dynamic delta), else the shared map's; empty when none. The mapping refers to a list
    /// the helper owns until its next query.
    DeviceMapping query(EventSource const& source, uint64_t timeoutSeconds);
    /// Records the device a content match learned for the source; an empty type records nothing.
    void recordMapping(EventSource const& source, std::string const& deviceType, bool alreadyMapped,
                       bool dynamicDelta);

    /// Records a mapping learned by this thread.
    void learn(EventSource const& source, std::string const& device, int64_t time);
    bool hasDeltas(bool force) const;
    /// What the deltas hold beyond the shared map, or null; `take` hands the deltas over and
    /// starts a new empty delta map.
    DeviceMapPtr pullDeltas(bool take);

private:
    DeviceMapPtr _shared;
    DeviceMapPtr _deltas;
    bool _logging = false;
    unsigned int _instance = 0;
    std::vector<std::string> _queried;
};

} // namespace zt::lumivane
