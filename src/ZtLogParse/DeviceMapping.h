#pragma once

// How the device types of an event source were decided, and a static or learned mapping of a
// source to its device types as the content engine receives it.

#include <cstdint>
#include <string>
#include <vector>

namespace zt::lumivane {

enum DeviceMappingType : uint32_t { MAPPING_NONE = 0, MAPPING_SOFT = 1, MAPPING_DYNAMIC = 2, MAPPING_HARD = 3 };

/// "none", "soft", "dynamic", "hard".
inline char const* mappingTypeString(DeviceMappingType type)
{
    static char const* const TEXTS[] = {"none", "soft", "dynamic", "hard"};
    return type <= MAPPING_HARD ? TEXTS[type] : TEXTS[0];
}

/// A mapping refers to a list owned elsewhere (the selectors or the learned map), which the
/// holder keeps alive while it uses the mapping. An empty list is always type none.
class DeviceMapping {
public:
    DeviceMapping() = default;
    DeviceMapping(std::vector<std::string> const& devices, DeviceMappingType type, bool dynamicDelta = false)
        : _devices(&devices), _type(devices.empty() ? MAPPING_NONE : type), _dynamicDelta(dynamicDelta)
    {
    }

    std::vector<std::string> const& devices() const { return _devices != nullptr ? *_devices : noDevices(); }
    bool empty() const { return devices().empty(); }
    DeviceMappingType type() const { return _type; }
    bool dynamicDelta() const { return _dynamicDelta; }
    bool isHardMapped() const { return _type == MAPPING_HARD; }
    bool isSoftMapped() const { return _type == MAPPING_SOFT; }
    bool isContentMapped() const { return _type == MAPPING_DYNAMIC; }

private:
    static std::vector<std::string> const& noDevices()
    {
        static std::vector<std::string> const none;
        return none;
    }

    std::vector<std::string> const* _devices = nullptr;
    DeviceMappingType _type = MAPPING_NONE;
    bool _dynamicDelta = false;
};

} // namespace zt::lumivane
