#pragma once

// The tables of the CEF content: which device a vendor and product stand for, the group of a
// device, and which variable each extension key fills (for any device and label, for a device, or
// for a device and a label). Filled while the content loads, then only read by every parse thread.

#include "ZtData/Lumivane/Ranges.h"

#include <boost/container/flat_map.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace zt {
class XmlElement;
}

namespace zt::lumivane {

class VariableMapBase;

struct CefExtMapVariable {
    CefExtMapVariable() = default;
    // The variable's index and the table's own key text when the table knows the name; else index 0
    // and the name as written.
    CefExtMapVariable(VariableMapBase const* variables, std::string const& metaName);

    std::uint32_t variableIndex = 0;
    std::string name;
};

class CefLookup {
public:
    struct ExtKey {
        std::string name;
        std::string device; // empty: any device
        std::string label;  // empty: any label
        auto operator<=>(ExtKey const&) const = default;
    };
    struct LessThanIgnoreCase {
        bool operator()(std::string const& a, std::string const& b) const;
    };

    using DeviceMappings = boost::container::flat_map<std::string, std::pair<std::string, std::string>, LessThanIgnoreCase>;
    using ExtensionVariables = boost::container::flat_map<ExtKey, CefExtMapVariable>;
    using DeviceGroups = boost::container::flat_map<std::string, std::string>;
    using NameCallback = std::function<void(std::string const&)>;

    CefLookup();
    virtual ~CefLookup();

    // Nothing for a null root; later roots replace entries of earlier ones. The callback receives
    // the meta name of every new extension key.
    void loadLookup(XmlElement const* root, VariableMapBase const* variables, NameCallback const& callback);
    void loadVendorDevice(XmlElement const& root);
    void loadExtensionKeys(XmlElement const& root, VariableMapBase const* variables, NameCallback const& callback);

    // The group of a device, or null.
    std::string const* findDeviceGroup(std::string const& device) const;
    // The variable of an extension key for the device and label, falling back to any label, then
    // to any device; null when none.
    CefExtMapVariable const* findExtVar(CharRange const& name, CharRange const& device, CharRange const& label) const;

    DeviceMappings const& deviceMappings() const { return _deviceMappings; }
    ExtensionVariables const& extensionVariables() const { return _extensionVariables; }
    DeviceGroups const& deviceGroups() const { return _deviceGroups; }

private:
    DeviceMappings _deviceMappings;
    ExtensionVariables _extensionVariables;
    DeviceGroups _deviceGroups;
};

} // namespace zt::lumivane
