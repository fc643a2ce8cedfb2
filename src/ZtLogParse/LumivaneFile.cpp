#include "ZtLogParse/LumivaneFile.h"

#include "ZtLogParse/ContentVersion.h"
#include "ZtLogParse/DefinitionMerge.h"
#include "ZtLogParse/DeviceDeclarations.h"
#include "ZtLogParse/DeviceFileInfo.h"
#include "ZtLogParse/DeviceParseRules.h"

#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

namespace zt::lumivane {

namespace {

char const* const DEVICE_FILE_MODULE = "LogParse";

[[noreturn]] void fileError(std::string const& text)
{
    ThrowException(Exception(text, std::string(), 1), __PRETTY_FUNCTION__, __LINE__);
}

// The attribute's text as written when present (also empty), else empty.
std::string optionalAttribute(XmlNode const* element, char const* name)
{
    return element->hasAttribute(name) ? element->getAttribute(name)->getValue() : std::string();
}

// Leading blanks skipped, digits up to the first other character; no digits, or a number beyond 32
// bits, gives 0 (a stream read would wrap a sign or saturate).
std::uint32_t readCategory(std::string const& text)
{
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    std::uint64_t value = 0;
    std::size_t const start = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return 0;
    }
    return pos == start ? 0 : static_cast<std::uint32_t>(value);
}

} // namespace

LumivaneFile::LumivaneFile(std::string type, std::string category, std::string friendly, VariableMapBase* variables,
                           std::filesystem::path path, bool strict, LuaState* lua,
                           std::filesystem::path contentRoot)
    : ParseFile(std::move(type), std::move(category), std::move(friendly), variables, true, std::move(path), lua),
      _strict(strict),
      _contentRoot(std::move(contentRoot)),
      _varTypes(std::make_shared<DeviceTypedVariables>(this->type()))
{
    if (!_contentRoot.empty()) {
        std::error_code error;
        auto canonical = std::filesystem::canonical(_contentRoot, error);
        if (!error)
            _contentRoot = canonical;
    }
}

std::string LumivaneFile::declaredEncoding(XmlDocument const& document)
{
    XmlNode const* const first = document.getChildNode(0);
    if (first && first->getNodeType() == XmlNode::PROCESSING_INSTRUCTION && first->hasAttribute("encoding"))
        return optionalAttribute(first, "encoding");
    return std::string();
}

void LumivaneFile::addVariableName(std::string const& name)
{
    if (!name.empty())
        _knownVariables.insert(name);
}

void LumivaneFile::addVariableNames(UDSMessage const& content)
{
    for (auto const& element : content.content) {
        if (auto const* variable = std::get_if<Variable>(&element)) {
            addVariableName(variable->name);
        } else if (auto const* alternatives = std::get_if<Alternatives>(&element)) {
            for (auto const& alternative : alternatives->alternatives)
                for (auto const& part : alternative)
                    if (auto const* inner = std::get_if<Variable>(&part))
                        addVariableName(inner->name);
        }
    }
}

bool LumivaneFile::insideContentRoot(std::filesystem::path const& path) const
{
    return _contentRoot.empty() || isInsideContentRoot(_contentRoot, path);
}

void LumivaneFile::init(LookupPtr const& lookup, std::set<std::string> const& listed, bool disableListed)
{
    std::string const device = _file.filename().string();
    Log::log(LogLevel::Debug, DEVICE_FILE_MODULE, fi18n("Initializing device '%1%'", device));
    auto const files = deviceFileList(_file.string());
    if (files.empty())
        return;
    _file = files.front();
    bool const disabled = disableListed ? listed.count(device) > 0 : listed.count(device) == 0;
    try {
        loadXml(lookup);
    } catch (Exception const& e) {
        Log::log(LogLevel::Warning, DEVICE_FILE_MODULE, e.message());
        return;
    }
    if (_status == LOADED && (disabled || !_discoverable)) {
        _discoverable = false;
        _status = AVAILABLE;
    }
}

std::vector<std::filesystem::path> LumivaneFile::readingOrder() const
{
    std::vector<std::filesystem::path> order{_file};
    auto const directory = _file.parent_path();
    std::string const stem = _file.stem().string();
    std::vector<std::string> extensions;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string const name = it->path().filename().string();
        if (boost::algorithm::istarts_with(name, stem + "-tokens-") && DeviceFileInfo::extract(name).isExtension())
            extensions.push_back(name);
    }
    std::sort(extensions.begin(), extensions.end());
    for (auto const& name : extensions)
        order.push_back(directory / name);
    order.push_back(directory / (stem + "-tokens.xml"));
    order.push_back(directory / (stem + "-custom.xml"));
    return order;
}

ParseFile::Status LumivaneFile::loadXml(LookupPtr const& lookup)
{
    auto const files = readingOrder();
    Status result = loadXmlFile(files.front(), lookup);
    for (std::size_t i = 1; i < files.size(); ++i)
        if (loadXmlFile(files[i], lookup) == LOADED)
            result = LOADED;
    finishedTypeLoading();
    _status = result;
    return result;
}

std::optional<std::string> LumivaneFile::readContentFile(std::filesystem::path const& path) const
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    if (!insideContentRoot(path)) {
        Log::log(LogLevel::Warning, DEVICE_FILE_MODULE,
                 fi18n("File %1% lies outside the content root %2%, not read", "\"" + path.string() + "\"",
                       "\"" + _contentRoot.string() + "\""));
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    auto const size = std::filesystem::file_size(path, error);
    if (error || size > XmlDocument::MAX_FILE_SIZE)
        fileError(fi18n("File %1% is larger than %2% bytes", "\"" + path.string() + "\"", XmlDocument::MAX_FILE_SIZE));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ParseFile::Status LumivaneFile::loadXmlFile(std::filesystem::path const& given, LookupPtr const& lookup)
{
    std::filesystem::path const path = given.has_parent_path() ? given : _file.parent_path() / given;
    try {
        std::optional<std::string> text = readContentFile(path);
        if (!text)
            return NOT_LOADED;
        Log::log(LogLevel::Debug, DEVICE_FILE_MODULE, fi18n("Loading file %1%", "\"" + path.string() + "\""));
        auto document = XmlDocument::create();
        document->load(std::move(*text));
        return fromXml(*document, lookup, path.filename().string());
    } catch (Exception const& e) {
        Log::log(LogLevel::Warning, DEVICE_FILE_MODULE,
                 fi18n("Failure loading file %1%, it may be partially loaded. %2%", "\"" + path.string() + "\"",
                       e.message()));
    } catch (std::exception const& e) {
        Log::log(LogLevel::Warning, DEVICE_FILE_MODULE,
                 fi18n("Failure loading file %1%, it may be partially loaded. %2%", "\"" + path.string() + "\"",
                       e.what()));
    }
    return NOT_LOADED;
}

ParseFile::Status LumivaneFile::fromXml(XmlDocument const& document, LookupPtr const& lookup,
                                        std::string const& fileName)
{
    XmlElement const* const root = document.getElementByTagName("DEVICEMESSAGES", XmlNode::MAX_DEPTH);
    if (!root)
        fileError(fi18n("Missing DEVICEMESSAGES element for device definition: %1%", fileName));
    std::string const encoding = declaredEncoding(document);
    if (!checkVersion(fileName, root))
        return NOT_LOADED;
    if (root->hasAttribute("discoverable"))
        _discoverable = convertBool(optionalAttribute(root, "discoverable"));
    std::string const name = root->getAttributeValue("name", std::string(), false);
    if (!name.empty()) {
        if (!_type.empty() && _type != name)
            fileError(fi18n("Device name %1% does not match already defined name %2%", name, _type));
        if (_type.empty()) {
            _type = name;
            _varTypes->setDeviceName(_type);
        }
    }
    if (_type.empty())
        fileError(fi18n("No name defined for device definition: %1%", fileName));
    std::string const display = root->getAttributeValue("displayname", std::string(), false);
    if (!display.empty())
        _friendly = display;
    if (_friendly.empty())
        _friendly = _type;
    std::string const group = root->getAttributeValue("group", std::string(), false);
    if (!group.empty())
        _category = group;

    for (XmlNode const* element : getContentElements("VALUEMAP", root, fileName))
        insertValueMap(_failedValueMaps, _valueMaps, element);
    for (XmlNode const* element : getContentElements("REGX", root, fileName))
        insertRegex(_failedRegx, _regexes, element);
    for (XmlNode const* element : getContentElements("TAGVALMAP", root, fileName))
        readTagValueMap(element, fileName);
    readDefinitions(getContentElements("HEADER", root, fileName), encoding, lookup, _headers, _failedHeaders);
    readDefinitions(getContentElements("MESSAGE", root, fileName), encoding, lookup, _messages, _failedMessages);
    loadTypeParsing(root, fileName);
    if (XmlNodeList const rules = getContentElements("RULE", root, fileName); !rules.empty()) {
        ParseRules added;
        loadParseRules(added, rules, *this, false);
        if (!added.empty())
            mergeParseRules(*_parseRules, added, _type);
    }
    return LOADED;
}

void LumivaneFile::readDefinitions(XmlNodeList const& elements, std::string const& encoding, LookupPtr const& lookup,
                                   MessageDefinitionList& device, FailureList& failures)
{
    MessageDefinitionList added;
    DuplicatedContentStrings duplicates;
    for (XmlNode const* element : elements)
        pushBackMessageDef(encoding, lookup, added, failures, duplicates, element);
    mergeDefinitions(device, added);
}

void LumivaneFile::readTagValueMap(XmlNode const* element, std::string const& fileName)
{
    _pairDelimiter = ",";
    _encapsulator = "'";
    _valueDelimiter = "=";
    _escapePairDelim = 0;
    _escapeValueDelim = 0;
    bool const encapsulator = element->hasAttribute("encapsulator");
    bool const pair = element->hasAttribute("pairdelimiter");
    bool const value = element->hasAttribute("valuedelimiter");
    if (encapsulator)
        _encapsulator = optionalAttribute(element, "encapsulator");
    if (pair)
        _pairDelimiter = optionalAttribute(element, "pairdelimiter");
    if (value)
        _valueDelimiter = optionalAttribute(element, "valuedelimiter");
    if (!encapsulator && !pair && !value) {
        std::string const d = element->getAttributeValue("delimiter", std::string(), false);
        if (!d.empty()) {
            _pairDelimiter[0] = d[0];
            if (d.size() > 2)
                _encapsulator = std::string(1, d[2]);
            if (d.size() == 2 || d.size() > 3 || (d.size() == 3 && d[1] != ' ' && d[1] != '\t'))
                Log::log(LogLevel::Warning, DEVICE_FILE_MODULE,
                         fi18n("Lumivane content for device %1% contained a TAGVALMAP that is poorly formatted (1 or "
                               "3 characters with 2nd char required to be a space)",
                               fileName));
        }
    }
    std::string const escapeValue = element->getAttributeValue("escapeValueDelim", std::string(), false);
    _escapeValueDelim = escapeValue.empty() ? 0 : escapeValue[0];
    std::string const escapePair = element->getAttributeValue("escapePairDelim", std::string(), false);
    _escapePairDelim = escapePair.empty() ? 0 : escapePair[0];
}

void LumivaneFile::pushBackMessageDef(std::string encoding, LookupPtr const& lookup, MessageDefinitionList& list,
                                      FailureList& failures, DuplicatedContentStrings& duplicates,
                                      XmlNode const* element)
{
    std::string content = boost::algorithm::trim_copy(element->getAttributeValue("content", std::string(), true));
    std::string const functions =
        boost::algorithm::trim_copy(element->getAttributeValue("functions", std::string(), false));
    std::string const id2 = element->getAttributeValue("id2", std::string(), true);
    std::string const id1 = element->getAttributeValue("id1", std::string(), true);
    std::string const messageId = optionalAttribute(element, "messageid");
    std::string const eventCategory = optionalAttribute(element, "eventcategory");
    std::string const tagval = optionalAttribute(element, "tagval");
    std::string const json = optionalAttribute(element, "json");
    std::string const missField = optionalAttribute(element, "missField");
    std::string const discoverable = optionalAttribute(element, "discoverable");
    std::string const prioritize = optionalAttribute(element, "prioritize");
    std::string const before = optionalAttribute(element, "insertBefore");
    std::string const after = optionalAttribute(element, "insertAfter");

    std::uint32_t const category = eventCategory.empty() ? 0 : readCategory(eventCategory);
    auto const legacyLookup = std::dynamic_pointer_cast<LumivaneLookup>(lookup);
    if (!legacyLookup)
        ThrowException(LogicError(fi18n("The LumivaneLookup is only available for Lumivane content"), std::string(), 0),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string const categoryName = legacyLookup->getCategory(category);
    bool const nameValue = convertBool(tagval);
    bool const isJson = convertBool(json);
    bool const missing = convertBool(missField);
    auto const mode = MessageDefinition::discoverableFromString(discoverable);
    std::optional<bool> priority;
    if (!prioritize.empty())
        priority = convertBool(prioritize);
    if (!functions.empty())
        content = functions + content;

    try {
        std::uint32_t const parseType = nameValue ? MessageDefinition::NAMEVALUE
                                        : isJson  ? MessageDefinition::JSON
                                                  : MessageDefinition::UNSTRUCTURED;
        bool const latin1 = encoding == "ISO-8859-1";
        MessageAttributes attributes(id1, id2, content, messageId, category, eventCategory, categoryName, lookup,
                                     _valueMaps, _regexes, _luaScripts, parseType, _pairDelimiter, _encapsulator,
                                     _valueDelimiter, _escapePairDelim, _escapeValueDelim, missing, mode, priority,
                                     latin1);
        std::string const key = attributes.duplicateKey();
        auto const earlier = duplicates.find(key);
        if (earlier != duplicates.end())
            attributes.base = earlier->second;
        auto definition = std::make_unique<LumivaneDefinition>(this, _variables, attributes);
        std::string const elementName = element->getNodeName();
        if (elementName == "HEADER" || elementName == "DiscoveryPattern")
            definition->setHeaderMessage();
        LumivaneDefinition* const raw = definition.get();
        _definitions.push_back(std::move(definition));
        list.push_back(raw);
        raw->setFileOrder(list.size());
        raw->setInsertBefore(before);
        raw->setInsertAfter(after);
        if (earlier == duplicates.end()) {
            duplicates.emplace(key, raw);
            addVariableNames(raw->content());
        }
    } catch (...) {
        failures.push_back({currentFailureText(content_tag(content), id1_tag(id1), id2_tag(id2))});
    }
}

} // namespace zt::lumivane
