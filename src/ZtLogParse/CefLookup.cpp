#include "ZtLogParse/CefLookup.h"

#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <strings.h>

namespace zt::lumivane {

namespace {

std::string attribute(XmlElement const& element, char const* name)
{
    return element.getAttributeValue(name, std::string(), false);
}

std::string text(CharRange const& range)
{
    return std::string(range.begin(), range.end());
}

} // namespace

CefExtMapVariable::CefExtMapVariable(VariableMapBase const* variables, std::string const& metaName) : name(metaName)
{
    if (variables == nullptr)
        return;
    auto const* variable = variables->find(metaName);
    auto const* key = variables->findKey(metaName);
    if (variable != nullptr && key != nullptr) {
        variableIndex = variable->index;
        name = *key;
    }
}

bool CefLookup::LessThanIgnoreCase::operator()(std::string const& a, std::string const& b) const
{
    return ::strcasecmp(a.c_str(), b.c_str()) < 0;
}

CefLookup::CefLookup() = default;
CefLookup::~CefLookup() = default;

void CefLookup::loadLookup(XmlElement const* root, VariableMapBase const* variables, NameCallback const& callback)
{
    if (root == nullptr)
        return;
    loadVendorDevice(*root);
    loadExtensionKeys(*root, variables, callback);
}

void CefLookup::loadVendorDevice(XmlElement const& root)
{
    for (XmlNode* node : root.getElementsByTagName("Vendor2Device", XmlNode::npos)) {
        XmlElement const& element = *XmlElement::cast(node);
        auto const vendor = attribute(element, "vendor");
        auto const product = attribute(element, "product");
        auto const device = attribute(element, "device");
        auto const custom = attribute(element, "deviceCustom");
        if (vendor.empty() || product.empty() || device.empty()) {
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("CEF device mapping must specify values for the required vendor, product and device "
                           "attributes as part of the Vendor2Device element"));
            continue;
        }
        auto const [at, added] = _deviceMappings.emplace(vendor + product, std::make_pair(device, custom));
        if (!added) {
            Log::log(LogLevel::Debug, "LogParse",
                     fi18n("CEF device mapping for %1% %2% updated from %3% to %4%", vendor, product, at->second.first,
                           device));
            at->second = std::make_pair(device, custom);
        }
        auto const group = attribute(element, "group");
        auto const found = _deviceGroups.find(device);
        if (found == _deviceGroups.end()) {
            if (!group.empty())
                _deviceGroups.emplace(device, group);
        } else if (group.empty()) {
            Log::log(LogLevel::Debug, "LogParse", fi18n("CEF device group %1% %2% removed", device, found->second));
            _deviceGroups.erase(found);
        } else if (group != found->second) {
            Log::log(LogLevel::Debug, "LogParse",
                     fi18n("CEF device group %1% updated from %2% to %3%", device, found->second, group));
            found->second = group;
        }
    }
}

void CefLookup::loadExtensionKeys(XmlElement const& root, VariableMapBase const* variables,
                                  NameCallback const& callback)
{
    auto notify = [&callback](std::string const& name) {
        if (callback)
            callback(name);
    };
    for (XmlNode* node : root.getElementsByTagName("ExtensionKey", XmlNode::npos)) {
        XmlElement const& element = *XmlElement::cast(node);
        auto const cefName = attribute(element, "cefName");
        auto const metaName = attribute(element, "metaName");
        auto const perDevice = element.getElementsByTagName("device2meta", XmlNode::npos);
        if (cefName.empty()) {
            Log::log(LogLevel::Warning, "LogParse", fi18n("CEF extension key missing required attribute %1%", "cefName"));
            continue;
        }
        if (metaName.empty() && perDevice.empty()) {
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("CEF extension key %1% must specify metaName attribute or have device2meta elements",
                           cefName));
            continue;
        }
        if (!metaName.empty()) {
            CefExtMapVariable variable(variables, metaName);
            auto const [at, added] = _extensionVariables.emplace(ExtKey{cefName, {}, {}}, variable);
            if (added) {
                notify(metaName);
            } else {
                Log::log(LogLevel::Debug, "LogParse",
                         fi18n("CEF extension key %1% updated from %2% to %3%", cefName, at->second.name, variable.name));
                at->second = std::move(variable);
            }
        }
        for (XmlNode* child : perDevice) {
            XmlElement const& mapping = *XmlElement::cast(child);
            auto const device = attribute(mapping, "device");
            auto const label = attribute(mapping, "label");
            auto const name = attribute(mapping, "metaName");
            if (device.empty() || name.empty()) {
                Log::log(LogLevel::Warning, "LogParse",
                         fi18n("CEF extension key %1% missing required attribute device or metaName in device2meta "
                               "element",
                               cefName));
                continue;
            }
            CefExtMapVariable variable(variables, name);
            auto const [at, added] = _extensionVariables.emplace(ExtKey{cefName, device, label}, variable);
            if (added) {
                notify(name);
            } else {
                Log::log(LogLevel::Debug, "LogParse",
                         fi18n("CEF extension %1% for device/label %2%/%3% updated from %4% to %5%", cefName, device,
                               label, at->second.name, variable.name));
                at->second = std::move(variable);
            }
        }
    }
}

std::string const* CefLookup::findDeviceGroup(std::string const& device) const
{
    auto const found = _deviceGroups.find(device);
    return found == _deviceGroups.end() ? nullptr : &found->second;
}

CefExtMapVariable const* CefLookup::findExtVar(CharRange const& name, CharRange const& device,
                                               CharRange const& label) const
{
    ExtKey key{text(name), text(device), text(label)};
    if (auto const found = _extensionVariables.find(key); found != _extensionVariables.end())
        return &found->second;
    if (!key.label.empty()) {
        key.label.clear();
        if (auto const found = _extensionVariables.find(key); found != _extensionVariables.end())
            return &found->second;
    }
    key.device.clear();
    key.label.clear();
    auto const found = _extensionVariables.find(key);
    return found == _extensionVariables.end() ? nullptr : &found->second;
}

} // namespace zt::lumivane
