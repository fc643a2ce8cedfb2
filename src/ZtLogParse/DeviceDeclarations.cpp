#include "ZtLogParse/DeviceDeclarations.h"

#include "ZtLogParse/KestrovaneTransforms.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/exception/diagnostic_information.hpp>

namespace zt::lumivane {

namespace {

char const* const DEVICE_DECLARATIONS_MODULE = "LogParse";

void unsupported(char const* text, std::string const& op)
{
    ThrowException(LogicError(fi18n(text, op), std::string(), 0), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

std::string diagnosticText(boost::exception const& e)
{
    return boost::diagnostic_information(e, true);
}

void insertValueMap(std::vector<std::string>& failures, ValueMaps& maps, XmlNode const* element)
{
    std::string const name = element->getAttributeValue("name", std::string(), true);
    std::string const defaultText = element->getAttributeValue("default", std::string(), false);
    XmlNodeList const pairs = element->getElementsByTagName("keyvaluepair", XmlNode::MAX_DEPTH);
    std::string text;
    try {
        if (maps.count(name))
            Log::log(LogLevel::Debug, DEVICE_DECLARATIONS_MODULE, fi18n("Overriding value map %1%", name));
        std::shared_ptr<ValueMap> map;
        if (pairs.empty()) {
            text = element->getAttributeValue("keyvaluepairs", std::string(), true);
            map = std::make_shared<ValueMap>(defaultText, text, ValueMap::EQUAL);
        } else {
            map = std::make_shared<ValueMap>(defaultText, pairs);
        }
        maps[name] = std::move(map);
    } catch (...) {
        failures.push_back(currentFailureText(name_tag(name), keyvaluepairs_tag(text)));
    }
}

void insertValueMapNew(std::vector<std::string>& failures, ValueMaps& maps, bool integer, XmlNode const* element)
{
    std::string const name = element->getAttributeValue("name", std::string(), true);
    std::string const defaultText = element->getAttributeValue("default", std::string(), false);
    std::string const opName = element->getAttributeValue("operator", "equal", false);
    std::string text;
    try {
        ValueMap::ValueMapOp op = ValueMap::EQUAL;
        if (!ValueMap::operationFromName(opName, op))
            unsupported("Unsupported ValueMap operator %1%", opName);
        if (integer && op < ValueMap::EQUAL)
            unsupported("Unsupported ValueMapInt operator %1%", opName);
        if (!integer && op > ValueMap::EQUAL)
            unsupported("Unsupported ValueMap operator %1%", opName);
        for (XmlNode* entry : element->getElementsByTagName(integer ? "MapInt" : "Map", XmlNode::MAX_DEPTH)) {
            if (!text.empty())
                text += "|";
            text += entry->getAttributeValue("from", std::string(), true);
            text += "='";
            text += entry->getAttributeValue("to", std::string(), true);
            text += "'";
        }
        maps[name] = std::make_shared<ValueMap>(defaultText, text, op);
    } catch (...) {
        failures.push_back(currentFailureText(name_tag(name), keyvaluepairs_tag(text)));
    }
}

void insertRegex(std::vector<std::string>& failures, Regexes& regexes, XmlNode const* element)
{
    std::string const name = element->getAttributeValue("name", std::string(), true);
    std::string const expr = element->getAttributeValue("expr", std::string(), true);
    std::string const defaultText = element->getAttributeValue("default", std::string(), true);
    std::string const parms = element->getAttributeValue("parms", std::string(), true);
    try {
        if (regexes.count(name))
            Log::log(LogLevel::Debug, DEVICE_DECLARATIONS_MODULE, fi18n("Overriding regex %1%", name));
        regexes[name] = std::make_shared<Regx>(parms, defaultText, expr);
    } catch (...) {
        failures.push_back(currentFailureText(name_tag(name), expr_tag(expr)));
    }
}

void insertFunctors(FunctorMaps& functors, LuaScriptMap const& luaScripts, XmlNode const* element)
{
    std::string const name = element->getAttributeValue("name", std::string(), true);
    Forced forced;
    for (XmlNode const* child : element->getChildNodes()) {
        if (child->getNodeType() != XmlNode::ELEMENT)
            continue;
        if (parseFunctor(child, std::string(), std::string(), luaScripts, false, forced))
            functors[name] = forced;
    }
}

} // namespace zt::lumivane
