// The typed-parsing content of a legacy device file: selectors with their targets, and variables
// handed to a post-session scanner.

#include "ZtLogParse/ContentVersion.h"
#include "ZtLogParse/FormatTypes.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtUtils/Xml/XmlNode.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace zt::lumivane {

namespace {

char const* const TYPED_CONTENT_MODULE = "LogParse";

std::string typedAttribute(XmlNode const* element, char const* name, std::string const& defaultValue = {})
{
    return element->getAttributeValue(name, defaultValue, false);
}

} // namespace

void LumivaneFile::typedContentError(std::string const& text, bool strictError) const
{
    if (strictError && _strict)
        ThrowException(Exception(text, std::string(), 1), __PRETTY_FUNCTION__, __LINE__);
    Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE, text);
}

void LumivaneFile::loadTypeParsing(XmlElement const* root, std::string const& fileName)
{
    // The kept selector elements point into this file's document: none may outlive this call.
    _selectorElements.clear();
    try {
        createSelectors(getContentElements("Selector", root, fileName));
        loadSelectors();
        loadScannedVars(getContentElements("SCANNED", root, fileName));
    } catch (...) {
        _selectorElements.clear();
        throw;
    }
}

bool LumivaneFile::getFailMatchAttribute(std::string const& kind, std::string const& owner, XmlNode const* element,
                                         bool defaultValue) const
{
    std::string const text = typedAttribute(element, "failMatch", defaultValue ? "true" : "false");
    bool value = defaultValue;
    if (!convertToBool(text, value)) {
        Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                 fi18n("File %1%: %2% '%3%' has %4% with invalid 'failMatch' attribute '%5%', using default.", _type,
                       kind, owner, element->getNodeName(), text));
        return defaultValue;
    }
    return value;
}

void LumivaneFile::createSelectors(XmlNodeList const& elements)
{
    // Ids go on from those the file already gave: a second typed-parsing step of the same file (CEF
    // content runs one per content file) must not give a new selector the id of an earlier one, as
    // a parse pairs the two sides of a selector by id.
    std::uint16_t nextId = 1;
    for (auto const& [name, selector] : *_metaSelectors)
        if (selector->id() >= nextId)
            nextId = static_cast<std::uint16_t>(selector->id() + 1);
    for (XmlNode const* element : elements) {
        std::string const name = typedAttribute(element, "name");
        if (name.empty()) {
            typedContentError(fi18n("File %1%: Selector must have a 'name' attrbiute.", _type), true);
            continue;
        }
        _metaSelectors->reserveSelector(name, nextId);
        _selectorElements[name].push_back(element);
    }
}

void LumivaneFile::loadSelectors()
{
    auto const* const variables = dynamic_cast<LumivaneVariables const*>(_variables);
    if (variables == nullptr)
        ZtAssert("envVars", __FILE__, __LINE__);
    for (auto const& [name, elements] : _selectorElements) {
        auto const selector = _metaSelectors->findSelector(name);
        ZtAssert(selector != nullptr);
        std::vector<XmlNode const*> targets;
        for (XmlNode const* element : elements) {
            std::string const text = typedAttribute(element, "requireMatch", "false");
            bool requireMatch = false;
            if (!convertToBool(text, requireMatch)) {
                Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                         fi18n("File %1%: Selector '%2%' with invalid 'requireMatch' attribute '%3%', defaulting to "
                               "false.",
                               _type, name, text));
                requireMatch = false;
            }
            selector->setRequireMatch(requireMatch);
            for (XmlNode const* target : element->getElementsByTagName("Target", 1))
                targets.push_back(target);
        }
        auto const base = static_cast<std::uint32_t>(selector->captureHandleCount());
        selector->addCaptureHandles(static_cast<unsigned>(targets.size()));
        for (std::size_t k = 0; k < targets.size(); ++k) {
            XmlNode const* const target = targets[k];
            auto const index = static_cast<std::uint32_t>(base + k);
            std::string const regex = typedAttribute(target, "regex");
            if (regex.empty()) {
                typedContentError(fi18n("File %1%: Target element of Selector '%2%' must have a 'regex' attrbiute.",
                                        _type, name),
                                  false);
                continue;
            }
            std::uint16_t limit = 0;
            if (!convertToUInt(typedAttribute(target, "limit", "0"), limit))
                limit = 0;
            std::shared_ptr<RegexTypedVariable> format;
            try {
                format = std::make_shared<RegexTypedVariable>(regex, convertBool(typedAttribute(target, "ignorecase")),
                                                              convertBool(typedAttribute(target, "search")), limit);
            } catch (std::exception const& e) {
                typedContentError(fi18n("File %1%: %5% '%2%' has an invalid regular expression '%3%' because: %4%",
                                        _type, name, regex, e.what(), "Selector"),
                                  false);
                continue;
            }
            std::string const meta = typedAttribute(target, "meta");
            std::string const type = typedAttribute(target, "type");
            if (meta.empty() && type.empty()) {
                typedContentError(
                    fi18n("File %1%: Target element of Selector '%2%' must have one of 'type' or 'meta' attrbiute.",
                          _type, name),
                    true);
                continue;
            }
            bool registered = false;
            if (!meta.empty()) {
                if (VariableType const* const variable = variables->findZtKey(meta)) {
                    selector->registerVariableCapture(index, variable);
                    registered = true;
                } else {
                    typedContentError(
                        fi18n("File %1%: Selector '%2%' has Target element with unknown 'meta' name: `%3%`", _type,
                              name, meta),
                        true);
                }
            }
            // No data types are read yet, so no type name resolves.
            if (!type.empty())
                typedContentError(
                    fi18n("File %1%: Selector '%2%' has Target element with unknown 'type' name: `%3%`", _type, name,
                          type),
                    true);
            if (!registered)
                continue;
            std::string const orderText = typedAttribute(target, "order", "0");
            std::uint16_t order = 0;
            if (!convertToUInt(orderText, order)) {
                Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                         fi18n("File %1%: Selector '%2%' has invalid 'order' attribute '%3%', using default precedence.",
                               _type, name, orderText));
                order = 0;
            }
            selector->addFormatType(format, order, index);
        }
    }
    _selectorElements.clear();
}

void LumivaneFile::loadScannedVars(XmlNodeList const& elements)
{
    for (XmlNode const* element : elements) {
        std::string const kind = element->getNodeName();
        char const* const child = kind == "SCANNED" ? "SCAN" : "Scan";
        std::string const name = typedAttribute(element, "name");
        if (name.empty()) {
            Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                     fi18n("File %1%: %2% element missing variable 'name' attribute.", _type, kind));
            continue;
        }
        if (!isKnownVariable(name)) {
            Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                     fi18n("File %1%: %2% element references unknown variable '%3%'.", _type, kind, name));
            continue;
        }
        XmlNodeList const scans = element->getElementsByTagName(child, 1);
        addScannedVariable(element, name, scans.empty());
        for (XmlNode const* scan : scans)
            addScannedVariable(scan, name, true);
    }
}

void LumivaneFile::addScannedVariable(XmlNode const* element, std::string const& name, bool required)
{
    std::string const parserType = typedAttribute(element, "parserType");
    if (parserType.empty()) {
        if (required)
            Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
                     fi18n("File %1%: %2% variable '%3%' must have a '%4%' attribute.", _type, element->getNodeName(),
                           name, "parserType"));
        return;
    }
    if (auto const scanned = getParserVarType(parserType)) {
        _varTypes->addVarType(name, scanned, 0);
        return;
    }
    Log::log(LogLevel::Warning, TYPED_CONTENT_MODULE,
             fi18n("File %1%: %2% variable '%3%' has an invalid '%4%' attribute value '%5%'.", _type,
                   element->getNodeName(), name, "parserType", parserType));
}

} // namespace zt::lumivane
