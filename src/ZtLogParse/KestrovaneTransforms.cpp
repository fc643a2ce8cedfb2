#include "ZtLogParse/KestrovaneTransforms.h"

#include "ZtLogParse/MessageIdFunctions.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <map>

namespace zt::lumivane {

namespace {

char const* const MODULE = "LogParse";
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
        Log::log(LogLevel::Warning, MODULE,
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

UDSMessagePtr parseStructuredNode(XmlNode const* node, StructuredDelimiters& delimiters)
{
    auto message = std::make_shared<UDSMessage>();
    delimiters.valueDelimiter = node->getAttributeValue("valuedelimiter", "=", false);
    delimiters.pairDelimiter = node->getAttributeValue("pairdelimiter", ", ", false);
    std::string const valueEscape = node->getAttributeValue("escapeValueDelim", "", false);
    std::string const pairEscape = node->getAttributeValue("escapePairDelim", "", false);
    delimiters.valueEscape = valueEscape.empty() ? 0 : valueEscape[0];
    delimiters.pairEscape = pairEscape.empty() ? 0 : pairEscape[0];
    delimiters.encapsulator = node->getAttributeValue("encapsulator", "'", false);
    for (XmlNode const* field : all(node, "Field"))
        for (XmlNode const* child : field->getChildNodes())
            if (isElement(child) && child->getNodeName() != "sourceName")
                logicError(fi18n("Functors embedded in NameValueTransform not allowed"));
    return message;
}

} // namespace zt::lumivane
