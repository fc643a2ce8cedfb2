#pragma once

// What the CEF content says about CEF events: the device a vendor and product stand for, the group
// of a device, and the variable each extension key fills (for any device, one device, or one device
// and label). Filled file after file while the content loads; read by every parse thread afterwards.

#include "ZtLogParse/AssignmentFunctions.h"

#include "ZtUtils/Xml/XmlFwd.h"

#include <boost/container/flat_map.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

namespace zt::lumivane {

class VariableMapBase;

struct CefExtMapVariable {
    CefExtMapVariable() = default;
    // The variable of the map with that name; index 0 and the name as written when the map does
    // not know it.
    CefExtMapVariable(VariableMapBase const* variables, std::string const& metaName);

    std::uint32_t variableIndex = 0;
    std::string name;
};

class CefLookup {
public:
    // An empty device or label applies to any device or label.
    struct ExtKey {
        std::string name;
        std::string device;
        std::string label;

        bool operator<(ExtKey const& other) const
        {
            return std::tie(name, device, label) < std::tie(other.name, other.device, other.label);
        }
    };

    using ExtensionVariables = boost::container::flat_map<ExtKey, CefExtMapVariable>;
    using DeviceGroups = boost::container::flat_map<std::string, std::string>;
    using VariableNameCallback = std::function<void(std::string const&)>;

    CefLookup() = default;
    virtual ~CefLookup() = default;

    // Nothing for a null root; a later file's entries replace earlier ones.
    void loadLookup(XmlElement const* root, VariableMapBase const* variables, VariableNameCallback const& callback);
    void loadVendorDevice(XmlElement const* root);
    void loadExtensionKeys(XmlElement const* root, VariableMapBase const* variables,
                           VariableNameCallback const& callback);

    std::string const* findDeviceGroup(std::string const& device) const;
    // The key for that device and label, else for that device, else for any device; null if none.
    CefExtMapVariable const* findExtVar(std::string_view name, std::string_view device, std::string_view label) const;

    // Vendor followed by product (no separator), letter case ignored.
    VendorMap const& deviceMappings() const { return _deviceMappings; }
    ExtensionVariables const& extensionVariables() const { return _extensionVariables; }
    DeviceGroups const& deviceGroups() const { return _deviceGroups; }

private:
    VendorMap _deviceMappings;
    ExtensionVariables _extensionVariables;
    DeviceGroups _deviceGroups;
};

} // namespace zt::lumivane
