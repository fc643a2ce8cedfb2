#include "ZtLogParse/ContentVersion.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <limits>

namespace zt::lumivane {

namespace {

char const* const CONTENT_VERSION_MODULE = "LogParse";

char const* versionKindWord(std::uint32_t type)
{
    switch (type) {
    case VERSION_DEVICE:
        return "device";
    case VERSION_CONTENT:
        return "content for";
    default:
        return nullptr;
    }
}

bool parseNumber(std::string const& text, std::size_t begin, std::size_t end, std::uint32_t& value)
{
    if (begin >= end)
        return false;
    std::uint64_t number = 0;
    for (std::size_t i = begin; i < end; ++i) {
        char const c = text[i];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

void warnVersion(std::string const& text)
{
    Log::log(LogLevel::Warning, CONTENT_VERSION_MODULE, text);
}

} // namespace

ListAdder& ListAdder::add(std::string const& name, VersionRange const& range)
{
    _list.push_back({name, range.first, range.second, range.first.empty()});
    return *this;
}

ListAdder NodeAdder::operator()(std::string const& kind, std::string const& name, VersionRange const& range)
{
    auto& list = _aliases[kind];
    list.clear();
    ListAdder adder(list);
    adder.add(name, range);
    return adder;
}

bool parseVersionText(std::string const& text, std::uint32_t& major, std::uint32_t& minor)
{
    auto const dot = text.find('.');
    if (dot == std::string::npos)
        return false;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    if (!parseNumber(text, 0, dot, a) || !parseNumber(text, dot + 1, text.size(), b))
        return false;
    major = a;
    minor = b;
    return true;
}

bool checkServiceVersion(std::string const& name, std::string const& minimum, std::string const& maximum,
                         std::uint32_t type)
{
    char const* const word = versionKindWord(type);
    if (!word)
        return false;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!minimum.empty()) {
        if (!parseVersionText(minimum, major, minor)) {
            warnVersion(fi18n("Ignoring %1% %2% with invalid minimum service version '%3%', must be 'MAJOR.MINOR'", word,
                       name, minimum));
            return false;
        }
        if (major > SERVICE_VERSION_MAJOR || (major == SERVICE_VERSION_MAJOR && minor > SERVICE_VERSION_MINOR)) {
            warnVersion(fi18n("Ignoring %1% %2% with minimum supported service version %3%", word, name, minimum));
            return false;
        }
    }
    if (!maximum.empty()) {
        if (!parseVersionText(maximum, major, minor)) {
            warnVersion(fi18n("Ignoring %1% %2% with invalid maximum service version '%3%', must be 'MAJOR.MINOR'", word,
                       name, maximum));
            return false;
        }
        if (major < SERVICE_VERSION_MAJOR || (major == SERVICE_VERSION_MAJOR && minor < SERVICE_VERSION_MINOR)) {
            warnVersion(fi18n("Ignoring %1% %2% with maximum supported service version %3%", word, name, maximum));
            return false;
        }
    }
    return true;
}

bool checkServiceVersion(std::string const& name, XmlElement const* element, std::uint32_t type)
{
    return checkServiceVersion(name, element->getAttributeValue("serviceMinimum", std::string(), false),
                               element->getAttributeValue("serviceMaximum", std::string(), false), type);
}

bool checkVersion(std::string const& name, XmlElement const* root)
{
    XmlElement const* const version = root->getElementByTagName("VERSION", XmlNode::MAX_DEPTH);
    if (!version) {
        warnVersion(fi18n("Parse content for device %1% did not include a VERSION element", name));
        return false;
    }
    std::string const features = version->getAttributeValue("features", "2.0", false);
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    if (!parseVersionText(features, major, minor)) {
        warnVersion(fi18n("Ignoring device %1% with invalid features version '%2%', must be 'MAJOR.MINOR'", name,
                   features));
        return false;
    }
    if (major > DEVICE_VERSION_MAJOR) {
        warnVersion(fi18n("Ignoring device %1% with unsupported features version %2%, current supported features version "
                   "is %3%.%4%",
                   name, features, DEVICE_VERSION_MAJOR, DEVICE_VERSION_MINOR));
        return false;
    }
    if (major < DEVICE_VERSION_MAJOR) {
        warnVersion(fi18n("Ignoring device %1% with deprecated features version %2%, current supported features version "
                   "is %3%.%4%",
                   name, features, DEVICE_VERSION_MAJOR, DEVICE_VERSION_MINOR));
        return false;
    }
    if (minor > DEVICE_VERSION_MINOR)
        warnVersion(fi18n("Parse content for device %1% has unknown features version %2%, current supported features "
                   "version is %3%.%4%, features may be ignored",
                   name, features, DEVICE_VERSION_MAJOR, DEVICE_VERSION_MINOR));
    return checkServiceVersion(name, version, VERSION_DEVICE);
}

ContentNodeAliases buildVersionedAliases()
{
    ContentNodeAliases aliases;
    NodeAdder adder(aliases);
    VersionRange const always;
    VersionRange const since12{"12.0", ""};
    adder("VALUEMAP", "VALUEMAP", always).add("ValueMap", since12);
    adder("REGX", "REGX", always).add("RegexMap", since12);
    adder("TAGVALMAP", "TAGVALMAP", always).add("TagValMap", since12);
    adder("HEADER", "HEADER", always).add("DiscoveryPattern", since12);
    adder("MESSAGE", "MESSAGE", always).add("MessagePattern", since12);
    adder("DataType", "DataType", always).add("FormatType", since12);
    adder("VARTYPE", "VARTYPE", always).add("TypedVariable", since12);
    adder("SCANNED", "SCANNED", always).add("Scanned", since12);
    adder("RULE", "RULE", always).add("ParseRule", since12);
    adder("Selector", "Selector", since12);
    return aliases;
}

ContentNodeAliases const& contentNodeAliases()
{
    static ContentNodeAliases const aliases = buildVersionedAliases();
    return aliases;
}

XmlNodeList getContentElements(std::string const& kind, XmlElement const* parent, std::string const& name)
{
    XmlNodeList result;
    if (!parent)
        return result;
    auto const found = contentNodeAliases().find(kind);
    if (found == contentNodeAliases().end())
        return result;
    XmlNodeList const wrappers = parent->getElementsByTagName("ServiceVersion", 1);
    for (auto const& alias : found->second) {
        XmlNodeList const direct = parent->getElementsByTagName(alias.name, 1);
        if (!direct.empty() && checkServiceVersion(name, alias.minimum, alias.maximum, VERSION_CONTENT))
            result.insert(result.end(), direct.begin(), direct.end());
        if (alias.unconditional)
            continue;
        for (XmlNode* wrapper : wrappers) {
            XmlNodeList const inner = wrapper->getElementsByTagName(alias.name, 1);
            if (inner.empty())
                continue;
            if (!checkServiceVersion(name, XmlElement::cast(wrapper), VERSION_CONTENT))
                continue;
            if (checkServiceVersion(name, alias.minimum, alias.maximum, VERSION_CONTENT))
                result.insert(result.end(), inner.begin(), inner.end());
        }
    }
    return result;
}

} // namespace zt::lumivane
