#include "ZtLogParse/CefLookup.h"

#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

namespace zt::lumivane {

namespace {

char const* const CEF_LOOKUP_MODULE = "LogParse";

std::string cefAttribute(XmlNode const* element, char const* name)
{
    return element->getAttributeValue(name, std::string(), false);
}

} // namespace

CefExtMapVariable::CefExtMapVariable(VariableMapBase const* variables, std::string const& metaName) : name(metaName)
{
    if (variables == nullptr)
        return;
    VariableType const* const variable = variables->find(metaName);
    std::string const* const key = variables->findKey(metaName);
    if (variable != nullptr && key != nullptr) {
        variableIndex = variable->index;
        name = *key;
    }
}

void CefLookup::loadLookup(XmlElement const* root, VariableMapBase const* variables,
                           VariableNameCallback const& callback)
{
    if (root == nullptr)
        return;
    loadVendorDevice(root);
    loadExtensionKeys(root, variables, callback);
}

void CefLookup::loadVendorDevice(XmlElement const* root)
{
    for (XmlNode const* element : root->getElementsByTagName("Vendor2Device", XmlNode::MAX_DEPTH)) {
        std::string const vendor = cefAttribute(element, "vendor");
        std::string const product = cefAttribute(element, "product");
        std::string const device = cefAttribute(element, "device");
        std::string const custom = cefAttribute(element, "deviceCustom");
        if (vendor.empty() || product.empty() || device.empty()) {
            Log::log(LogLevel::Warning, CEF_LOOKUP_MODULE,
                     fi18n("CEF device mapping must specify values for the required vendor, product and device "
                           "attributes as part of the Vendor2Device element"));
            continue;
        }
        auto const [entry, added] = _deviceMappings.try_emplace(vendor + product, device, custom);
        if (!added) {
            Log::log(LogLevel::Debug, CEF_LOOKUP_MODULE,
                     fi18n("CEF device mapping for %1% %2% updated from %3% to %4%", vendor, product,
                           entry->second.first, device));
            entry->second = {device, custom};
        }
        std::string const group = cefAttribute(element, "group");
        auto const known = _deviceGroups.find(device);
        if (known == _deviceGroups.end()) {
            if (!group.empty())
                _deviceGroups.emplace(device, group);
        } else if (group.empty()) {
            Log::log(LogLevel::Debug, CEF_LOOKUP_MODULE, fi18n("CEF device group %1% %2% removed", device, known->second));
            _deviceGroups.erase(known);
        } else if (group != known->second) {
            Log::log(LogLevel::Debug, CEF_LOOKUP_MODULE,
                     fi18n("CEF device group %1% updated from %2% to %3%", device, known->second, group));
            known->second = group;
        }
    }
}

void CefLookup::loadExtensionKeys(XmlElement const* root, VariableMapBase const* variables,
                                  VariableNameCallback const& callback)
{
    auto const store = [&](ExtKey key, std::string const& metaName, auto const& updated) {
        CefExtMapVariable variable(variables, metaName);
        auto const [entry, added] = _extensionVariables.try_emplace(std::move(key), variable);
        if (added) {
            if (callback)
                callback(metaName);
            return;
        }
        Log::log(LogLevel::Debug, CEF_LOOKUP_MODULE, updated(entry->second.name, variable.name));
        entry->second = std::move(variable);
    };
    for (XmlNode const* element : root->getElementsByTagName("ExtensionKey", XmlNode::MAX_DEPTH)) {
        std::string const cefName = cefAttribute(element, "cefName");
        std::string const metaName = cefAttribute(element, "metaName");
        XmlNodeList const perDevice = element->getElementsByTagName("device2meta", XmlNode::MAX_DEPTH);
        if (cefName.empty()) {
            Log::log(LogLevel::Warning, CEF_LOOKUP_MODULE, fi18n("CEF extension key missing required attribute %1%", "cefName"));
            continue;
        }
        if (metaName.empty() && perDevice.empty()) {
            Log::log(LogLevel::Warning, CEF_LOOKUP_MODULE,
                     fi18n("CEF extension key %1% must specify metaName attribute or have device2meta elements",
                           cefName));
            continue;
        }
        if (!metaName.empty())
            store(ExtKey{cefName, {}, {}}, metaName, [&](std::string const& from, std::string const& to) {
                return fi18n("CEF extension key %1% updated from %2% to %3%", cefName, from, to);
            });
        for (XmlNode const* mapping : perDevice) {
            std::string const device = cefAttribute(mapping, "device");
            std::string const label = cefAttribute(mapping, "label");
            std::string const meta = cefAttribute(mapping, "metaName");
            if (device.empty() || meta.empty()) {
                Log::log(LogLevel::Warning, CEF_LOOKUP_MODULE,
                         fi18n("CEF extension key %1% missing required attribute device or metaName in device2meta "
                               "element",
                               cefName));
                continue;
            }
            store(ExtKey{cefName, device, label}, meta, [&](std::string const& from, std::string const& to) {
                return fi18n("CEF extension %1% for device/label %2%/%3% updated from %4% to %5%", cefName, device,
                             label, from, to);
            });
        }
    }
}

std::string const* CefLookup::findDeviceGroup(std::string const& device) const
{
    auto const it = _deviceGroups.find(device);
    return it == _deviceGroups.end() ? nullptr : &it->second;
}

CefExtMapVariable const* CefLookup::findExtVar(std::string_view name, std::string_view device,
                                               std::string_view label) const
{
    ExtKey key{std::string(name), std::string(device), std::string(label)};
    auto it = _extensionVariables.find(key);
    if (it != _extensionVariables.end())
        return &it->second;
    if (!key.label.empty()) {
        key.label.clear();
        it = _extensionVariables.find(key);
        if (it != _extensionVariables.end())
            return &it->second;
    }
    key.device.clear();
    key.label.clear();
    it = _extensionVariables.find(key);
    return it == _extensionVariables.end() ? nullptr : &it->second;
}

} // namespace zt::lumivane
