#include "ZtLogParse/FindVarVisitor.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLogParse/AssignmentFunctions.h"
#include "ZtLogParse/KestrovaneTransforms.h"
#include "ZtLogParse/ScanPattern.h"
#include "ZtLogParse/VariableDefinition.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/lexical_cast.hpp>

#include <set>
#include <type_traits>
#include <utility>

namespace zt::lumivane {

namespace {

#define ZT_REFUSE(message) refuseContent(message, __PRETTY_FUNCTION__, __LINE__)

// A number argument; a text that is no such number fails with the number reader's own words, as a
// LogicError rather than the conversion library's exception.
// The conversion library reads "-3" as an unsigned number by wrapping it; a count or position
// written negative is refused instead.
template <class Number>
Number readNumber(std::string const& text)
{
    try {
        if (std::is_unsigned_v<Number> && !text.empty() && text[0] == '-')
            throw boost::bad_lexical_cast();
        return boost::lexical_cast<Number>(text);
    } catch (boost::bad_lexical_cast const&) {
        ZT_REFUSE("bad lexical cast: source type value could not be interpreted as target");
    }
}

bool found(MessageDefinition::VariableRefType const& ref)
{
    auto const* variable = std::get_if<Variable const*>(&ref);
    return variable == nullptr || *variable != nullptr;
}

// Exchanges two values for as long as it lives (a nested content or nested lists standing in for
// a definition's own while nested functors or patterns are built).
template <class T>
class SwapScope {
public:
    SwapScope(T& a, T& b) : _a(a), _b(b) { std::swap(_a, _b); }
    ~SwapScope() { std::swap(_a, _b); }
    SwapScope(SwapScope const&) = delete;
    SwapScope& operator=(SwapScope const&) = delete;

private:
    T& _a;
    T& _b;
};

} // namespace

Function::Arg toFunctionArg(MessageDefinition::VariableRefType const& ref)
{
    return std::visit([](auto const* element) { return Function::Arg(element); }, ref);
}

void refuseContent(std::string const& message, char const* function, int line)
{
    ThrowException(LogicError(message, "", 0), function, line);
}

bool FindVarVisitor::operator()(Variable const& variable) const
{
    if (variable.name != _name)
        return false;
    _result = &variable;
    return true;
}

bool FindVarVisitor::operator()(Alternatives const& alternatives) const
{
    for (auto const& alternative : alternatives.alternatives)
        for (auto const& element : alternative)
            if (auto const* variable = std::get_if<Variable>(&element); variable != nullptr && (*this)(*variable))
                return true;
    return false;
}

bool FindVarVisitor::operator()(Forced const& forced) const
{
    if (!forced.function || forced.function->lhs() != _name)
        return false;
    _result = &forced;
    return true;
}

bool FindVarVisitor::operator()(Context const& context) const
{
    if (context.name != _name)
        return false;
    _result = &context;
    return true;
}

bool isQuoted(std::string const& text) { return text.size() >= 2 && text.front() == '\'' && text.back() == '\''; }

std::string removeQuotesAndEscapes(std::string const& text)
{
    if (!isQuoted(text))
        return text;
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 2 >= text.size())
                break;
            ++i;
        }
        out += text[i];
    }
    return out;
}

MessageDefinition::VariableRefType MessageDefinition::locateVariableReference(UDSMessagePtr const& content,
                                                                              std::string const& function,
                                                                              std::string const& name, bool required)
{
    VariableRefType result = static_cast<Variable const*>(nullptr);
    if (content) {
        FindVarVisitor const visitor(result, name);
        for (std::size_t i = 0; i < content->content.size(); ++i)
            if (std::visit(visitor, content->content[i]))
                return result;
    }
    if (required)
        ZT_REFUSE(fi18n("missing argument in content: %1% for function call %2%", name, function));
    return result;
}

MessageDefinition::VariableRefType MessageDefinition::locateVariableReference(std::string const& function,
                                                                              std::string const& name,
                                                                              bool required) const
{
    return locateVariableReference(_content, function, name, required);
}

bool MessageDefinition::pushVariableReference(std::string const& function, std::string const& name, bool required,
                                              bool header, bool aliases, Function::ArgList& args) const
{
    if (header) {
        args.emplace_back(name);
        return true;
    }
    VariableRefType const ref = locateVariableReference(function, name, required && !aliases);
    // Source names: the alternative names under which a field of structured content appears.
    auto const pushAliases = [&](bool skipSelf) {
        bool pushed = false;
        for (auto const& [source, variable] : _sourceNameFields) {
            if (variable == nullptr || variable->key != name || (skipSelf && source == name))
                continue;
            VariableRefType const alias = locateVariableReference(function, source, false);
            if (found(alias)) {
                args.push_back(toFunctionArg(alias));
                pushed = true;
            }
        }
        return pushed;
    };
    if (found(ref)) {
        args.push_back(toFunctionArg(ref));
        if (aliases && !_sourceNameFields.empty() && _sourceNameFields.count(name) != 0)
            pushAliases(true);
        return true;
    }
    if (aliases && !_sourceNameFields.empty()) {
        bool const pushed = pushAliases(false);
        if (required && !pushed)
            ZT_REFUSE(fi18n("missing argument in content: %1% for function call %2%", name, function));
        return pushed;
    }
    if (required)
        ZT_REFUSE(fi18n("missing argument in content: %1% for function call %2%", name, function));
    return false;
}

void MessageDefinition::pushVariableBuiltIn(std::string const& text, Function::ArgList& args)
{
    static std::pair<char const*, FunctionBuiltInArgs> const values[] = {
        {"$MSG", FunctionBuiltInArgs::MSG},   {"$SGD", FunctionBuiltInArgs::SGD},
        {"$WMSG", FunctionBuiltInArgs::WMSG}, {"$ID1", FunctionBuiltInArgs::ID1},
        {"$CATEGORY", FunctionBuiltInArgs::CATEGORY}};
    for (auto const& [name, value] : values) {
        if (text == name) {
            args.emplace_back(value);
            return;
        }
    }
    ZT_REFUSE(fi18n("Unsupported system value: %1%", text));
}

void MessageDefinition::createAssignmentFunctor(LuaState* lua, ValueMaps const& valueMaps, Regexes const& regexes,
                                                LookupPtr const& lookup, FunctorMaps const& functorMaps,
                                                LuaScriptMap const& luaScripts, Forced& forced)
{
    // Named functors take precedence over the built-in names and may name each other; a name met
    // twice on that way is a cycle, which fails this definition instead of looping.
    std::set<std::string> namedSeen;
    while (auto const* call = std::get_if<FunctionCall>(&forced.value)) {
        auto const named = functorMaps.find(call->name);
        if (named == functorMaps.end())
            break;
        if (!namedSeen.insert(call->name).second)
            ZT_REFUSE(fi18n("Named functor %1% refers to itself through other named functors", call->name));
        forced.value = named->second.value;
    }
    if (auto const* constant = std::get_if<ConstantValue>(&forced.value)) {
        forced.function = std::make_shared<ConstantValueAssignment>(forced.name, constant->text);
        return;
    }

    FunctionCall const call = std::get<FunctionCall>(forced.value);
    std::string const& F = call.name;
    std::vector<FunctionArgument> const noArgs;
    std::vector<FunctionArgument> const& argv = call.args ? *call.args : noArgs;
    std::size_t const n = argv.size();
    auto const arg = [&](std::size_t i) -> std::string const& { return argv[i].text; };
    Function::ArgList args;
    auto const reference = [&](std::string const& name, bool header) {
        pushVariableReference(F, name, true, header, false, args);
    };
    std::string const& lhs = forced.name;

    if (F == "SYSVAL") {
        if (!call.args)
            ZT_REFUSE(fi18n("SYSVAL function requires arguments"));
        if (n == 2 && (arg(0) != "$MSGID" || arg(1) != "$ID1"))
            ZT_REFUSE(fi18n("SYSVAL with 2 args only supports SYSVAL($MSGID,$ID1)"));
        if (n != 1 && n != 2)
            ZT_REFUSE(fi18n("SYSVAL only supports 1 or 2 arguments"));
        if (n == 2) {
            pushVariableBuiltIn("$ID1", args);
            forced.function = std::make_shared<ParmValFunction>("message_id", args);
        } else if (arg(0) == "$LEVEL") {
            forced.function = std::make_shared<NullValueAssignment>(lhs);
        } else if (arg(0) == "$ID1" || arg(0) == "$EVNTCAT" || arg(0) == "$CATEGORY") {
            pushVariableBuiltIn(arg(0) == "$ID1" ? "$ID1" : "$CATEGORY", args);
            forced.function = std::make_shared<ParmValFunction>(lhs, args);
        } else {
            ZT_REFUSE(fi18n("SYSVAL with 1 arg only supports $EVNTCAT, $CATEGORY, or $ID1"));
        }
    } else if (F == "EVNTTIME" || F == "UTC" || F == "DUR") {
        if (n < 3)
            ZT_REFUSE(F + fi18n(" function requires at least three arguments"));
        if (!isQuoted(arg(1)))
            ZT_REFUSE(fi18n("EVNTTIME requires a format string as it's second argument, got %1%", arg(1)));
        bool const header = arg(0) == "$HDR";
        std::vector<std::string> formats;
        std::size_t i = 1;
        for (; i < n && isQuoted(arg(i)); ++i)
            formats.push_back(removeQuotesAndEscapes(arg(i)));
        if (i == n)
            ZT_REFUSE(fi18n("%1% function requires variable list following source designation and time formats.", F));
        for (; i < n; ++i)
            reference(arg(i), header);
        if (F == "DUR") {
            forced.function = std::make_shared<DurationFunction>(lhs, std::move(formats), args);
        } else {
            args.emplace_back(FunctionBuiltInArgs::TIMEZONE);
            forced.function = std::make_shared<EventTimeFunction>(lhs, std::move(formats), args);
        }
    } else if (F == "HDR") {
        if (n != 1)
            ZT_REFUSE(fi18n("HDR function requires exactly one argument"));
        args.emplace_back(arg(0));
        forced.function = std::make_shared<ParmValFunction>(lhs, args);
    } else if (F == "PARMVAL") {
        if (n != 1)
            ZT_REFUSE(fi18n("PARMVAL function requires exactly one argument"));
        if (arg(0) == "$MSG" || arg(0) == "$SGD")
            pushVariableBuiltIn(arg(0), args);
        else
            reference(arg(0), _header);
        forced.function = std::make_shared<ParmValFunction>(lhs, args);
    } else if (F == "URL") {
        if (n == 0)
            ZT_REFUSE(fi18n("URL function requires 1 or 2 arguments"));
        URLFunction::Part part = URLFunction::DOMAIN;
        if (n >= 2) {
            static std::pair<char const*, URLFunction::Part> const parts[] = {
                {"$DOMAIN", URLFunction::DOMAIN}, {"$ROOT", URLFunction::ROOT}, {"$PAGE", URLFunction::PAGE},
                {"$QUERY", URLFunction::QUERY},   {"$HOST", URLFunction::HOST}, {"$FQDN", URLFunction::FQDN},
                {"$PATH", URLFunction::PATH},     {"$EXT", URLFunction::EXT},   {"$PORT", URLFunction::PORT}};
            auto const it = std::find_if(std::begin(parts), std::end(parts),
                                         [&](auto const& entry) { return arg(0) == entry.first; });
            if (it == std::end(parts))
                ZT_REFUSE(fi18n("URL function does not support retrieving part ") + arg(0));
            part = it->second;
        }
        reference(arg(n >= 2 ? 1 : 0), _header);
        forced.function = std::make_shared<URLFunction>(lhs, part, args);
    } else if (F == "RMQ") {
        if (n != 1)
            ZT_REFUSE(fi18n("RMQ function takes exactly 1 argument"));
        if (arg(0) == "$MSG")
            pushVariableBuiltIn(arg(0), args);
        else
            reference(arg(0), _header);
        forced.function = std::make_shared<RemoveQuotes>(lhs, args);
    } else if (F == "CALC") {
        if (n < 3)
            ZT_REFUSE(fi18n("CALC function requires at least 3 arguments"));
        if (n % 2 == 0)
            ZT_REFUSE(fi18n("CALC function requires an operand after every operator"));
        for (std::size_t i = 0; i < n; i += 2) {
            if (!arg(i).empty() && arg(i)[0] >= '0' && arg(i)[0] <= '9')
                continue;
            if (i == 0)
                args.push_back(toFunctionArg(locateVariableReference(F, arg(i), true)));
            else
                reference(arg(i), _header);
        }
        forced.function = std::make_shared<CalcFunction>(lhs, args, argv);
    } else if (F == "BYTES") {
        if (n != 2)
            ZT_REFUSE(fi18n("BYTES function requires 2 arguments"));
        BytesCalcBase::Conversion const conversion = BytesCalcBase::parseConversion(arg(0));
        reference(arg(1), _header);
        forced.function = std::make_shared<BytesCalc>(lhs, conversion, args);
    } else if (F == "CKPTAUDIT") {
        forced.function = std::make_shared<ConstantValueAssignment>(lhs, "CKPTAUDIT");
    } else if (F == "STRCAT") {
        if (forced.function)
            return;
        if (n < 2)
            ZT_REFUSE(fi18n("STRCAT function requires atleast 2 arguments"));
        std::vector<std::string> segments;
        for (std::size_t i = 0; i < n; ++i) {
            VariableRefType const ref = locateVariableReference(F, arg(i), false);
            if (!found(ref)) {
                std::string constant = removeQuotesAndEscapes(arg(i));
                if (!constant.empty())
                    segments.push_back(std::move(constant));
                continue;
            }
            segments.emplace_back();
            args.push_back(toFunctionArg(ref));
        }
        forced.function = std::make_shared<StrCatAssignment>(lhs, args, std::move(segments));
    } else if (F == "STREND") {
        if (forced.function)
            return;
        if (n != 2)
            ZT_REFUSE(fi18n("STREND function requires 2 arguments"));
        auto const count = readNumber<std::uint32_t>(arg(0));
        reference(arg(1), _header);
        forced.function = std::make_shared<StrEndAssignment>(lhs, count, args);
    } else if (F == "SUBSTRING") {
        if (n < 3)
            ZT_REFUSE(fi18n("SUBSTRING function requires atleast 3 arguments"));
        reference(arg(0), _header);
        auto const length = readNumber<std::uint64_t>(arg(1));
        auto const start = readNumber<std::uint64_t>(arg(2));
        std::string marker = n > 3 ? removeQuotesAndEscapes(arg(3)) : std::string();
        forced.function = std::make_shared<SubstringAssignment>(lhs, length, start, std::move(marker), args);
    } else if (F == "UNSTRUCTURED") {
        if (n != 1)
            ZT_REFUSE(fi18n("UNSTRUCTURED function requires 1 arguments"));
        if (getParseType() == UNSTRUCTURED)
            ZT_REFUSE(fi18n("UNSTRUCTURED function can only be used in structured definitions"));
        VariableRefType source = locateVariableReference(F, lhs, false);
        if (!found(source)) {
            _content->content.emplace_back(Variable{lhs});
            source = &std::get<Variable>(_content->content.back());
        }
        args.push_back(toFunctionArg(source));
        auto const document = XmlDocument::create();
        document->load(arg(0));
        FunctionPtr discardedId;
        std::string discardedField;
        UDSMessagePtr nested = parseUnstructuredDefinition(
            document->getElementByTagName("EventText", XmlNode::MAX_DEPTH), _id, discardedId, false, discardedField);
        SourceNameMapper const mapper = [this](std::string const& ref, std::string const& name) {
            return mapSourceName(ref, name);
        };
        for (XmlNode const* field : document->getElementsByTagName("Field", XmlNode::MAX_DEPTH))
            parseFunctors(nullptr, false, std::string(), *nested, LuaScriptMap(), field, mapper);
        {
            // The nested functors name the variables of the nested content: they are looked up
            // there, not in the definition's own content.
            SwapScope<UDSMessagePtr> const scope(_content, nested);
            for (std::size_t i = 0; i < _content->functors.size(); ++i)
                createAssignmentFunctor(lua, valueMaps, regexes, LookupPtr(), functorMaps, luaScripts,
                                        _content->functors[i]);
        }
        auto pattern = std::make_shared<ScanPattern const>(0, 1, this, *nested, 0);
        forced.function = std::make_shared<UnstructuredTransform>(lhs, std::move(pattern), nested, args);
    } else if (F == "STRUCTURED") {
        if (n != 1)
            ZT_REFUSE(fi18n("STRUCTURED function requires 1 arguments"));
        if (getParseType() != UNSTRUCTURED)
            ZT_REFUSE(fi18n("STRUCTURED function can only be used in unstructured definitions"));
        reference(lhs, _header);
        auto const document = XmlDocument::create();
        document->load(arg(0));
        XmlNode const* const root = document->getDocumentElement();
        if (root == nullptr)
            ZT_REFUSE(fi18n("Unable to extract root node from NameValueTransform"));
        // The nested fields' positions are the nested pattern's own: they must neither mix with this
        // definition's lists nor with another nested pattern's.
        StructuredDelimiters delimiters;
        NodeIndexLists optional;
        NodeIndexLists required;
        UDSMessagePtr nested = parseStructuredNode(root, delimiters, optional, required);
        std::shared_ptr<ScanPattern const> pattern;
        {
            SwapScope<NodeIndexLists> const optionalScope(_optionalContents, optional);
            SwapScope<NodeIndexLists> const requiredScope(_requiredContents, required);
            pattern = std::make_shared<ScanPattern const>(
                this, *nested, NAMEVALUE, delimiters.valueDelimiter, delimiters.valueEscape, delimiters.pairDelimiter,
                delimiters.pairEscape, delimiters.beginEncap, delimiters.endEncap);
        }
        forced.function = std::make_shared<UnstructuredTransform>(lhs, std::move(pattern), nested, args);
    } else if (F == "DIRCHK") {
        if (n < 1)
            ZT_REFUSE(fi18n("DIRCHK requires at least one arg"));
        bool const outbound = arg(0) == "$OUTBOUND" || arg(0) == "$OUT";
        bool const inbound = arg(0) == "$INBOUND";
        if (outbound || inbound) {
            for (std::size_t i = 1; i < n; ++i) {
                VariableRefType ref = locateVariableReference(F, arg(i), false);
                if (!found(ref)) {
                    if (getContentVersion() != 1)
                        ZT_REFUSE(fi18n("missing argument in content: %1% for function call %2%", arg(i), F));
                    // The element list keeps its elements in place when one is added in front, so
                    // references already handed out stay valid.
                    Forced placeholder{arg(i), ConstantValue{}, std::make_shared<NullValueAssignment>(arg(i))};
                    _content->content.emplace_front(std::move(placeholder));
                    ref = &std::get<Forced>(_content->content.front());
                }
                args.push_back(toFunctionArg(ref));
            }
        } else {
            if (n != 1)
                ZT_REFUSE(fi18n("DIRCHK only supports $OUTBOUND/$INBOUND in arg-flipping mode"));
            reference(arg(0), _header);
        }
        forced.function = std::make_shared<DirChkFunction>(
            lhs, outbound ? DirChkFunction::OUTBOUND : DirChkFunction::INBOUND, args, lookup);
    } else if (F == "DELIMIT") {
        if (n != 2)
            ZT_REFUSE(fi18n("DELIMIT requires two arguments, single quoted delimiter string and source variable name"));
        std::string delimiter = removeQuotesAndEscapes(arg(0));
        if (delimiter.empty())
            ZT_REFUSE(fi18n("DELIMIT must have a non-empty delimiter"));
        reference(arg(1), _header);
        auto nested = std::make_shared<UDSMessage>();
        nested->content.emplace_back(Variable{lhs});
        auto pattern = std::make_shared<ScanPattern const>(0, 1, this, *nested, 0);
        forced.function = std::make_shared<MultivalTransform>(lhs, std::move(delimiter), pattern, nested, args);
    } else if (F == "LUA") {
        if (n == 0)
            ZT_REFUSE(fi18n("LUA function requires a script argument"));
        int script = 0;
        if (isQuoted(arg(0))) {
            auto const it = luaScripts.find(removeQuotesAndEscapes(arg(0)));
            if (it == luaScripts.end())
                ZT_REFUSE(fi18n("No lua script %1% defined", arg(0)));
            script = it->second;
        } else {
            script = readNumber<std::int32_t>(arg(0));
        }
        std::vector<std::string> constants;
        for (std::size_t i = 1; i < n; ++i) {
            if (!arg(i).empty() && arg(i)[0] == '\'') {
                if (!args.empty())
                    ZT_REFUSE(fi18n("Syntax error in LUA %1%. All constant input must proceed variables", arg(0)));
                constants.push_back(arg(i));
            } else {
                reference(arg(i), _header);
            }
        }
        forced.function = std::make_shared<LuaTransform>(lhs, lua, script, args, std::move(constants));
    } else if (F == "CNVTIP") {
        if (n != 1 && n != 2)
            ZT_REFUSE(fi18n("CNVTIP only take 1 or 2 arguments"));
        reference(arg(0), _header);
        forced.function = std::make_shared<CnvtipFunction>(lhs, args, !(n == 2 && arg(1) == "1"));
    } else if (F == "CNVTDOMAIN") {
        if (n != 1)
            ZT_REFUSE(fi18n("CNVTDOMAIN only take 1 argument"));
        reference(arg(0), _header);
        forced.function = std::make_shared<CnvtDomainFunction>(lhs, args);
    } else if (auto const map = valueMaps.find(F); map != valueMaps.end()) {
        if (n != 1)
            ZT_REFUSE(fi18n("ValueMap lookup requires a single argument"));
        pushVariableReference(F, arg(0), true, _header, true, args);
        forced.function = std::make_shared<ValueMapLookup>(lhs, F, args, map->second);
    } else if (auto const regex = regexes.find(F); regex != regexes.end()) {
        if (n != 1)
            ZT_REFUSE(fi18n("REGX call only supports one argument"));
        reference(arg(0), _header);
        forced.function = std::make_shared<RegxEvaluation>(lhs, F, args, regex->second);
    } else {
        ZT_REFUSE(fi18n("Unsupported function: ") + F);
    }
}

} // namespace zt::lumivane

#undef ZT_REFUSE
