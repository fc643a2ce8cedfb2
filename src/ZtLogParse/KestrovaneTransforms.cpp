#include "ZtLogParse/KestrovaneTransforms.h"

#include "ZtLogParse/AssignmentFunctions.h"
#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/FindVarVisitor.h"
#include "ZtLogParse/MessageDefinitionParse.h"
#include "ZtLogParse/MessageIdFunctions.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <limits>
#include <map>
#include <tuple>

namespace zt::lumivane {

namespace {

char const* const TRANSFORMS_MODULE = "LogParse";
char const* const MESSAGE_ID_VARIABLE = "msg.vid";

[[noreturn]] void logicError(std::string const& text)
{
    ThrowException(LogicError(text, std::string(), 0), __PRETTY_FUNCTION__, __LINE__);
}

XmlNode const* first(XmlNode const* parent, char const* name)
{
    return parent->getElementByTagName(name, XmlNode::MAX_DEPTH);
}

XmlNodeList all(XmlNode const* parent, char const* name)
{
    return parent->getElementsByTagName(name, XmlNode::MAX_DEPTH);
}

bool isElement(XmlNode const* node)
{
    return node && node->getNodeType() == XmlNode::ELEMENT;
}

std::string elementXml(XmlNode const* node)
{
    std::string text;
    node->xml(text, -1, true); // written with the classic locale by the XML layer
    return text;
}

enum class Kind { Value, Tag, Reference, Lua, Calc, Time, Utc, Dur, ValueMap, RemoveQuotes, StrCat, StrEnd, Bytes, Url,
                  Substring, Unstructured, Delimit, Structured };

std::map<std::string, Kind> const& transforms()
{
    static std::map<std::string, Kind> const table{
        {"Value", Kind::Value},
        {"Tag", Kind::Tag},
        {"TagType", Kind::Tag},
        {"ReferenceFunctor", Kind::Reference},
        {"LuaTransform", Kind::Lua},
        {"CalcTransform", Kind::Calc},
        {"TimeTransform", Kind::Time},
        {"UtcTransform", Kind::Utc},
        {"DurTransform", Kind::Dur},
        {"ValueMapTransform", Kind::ValueMap},
        {"RemoveQuotesTransform", Kind::RemoveQuotes},
        {"StrCatTransform", Kind::StrCat},
        {"StrEndTransform", Kind::StrEnd},
        {"ByteTransform", Kind::Bytes},
        {"UrlPartTransform", Kind::Url},
        {"SubstringTransform", Kind::Substring},
        {"UnstructuredTransform", Kind::Unstructured},
        {"MultiValueExtractTransform", Kind::Delimit},
        {"NameValueTransform", Kind::Structured},
    };
    return table;
}

} // namespace

void addArgument(XmlNode const* element, std::vector<FunctionArgument>& list, std::string const& prefix)
{
    if (isElement(element))
        list.push_back({prefix + element->getValue()});
}

void addVarArgument(XmlNode const* element, std::vector<FunctionArgument>& list, bool header,
                    std::string const& messageIdField, std::string const& replacement, std::string const& prefix)
{
    if (!isElement(element))
        return;
    std::string const text = element->getValue();
    list.push_back({prefix + (header && text == messageIdField ? replacement : text)});
}

bool parseFunctor(XmlNode const* transform, std::string const& target, std::string const& messageIdField,
                  LuaScriptMap const& luaScripts, bool header, Forced& forced)
{
    std::string const name = transform->getNodeName();
    auto const found = transforms().find(name);
    if (found == transforms().end()) {
        Log::log(LogLevel::Warning, TRANSFORMS_MODULE,
                 fi18n("Field '%1%' contains an unrecognized transform %2%", target, name));
        return false;
    }
    if (found->second == Kind::Value || found->second == Kind::Tag) {
        std::string const text =
            found->second == Kind::Value ? transform->getValue() : transform->getAttributeValue("ref", "", true);
        forced.name = target;
        forced.value = ConstantValue{text};
        forced.function.reset();
        return true;
    }
    FunctionCall call{std::string(), std::vector<FunctionArgument>()};
    auto& args = *call.args;
    auto variable = [&](XmlNode const* element) {
        addVarArgument(element, args, header, messageIdField, MESSAGE_ID_VARIABLE);
    };
    auto timeArguments = [&](char const* function) {
        call.name = function;
        args.push_back({header ? "$HDR" : "$MSG"});
        for (XmlNode const* format : all(transform, "Format"))
            args.push_back({"'" + format->getValue() + "'"});
        for (XmlNode const* param : all(transform, "VariableParam"))
            variable(param);
    };
    switch (found->second) {
    case Kind::Reference:
        call.name = transform->getAttributeValue("ref", "", true);
        break;
    case Kind::Lua: {
        XmlNode const* const script = first(transform, "ReferenceScript");
        if (!script)
            logicError(fi18n("Missing script reference"));
        std::string const scriptName = script->getAttributeValue("ref", "", true);
        auto const reference = luaScripts.find(scriptName);
        if (reference == luaScripts.end())
            logicError(fi18n("%1% not exists", scriptName));
        call.name = "LUA";
        args.push_back({std::to_string(reference->second)});
        for (XmlNode const* param : all(transform, "StringParam"))
            addArgument(param, args);
        for (XmlNode const* param : all(transform, "VariableParam"))
            addArgument(param, args);
        break;
    }
    case Kind::Calc:
        call.name = "CALC";
        variable(first(transform, "VariableParam"));
        for (XmlNode const* operation : all(transform, "CalcOperation")) {
            addArgument(first(operation, "Operation"), args);
            variable(first(operation, "VariableParam"));
            addArgument(first(operation, "StringParam"), args);
            addArgument(first(operation, "NumberParam"), args);
        }
        break;
    case Kind::Time:
        timeArguments("EVNTTIME");
        break;
    case Kind::Utc:
        timeArguments("UTC");
        break;
    case Kind::Dur:
        timeArguments("DUR");
        break;
    case Kind::ValueMap:
        call.name = transform->getAttributeValue("name", "", true);
        variable(first(transform, "VariableParam"));
        break;
    case Kind::RemoveQuotes:
        call.name = "RMQ";
        variable(first(transform, "VariableParam"));
        break;
    case Kind::StrCat:
        call.name = "STRCAT";
        for (XmlNode const* child : transform->getChildNodes())
            addArgument(child, args);
        break;
    case Kind::StrEnd:
        call.name = "STREND";
        addArgument(first(transform, "NumChars"), args);
        variable(first(transform, "VariableParam"));
        break;
    case Kind::Bytes:
        call.name = "BYTES";
        addArgument(first(transform, "Convert"), args);
        variable(first(transform, "VariableParam"));
        break;
    case Kind::Url:
        call.name = "URL";
        addArgument(first(transform, "Part"), args, "$");
        variable(first(transform, "VariableParam"));
        break;
    case Kind::Substring:
        call.name = "SUBSTRING";
        variable(first(transform, "VariableParam"));
        addArgument(first(transform, "NumChars"), args);
        addArgument(first(transform, "Start"), args);
        addArgument(first(transform, "Token"), args);
        break;
    case Kind::Unstructured:
        call.name = "UNSTRUCTURED";
        args.push_back({elementXml(transform)});
        break;
    case Kind::Delimit:
        call.name = "DELIMIT";
        args.push_back({transform->getAttributeValue("delimiter", "", true)});
        variable(first(transform, "VariableParam"));
        break;
    case Kind::Structured:
        call.name = "STRUCTURED";
        args.push_back({elementXml(transform)});
        break;
    case Kind::Value:
    case Kind::Tag:
        break;
    }
    if (call.name.empty())
        return false;
    forced.name = target;
    forced.value = std::move(call);
    forced.function.reset();
    return true;
}

void parseFunctors(XmlNode const* definitionElement, bool header, std::string const& messageIdField,
                   UDSMessage& message, LuaScriptMap const& luaScripts, XmlNode const* field,
                   SourceNameMapper const& mapSourceName)
{
    if (definitionElement && field->getParent() != definitionElement)
        return;
    std::string const ref = field->getAttributeValue("ref", "", true);
    bool const messageIdFieldHere = header && ref == messageIdField;
    std::vector<std::string> sourceNames;
    XmlNodeList const sourceElements = all(field, "sourceName");
    if (!sourceElements.empty() && sourceElements.front()->getParent() == field) {
        std::vector<std::string> names;
        for (XmlNode const* element : sourceElements)
            names.push_back(element->getValue());
        bool mapped = true;
        for (auto const& name : names)
            mapped = mapSourceName && mapSourceName(ref, name) && mapped;
        if (mapped)
            sourceNames = std::move(names);
    }
    bool anyChild = false;
    for (XmlNode const* child : field->getChildNodes()) {
        if (!isElement(child))
            continue;
        anyChild = true;
        if (sourceNames.empty()) {
            Forced forced;
            if (parseFunctor(child, ref, messageIdField, luaScripts, header, forced))
                message.addFunctor(forced);
            continue;
        }
        if (child->getNodeName() == "sourceName")
            continue;
        for (auto const& name : sourceNames) {
            Forced forced;
            if (parseFunctor(child, name, messageIdField, luaScripts, header, forced))
                message.addFunctor(forced);
        }
    }
    if (messageIdFieldHere && !anyChild)
        message.addFunctor(
            Forced{ref, FunctionCall{"STREND", std::vector<FunctionArgument>{{"8192"}, {MESSAGE_ID_VARIABLE}}}, {}});
}

UDSMessagePtr parseUnstructuredDefinition(XmlNode const* eventText, std::string const& id,
                                          FunctionPtr& messageIdFunction, bool header, std::string& messageIdField)
{
    auto message = std::make_shared<UDSMessage>();
    if (isElement(eventText))
        for (XmlNode const* child : eventText->getChildNodes())
            parseUnstructuredNode(child, id, message, messageIdFunction, header, messageIdField);
    return message;
}

void parseUnstructuredNode(XmlNode const* node, std::string const& id, UDSMessagePtr& message,
                           FunctionPtr& messageIdFunction, bool header, std::string& messageIdField)
{
    if (!isElement(node))
        return;
    std::string const name = node->getNodeName();
    if (name == "Text") {
        message->content.push_back(Literal{node->getValue()});
    } else if (name == "FieldValue") {
        message->content.push_back(Variable{node->getAttributeValue("ref", "", true)});
    } else if (name == "MessageID") {
        if (!header)
            logicError(fi18n("The unstructured node 'MessageID' is not allowed under definition '%1%'", id));
        message->content.push_back(Variable{MESSAGE_ID_VARIABLE});
        auto const reference =
            MessageDefinition::locateVariableReference(message, "messageid", MESSAGE_ID_VARIABLE, true);
        messageIdFunction = std::make_shared<NullFunction1>(
            Function::ArgList{std::visit([](auto const* e) { return Function::Arg(e); }, reference)});
        if (node->hasAttribute("ref"))
            messageIdField = node->getAttributeValue("ref", "", false);
    } else if (name == "Payload") {
        if (!header)
            logicError(fi18n("The unstructured node 'Payload' is not allowed under definition '%1%'", id));
        message->content.push_back(PayloadElement{node->getAttributeValue("reset", "", false)});
    } else if (name == "Choices") {
        Alternatives choices;
        for (XmlNode const* choice : all(node, "Choice")) {
            std::vector<AlternativeElement> alternative;
            for (XmlNode const* child : choice->getChildNodes()) {
                if (!isElement(child))
                    continue;
                std::string const childName = child->getNodeName();
                if (childName == "Text")
                    alternative.push_back(Literal{child->getValue()});
                else if (childName == "FieldValue")
                    alternative.push_back(Variable{child->getAttributeValue("ref", "", true)});
                else
                    logicError(fi18n("Unsupported element '%1%' under choice", childName));
            }
            choices.alternatives.push_back(std::move(alternative));
        }
        message->content.push_back(std::move(choices));
    } else {
        logicError(fi18n("Unsupported element '%1%' under unstructured node", name));
    }
}

namespace {

// Positions of content elements are kept in 16 bits; content that would not fit is refused rather
// than recorded at a wrapped position.
std::int16_t nextPosition(UDSMessage const& message)
{
    if (message.content.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        logicError(fi18n("Content exceeds %1% elements", std::numeric_limits<std::int16_t>::max()));
    return static_cast<std::int16_t>(message.content.size());
}

char firstCharacter(std::string const& text) { return text.empty() ? 0 : text[0]; }

} // namespace

void MessageDefinition::parseField(std::uint32_t parseType, UDSMessage& message, NodeIndexLists& optional,
                                   NodeIndexLists& required, XmlNode const* definitionElement, XmlNode const* field)
{
    XmlNode const* const parent = field->getParent();
    bool const direct = parent == definitionElement;
    if (!direct && parent != nullptr && parent->getNodeName() == "NameValueTransform")
        return;
    std::string const ref = field->getAttributeValue("ref", "", true);
    std::vector<std::string> sourceNames;
    for (XmlNode const* element : all(field, "sourceName"))
        sourceNames.push_back(element->getValue());
    if (_fields.count(ref) != 0)
        logicError(fi18n("The message definition field %1% cannot be defined twice", ref));
    bool const isOptional = field->getAttributeValue("required", "true", false) == "false";

    switch (parseType) {
    case NAMEVALUE:
        if (sourceNames.empty()) {
            std::int16_t const at = nextPosition(message);
            message.content.push_back(Literal{ref});
            message.content.push_back(Variable{ref});
            if (isOptional || !direct)
                optional.push_back(at);
        } else {
            bool anyRequired = false;
            for (auto const& name : sourceNames) {
                std::int16_t const at = nextPosition(message);
                message.content.push_back(Literal{name});
                message.content.push_back(Variable{name});
                if (isOptional || !direct) {
                    optional.push_back(at);
                } else {
                    required.push_back(at);
                    anyRequired = true;
                }
            }
            // A group ended by -1: at least one of its alternatives must be present.
            if (anyRequired)
                required.push_back(-1);
        }
        break;
    case JSON:
    case XML:
    case PROTOBUF:
        for (auto const& name : sourceNames.empty() ? std::vector<std::string>{ref} : sourceNames) {
            std::int16_t const at = nextPosition(message);
            message.content.push_back(Variable{name});
            if (isOptional)
                optional.push_back(at);
        }
        break;
    default:
        break;
    }

    std::string const flags = field->getAttributeValue("flags", "", false);
    std::string const fallback = field->getAttributeValue("fallback", "", false);
    std::string nullTokens;
    bool firstToken = true;
    for (XmlNode const* token : all(field, "NullToken")) {
        if (!firstToken)
            nullTokens += '|';
        nullTokens += token->getValue();
        firstToken = false;
    }
    if (!flags.empty() || !fallback.empty() || !nullTokens.empty()) {
        VariableType const* const shared = variable(ref);
        if (shared == nullptr)
            logicError(fi18n("A Field definition %1% was not found for message (%2%)", ref, _id));
        auto* const table = dynamic_cast<KestrovaneVariables*>(_variables);
        if (table == nullptr)
            logicError(fi18n("Field %1% of message (%2%) cannot have a variant of its own here", ref, _id));
        VariableType variant = *shared;
        variant.index = 0;
        variant.fallbackIndex = 0;
        if (!flags.empty())
            variant.flags = VariableType::parseFlags(flags);
        if (!fallback.empty())
            variant.fallback = fallback;
        if (!nullTokens.empty())
            variant.setNullTokens(nullTokens);
        if (!variant.fallback.empty()) {
            VariableType const* const target = variable(variant.fallback);
            if (target != nullptr) {
                variant.fallbackIndex = target->index;
            } else {
                Log::log(LogLevel::Warning, TRANSFORMS_MODULE,
                         fi18n("Content field definition '%1%' defined a fallback '%2%' that does not exist. "
                               "Ignoring fallback.",
                               variant.key, variant.fallback));
                variant.fallback.clear();
            }
        }
        _fieldOverrides[ref] = table->find(static_cast<std::size_t>(table->addVariableOverride(variant)));
    }
    // A field that names no variable has nothing to point at; the table never holds null records.
    if (VariableType const* const result = variable(ref))
        _fields[ref] = result;
}

bool MessageDefinition::mapSourceName(std::string const& ref, std::string const& sourceName)
{
    VariableType const* const target = variable(ref);
    if (target == nullptr)
        return false;
    _sourceNameFields[sourceName] = target;
    return true;
}

UDSMessagePtr MessageDefinition::parseStructuredNode(XmlNode const* node, StructuredDelimiters& delimiters,
                                                     NodeIndexLists& optional, NodeIndexLists& required)
{
    auto message = std::make_shared<UDSMessage>();
    delimiters.valueDelimiter = node->getAttributeValue("valuedelimiter", "=", false);
    delimiters.pairDelimiter = node->getAttributeValue("pairdelimiter", ", ", false);
    delimiters.valueEscape = firstCharacter(node->getAttributeValue("escapeValueDelim", "", false));
    delimiters.pairEscape = firstCharacter(node->getAttributeValue("escapePairDelim", "", false));
    delimiters.encapsulator = node->getAttributeValue("encapsulator", "'", false);
    delimiters.pairDelimiter = finalPairDelimiter(delimiters.pairDelimiter);
    std::tie(delimiters.beginEncap, delimiters.endEncap) = encapsulators(delimiters.encapsulator);

    XmlNodeList const fields = all(node, "Field");
    for (XmlNode const* field : fields)
        parseField(NAMEVALUE, *message, optional, required, node, field);
    for (XmlNode const* field : fields) {
        XmlNodeList const sourceNames = all(field, "sourceName");
        if (!sourceNames.empty())
            for (XmlNode const* name : sourceNames)
                mapSourceName(field->getAttributeValue("ref", "", true), name->getValue());
        for (XmlNode const* child : field->getChildNodes())
            if (isElement(child) && child->getNodeName() != "sourceName")
                logicError(fi18n("Functors embedded in NameValueTransform not allowed"));
    }
    return message;
}

KestrovaneDefinition::KestrovaneDefinition(ParseFile const* file, VariableMapBase* variables, std::string id,
                                           std::string vendorId, std::string overrideId, std::string extensionId,
                                           std::uint32_t parseType, XmlNode const* element, LookupPtr const& lookup,
                                           ValueMaps const& valueMaps, Regexes const& regexes,
                                           FunctorMaps const& functorMaps, LuaScriptMap const& luaScripts,
                                           MessageDefinition const* base, LuaState* lua)
    : MessageDefinition(file, variables, std::move(id), std::move(vendorId), std::move(overrideId),
                        std::move(extensionId), parseType, DISCOVERABLE, std::nullopt)
{
    // The header patterns read the name-value settings from every definition, also from one that
    // shares its content, so they are read from the element either way.
    if (parseType == NAMEVALUE) {
        setNameValueParse(element->getAttributeValue("pairdelimiter", ", ", false),
                          firstCharacter(element->getAttributeValue("escapePairDelim", "", false)),
                          element->getAttributeValue("valuedelimiter", "=", false),
                          firstCharacter(element->getAttributeValue("escapeValueDelim", "", false)),
                          element->getAttributeValue("encapsulator", "'", false));
        allowMissingField(element->getAttributeValue("missField", "false", false) == "true");
    }
    if (base == nullptr) {
        parseContent(element, lua, lookup, valueMaps, regexes, functorMaps, luaScripts);
        return;
    }
    shareParsedContent(*base);
}

void KestrovaneDefinition::parseContent(XmlNode const* element, LuaState* lua, LookupPtr const& lookup,
                                        ValueMaps const& valueMaps, Regexes const& regexes,
                                        FunctorMaps const& functorMaps, LuaScriptMap const& luaScripts)
{
    _content = std::make_shared<UDSMessage>();
    XmlNode const* eventText = first(element, "EventText");
    if (eventText != nullptr && eventText->getParent() != element)
        eventText = nullptr;
    XmlNodeList const fields = all(element, "Field");
    XmlNode const* const complexId = first(element, "ComplexMessageID");

    _header = element->getNodeName() == "HeaderProfile";
    if (_header && element->hasAttribute("priority")) {
        std::uint16_t const priority = element->getAttribute("priority")->getUInt16();
        if (priority < 1 || priority > 10)
            ThrowException(ContentException(fi18n("Header %1% has priority %2%; a priority lies between 1 and 10",
                                                  _id, priority),
                                            "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        _priority = static_cast<std::uint16_t>(priority * 100);
    }

    _content = parseUnstructuredDefinition(eventText, _id, _messageIdFunction, _header, _messageIdVariable);
    for (XmlNode const* field : fields)
        parseField(getParseType(), *_content, _optionalContents, _requiredContents, element, field);
    SourceNameMapper const mapper = [this](std::string const& ref, std::string const& name) {
        return mapSourceName(ref, name);
    };
    for (XmlNode const* field : fields)
        parseFunctors(element, _header, _messageIdVariable, *_content, luaScripts, field, mapper);
    AttachAssignmentVisitor(*this, valueMaps, regexes, functorMaps, luaScripts, lookup, lua)
        .visitAll(_content->content);
    // By index: a functor may add content elements, never functors.
    for (std::size_t i = 0; i < _content->functors.size(); ++i)
        createAssignmentFunctor(lua, valueMaps, regexes, lookup, functorMaps, luaScripts, _content->functors[i]);
    if (!_header)
        return;

    VariableRefType messageId = static_cast<Variable const*>(nullptr);
    FindVarVisitor const visitor(messageId, "messageid");
    bool found = false;
    for (std::size_t i = 0; i < _content->content.size() && !found; ++i)
        found = std::visit(visitor, _content->content[i]);
    auto const contentError = [](std::string const& text) {
        ThrowException(ContentException(text, "", 0), __PRETTY_FUNCTION__, __LINE__);
    };
    if (found) {
        if (complexId != nullptr)
            contentError(fi18n("Header defines both MessageID and ComplexMessageID."));
        _messageIdFunction = std::make_shared<NullFunction1>(Function::ArgList{toFunctionArg(messageId)});
        return;
    }
    if (complexId == nullptr)
        return;
    if (XmlNode const* const strCat = first(complexId, "StrCatTransform")) {
        std::string text = "STRCAT(";
        bool any = false;
        for (XmlNode const* child : strCat->getChildNodes()) {
            if (!isElement(child))
                continue;
            std::string const name = child->getNodeName();
            std::string const value = child->getValue();
            std::string const argument =
                name == "StringParam" || name == "NumberParam" ? "'" + value + "'" : value;
            // The separator only once something follows the parenthesis: a leading empty text
            // leaves no empty parameter.
            if (any)
                text += ',';
            text += argument;
            any = any || !argument.empty();
        }
        setMessageIdFunction(text + ")", true, true);
    } else if (XmlNode const* const strEnd = first(complexId, "StrEndTransform")) {
        XmlNode const* const param = first(strEnd, "VariableParam");
        XmlNode const* const count = first(strEnd, "NumChars");
        if (param == nullptr || count == nullptr)
            contentError(fi18n("ComplexMessageID StrEndTransform defines an invalid transform."));
        setMessageIdFunction("STREND(" + param->getValue() + "," + count->getValue() + ")", false, true);
    } else if (XmlNode const* const constant = first(complexId, "StrConstant")) {
        _messageIdFunction = std::make_shared<ConstantValueAssignment>("messageid", constant->getValue());
    } else if (XmlNode const* const vendorMap = first(complexId, "VendorMap")) {
        XmlNodeList const params = all(vendorMap, "VariableParam");
        if (params.size() != 2)
            contentError(fi18n("ComplexMessageID VendorMap defines an invalid transform."));
        setMessageIdFunction("VENDORMAP(" + params[0]->getValue() + "," + params[1]->getValue() + ")", false,
                             true);
    } else {
        contentError(fi18n("ComplexMessageID defines an invalid transform."));
    }
}

} // namespace zt::lumivane
