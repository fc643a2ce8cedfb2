#include "ZtLogParse/MessageDefinition.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLogParse/AssignmentFunctions.h"
#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/FindVarVisitor.h"
#include "ZtLogParse/MessageDefinitionParse.h"
#include "ZtLogParse/MessageIdFunctions.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/VariableDefinition.h"

#include <boost/exception/info.hpp>

#include <climits>
#include <tuple>

namespace zt::lumivane {

MessageDefinition::MessageDefinition(ParseFile const* file, VariableMapBase* variables, std::string id,
                                     std::string vendorId, std::string overrideId, std::string extensionId,
                                     std::uint32_t parseType, Discoverable discoverable,
                                     std::optional<bool> prioritize)
    : _variables(variables), _discoverable(discoverable), _prioritize(prioritize), _id(std::move(id)),
      _vendorId(std::move(vendorId)), _overrideId(std::move(overrideId)), _extensionId(std::move(extensionId)),
      _parseType(parseType), _file(file)
{
}

MessageDefinition::~MessageDefinition() = default;

MessageDefinition::ParseType MessageDefinition::parseParseType(std::string const& text)
{
    if (text == "JsonProfile")
        return JSON;
    if (text == "XmlProfile")
        return XML;
    if (text == "NameValueProfile")
        return NAMEVALUE;
    if (text == "ProtobufProfile")
        return PROTOBUF;
    return UNSTRUCTURED;
}

MessageDefinition::Discoverable MessageDefinition::discoverableFromString(std::string const& text)
{
    if (text == "false")
        return NOT_DISCOVERABLE;
    if (text == "force")
        return FORCE;
    if (text == "map")
        return CONTENT_MAPPED;
    return DISCOVERABLE;
}

std::string const& MessageDefinition::uniqueId() const
{
    if (!_overrideId.empty())
        return _overrideId;
    if (!_extensionId.empty())
        return _extensionId;
    return _id;
}

void MessageDefinition::setNameValueParse(std::string const& pairDelim, char pairDelimEscape,
                                          std::string const& valueDelim, char valueDelimEscape,
                                          std::string const& encapsulator)
{
    _parseType = NAMEVALUE;
    _valueDelim = valueDelim;
    _valueDelimEscape = valueDelimEscape;
    _pairDelimEscape = pairDelimEscape;
    _pairDelim = finalPairDelimiter(pairDelim);
    std::tie(_beginEncap, _endEncap) = encapsulators(encapsulator);
}

std::string MessageDefinition::finalPairDelimiter(std::string const& pairDelim)
{
    return pairDelim.empty() ? std::string(",") : pairDelim;
}

std::pair<char, char> MessageDefinition::encapsulators(std::string const& encapsulator)
{
    char const begin = encapsulator.empty() ? 0 : encapsulator[0];
    return {begin, encapsulator.size() >= 2 ? encapsulator[1] : begin};
}

void MessageDefinition::shareParsedContent(MessageDefinition const& base)
{
    _content = base._content;
    _messageIdFunction = base._messageIdFunction;
    _header = base._header;
    _hardcodedId = base._hardcodedId;
    _priority = base._priority;
    _optionalContents = base._optionalContents;
    _requiredContents = base._requiredContents;
    _fields = base._fields;
    _sourceNameFields = base._sourceNameFields;
    _fieldOverrides = base._fieldOverrides;
    _messageIdVariable = base._messageIdVariable;
}

VariableType const* MessageDefinition::find(std::string const& name) const
{
    for (auto const* fields : {&_sourceNameFields, &_fieldOverrides, &_fields}) {
        auto const it = fields->find(name);
        if (it != fields->end())
            return it->second;
    }
    return nullptr;
}

VariableType const* MessageDefinition::variable(std::string const& name) const
{
    if (VariableType const* field = find(name))
        return field;
    if (_file != nullptr)
        return _file->variable(name);
    return _variables != nullptr ? _variables->find(name) : nullptr;
}

VariableType const* MessageDefinition::variable(std::size_t index) const
{
    if (_variables == nullptr)
        ThrowException(LogicError(fi18n("Invalid variable index encountered: %1%", index), "LogParse", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    return _variables->find(index);
}

std::string MessageDefinition::deviceName() const { return _file != nullptr ? _file->type() : std::string(); }

int MessageDefinition::compareDevice(MessageDefinition const& other) const
{
    return deviceName().compare(other.deviceName());
}

namespace {

// The message-id functor text: zero or more "*", an ASCII name, then a parenthesised argument list.
// Arguments are integers, quoted texts (no escapes) or unquoted names, with whitespace around them.
struct FunctorText {
    struct Argument {
        bool integer = false;
        bool quoted = false;
        std::int32_t number = 0;
        std::string text;
    };

    std::string name;
    std::vector<Argument> arguments;
};

// Most arguments a functor text may have: older readers kept which ones were quoted in 32 bits.
constexpr std::size_t MAX_FUNCTOR_ARGUMENTS = 32;

class FunctorTextParser {
public:
    explicit FunctorTextParser(std::string const& text) : _text(text) {}

    FunctorText parse()
    {
        FunctorText result;
        while (_pos < _text.size() && _text[_pos] == '*')
            ++_pos;
        std::size_t const first = _pos;
        while (_pos < _text.size() && static_cast<unsigned char>(_text[_pos]) < 0x80 && _text[_pos] != '(')
            ++_pos;
        if (_pos == first)
            return result; // no name: the caller refuses the empty name
        std::string name = _text.substr(first, _pos - first);
        expect('(');
        FunctorText::Argument argument;
        if (!parseArgument(argument))
            expected("<argument list>");
        result.arguments.push_back(std::move(argument));
        for (;;) {
            std::size_t const start = _pos;
            if (_pos >= _text.size() || _text[_pos] != ',') 
                break;
            ++_pos;
            if (!parseArgument(argument)) {
                _pos = start;
                break;
            }
            result.arguments.push_back(std::move(argument));
        }
        expect(')');
        result.name = std::move(name);
        return result;
    }

private:
    static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    void skip()
    {
        while (_pos < _text.size() && space(_text[_pos]))
            ++_pos;
    }

    [[noreturn]] void expected(std::string const& what) const
    {
        ThrowException(Exception(fi18n("Expected %1%", what), "", 1) << MessageIdInfo(_text), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    void expect(char c)
    {
        if (_pos >= _text.size() || _text[_pos] != c)
            expected(std::string("\"") + c + "\"");
        ++_pos;
    }

    bool parseArgument(FunctorText::Argument& argument)
    {
        argument = FunctorText::Argument();
        std::size_t const start = _pos;
        skip();
        if (integer(argument.number)) {
            argument.integer = true;
        } else if (_pos < _text.size() && _text[_pos] == '\'') {
            ++_pos;
            std::size_t const end = _text.find('\'', _pos);
            if (end == std::string::npos) {
                _pos = _text.size();
                expected("\"'\"");
            }
            argument.quoted = true;
            argument.text = _text.substr(_pos, end - _pos);
            _pos = end + 1;
        } else {
            std::size_t const first = _pos;
            while (_pos < _text.size() && _text[_pos] != ' ' && _text[_pos] != '\'' && _text[_pos] != ',' &&
                   _text[_pos] != ')')
                ++_pos;
            if (_pos == first) {
                _pos = start;
                return false;
            }
            argument.text = _text.substr(first, _pos - first);
        }
        skip();
        return true;
    }

    bool integer(std::int32_t& number)
    {
        std::size_t pos = _pos;
        bool negative = false;
        if (pos < _text.size() && (_text[pos] == '+' || _text[pos] == '-'))
            negative = _text[pos++] == '-';
        std::size_t const digits = pos;
        long long value = 0;
        while (pos < _text.size() && _text[pos] >= '0' && _text[pos] <= '9') {
            value = value * 10 + (_text[pos] - '0');
            if (value > static_cast<long long>(INT_MAX) + 1)
                return false;
            ++pos;
        }
        if (pos == digits || (!negative && value > INT_MAX))
            return false;
        number = static_cast<std::int32_t>(negative ? -value : value);
        _pos = pos;
        return true;
    }

    std::string const& _text;
    std::size_t _pos = 0;
};

bool checkMessageIdHardcoded(Function const& function) { return function.arity() == 0 && function.name() == "STRCAT"; }

} // namespace

FunctionPtr MessageDefinition::parseStrFunctor(std::string const& text, bool required) const
{
    FunctorText const functor = FunctorTextParser(text).parse();
    if (functor.arguments.size() > MAX_FUNCTOR_ARGUMENTS)
        refuseContent(fi18n("Functor %1% has more than 32 arguments", text), __PRETTY_FUNCTION__, __LINE__);
    Function::ArgList references;
    std::vector<std::string> literals;
    for (auto const& argument : functor.arguments) {
        if (argument.integer || argument.text.empty())
            continue;
        if (argument.quoted) {
            if (!literals.empty() && !literals.back().empty())
                literals.back() += argument.text;
            else
                literals.push_back(argument.text);
            continue;
        }
        VariableRefType const ref = locateVariableReference(text, argument.text, required);
        references.push_back(toFunctionArg(ref));
        literals.emplace_back();
    }
    if (functor.name == "STRCAT")
        return std::make_shared<StrCatFunction>(functor.name, references, literals);
    if (functor.name == "STREND") {
        bool const anyQuoted = std::any_of(functor.arguments.begin(), functor.arguments.end(),
                                           [](auto const& argument) { return argument.quoted; });
        if (anyQuoted || functor.arguments.size() != 2)
            refuseContent(fi18n("Unsupported argument pattern: %1%", text), __PRETTY_FUNCTION__, __LINE__);
        if (!functor.arguments[1].integer)
            refuseContent(fi18n("Argument two of STREND must be an integer"), __PRETTY_FUNCTION__, __LINE__);
        // A negative count widens past every text length: the result is empty.
        auto const count = static_cast<std::uint64_t>(static_cast<std::int64_t>(functor.arguments[1].number));
        return std::make_shared<StrEndFunction>(functor.name, references, static_cast<unsigned long>(count));
    }
    if (functor.name == "VENDORMAP")
        return std::make_shared<VendorMapFunction>(functor.name, references);
    refuseContent(fi18n("Unsupported function: %1%", text), __PRETTY_FUNCTION__, __LINE__);
}

void MessageDefinition::setMessageIdFunction(std::string const& text, bool detectFixed, bool required)
{
    _messageIdFunction = parseStrFunctor(text, required);
    if (detectFixed && checkMessageIdHardcoded(*_messageIdFunction))
        _hardcodedId = true;
}

MessageAttributes::MessageAttributes(
    std::string const& id, std::string const& vendorId, std::string const& content, std::string const& messageIdText,
    std::uint32_t eventCatIdNum, std::string const& eventCatId, std::string const& eventCatName, LookupPtr lookup,
    ValueMaps const& valueMaps, Regexes const& regexes, LuaScriptMap const& luaScripts, std::uint32_t parseType,
    std::string const& pairDelim, std::string const& encapsulator, std::string const& valueDelim, char pairDelimEscape,
    char valueDelimEscape, bool missingField, MessageDefinition::Discoverable discoverable,
    std::optional<bool> prioritize, bool iso8859)
    : id(id), vendorId(vendorId), content(content), messageIdText(messageIdText), eventCatIdNum(eventCatIdNum),
      eventCatId(eventCatId), eventCatName(eventCatName), lookup(std::move(lookup)), valueMaps(valueMaps),
      regexes(regexes), luaScripts(luaScripts), parseType(parseType), pairDelim(pairDelim),
      encapsulator(encapsulator), valueDelim(valueDelim), pairDelimEscape(pairDelimEscape),
      valueDelimEscape(valueDelimEscape), missingField(missingField), discoverable(discoverable),
      prioritize(prioritize), iso8859(iso8859)
{
}

std::string MessageAttributes::duplicateKey() const
{
    // Lengths in front of every text keep the fields apart whatever characters they hold.
    std::string key;
    for (std::string const* text : {&content, &messageIdText, &pairDelim, &valueDelim}) {
        key += std::to_string(text->size());
        key += ':';
        key += *text;
    }
    key += std::to_string(parseType);
    key += iso8859 ? 'L' : 'U';
    return key;
}

LumivaneDefinition::LumivaneDefinition(ParseFile const* file, VariableMapBase* variables,
                                       MessageAttributes const& attributes)
    : MessageDefinition(file, variables, attributes.id, attributes.vendorId, std::string(), std::string(),
                        attributes.parseType, attributes.discoverable, attributes.prioritize),
      _eventCatId(attributes.eventCatId), _eventCatIdNum(attributes.eventCatIdNum),
      _eventCatName(attributes.eventCatName), _contentText(attributes.content)
{
    if (attributes.parseType == NAMEVALUE) {
        setNameValueParse(attributes.pairDelim, attributes.pairDelimEscape, attributes.valueDelim,
                          attributes.valueDelimEscape, attributes.encapsulator);
        allowMissingField(attributes.missingField);
    } else if (attributes.parseType == JSON) {
        allowMissingField(attributes.missingField);
    }
    if (attributes.base != nullptr) {
        shareParsedContent(*attributes.base);
        return;
    }
    parseContent(attributes);
}

namespace {

void replaceAll(std::string& text, std::string const& from, std::string const& to)
{
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find(from, pos)) != std::string::npos; pos = at + from.size())
        out.append(text, pos, at - pos).append(to);
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}


// Splits the top-level literals of name-value content into name and value literals. Cuts move by
// the delimiters' own lengths, so delimiters of several characters cut where they stand.
void splitNameValueLiterals(UDSMessage& message, std::string const& valueDelim, std::string const& pairDelim)
{
    if (valueDelim.empty() || pairDelim.empty())
        return;
    auto& content = message.content;
    for (std::size_t i = 0; i < content.size(); ++i) {
        auto* literal = std::get_if<Literal>(&content[i]);
        if (literal == nullptr || literal->text.size() < 2)
            continue;
        std::string const text = literal->text;
        std::size_t p = text.find(pairDelim, 1);
        std::size_t start = 0;
        std::size_t cut = 0;
        std::vector<Literal> parts;
        while (p != std::string::npos) {
            std::size_t const v = text.find(valueDelim, start);
            if (v == std::string::npos || v + valueDelim.size() >= p)
                break;
            parts.push_back(Literal{text.substr(start, v + valueDelim.size() - start)});
            parts.push_back(Literal{text.substr(v + valueDelim.size(), p - v - valueDelim.size())});
            cut = start = p;
            p = p + pairDelim.size() < text.size() ? text.find(pairDelim, p + pairDelim.size()) : std::string::npos;
        }
        if (cut == 0)
            continue;
        std::get<Literal>(content[i]).text = text.substr(cut);
        content.insert(content.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
        i += parts.size(); // the inserted literals are not split again
    }
}

} // namespace

AttachAssignmentVisitor::AttachAssignmentVisitor(MessageDefinition& definition, ValueMaps const& valueMaps,
                                                 Regexes const& regexes, FunctorMaps const& functorMaps,
                                                 LuaScriptMap const& luaScripts, LookupPtr lookup, LuaState* lua)
    : _definition(definition), _valueMaps(valueMaps), _regexes(regexes), _functorMaps(functorMaps),
      _luaScripts(luaScripts), _lookup(std::move(lookup)), _lua(lua)
{
}

void AttachAssignmentVisitor::visitAll(std::deque<ContentElement>& content)
{
    // Elements added at either end keep their addresses, so the current element is found again by
    // its address after a functor added some in front.
    for (std::size_t i = 0; i < content.size(); ++i) {
        ContentElement* const element = &content[i];
        std::visit(*this, *element);
        while (&content[i] != element)
            ++i;
    }
}

void AttachAssignmentVisitor::operator()(Forced& forced)
{
    _definition.createAssignmentFunctor(_lua, _valueMaps, _regexes, _lookup, _functorMaps, _luaScripts, forced);
}

void AttachAssignmentVisitor::operator()(Context& context)
{
    context.function =
        std::make_shared<ContextFunction>(context.name, context.kind, Function::ArgList{FunctionBuiltInArgs::WMSG});
}

void AttachAssignmentVisitor::operator()(Literal& literal)
{
    replaceAll(literal.text, "<<", "<");
    replaceAll(literal.text, "{{", "{");
    if (_insideAlternatives)
        replaceAll(literal.text, "||", "|");
}

void AttachAssignmentVisitor::operator()(Alternatives& alternatives)
{
    _insideAlternatives = true;
    for (auto& alternative : alternatives.alternatives)
        for (auto& part : alternative)
            std::visit(*this, part);
    _insideAlternatives = false;
}

void KestrovaneDefinition::setBaseMessage(MessageDefinition const* base)
{
    auto const fileError = [](std::string const& text) {
        ThrowException(Exception(text, "", 1), __PRETTY_FUNCTION__, __LINE__);
    };
    auto const definitionError = [](std::string const& text) {
        ThrowException(LogicError(text, "", 0), __PRETTY_FUNCTION__, __LINE__);
    };
    if (base->file() == _file)
        fileError(fi18n("Message definition replacements '%1%' and '%2%' are defined in the same file", _id,
                        base->id()));
    if (_file == nullptr || !_file->isInHierarchy(base->file()))
        fileError(fi18n("Message definition replacements '%1%' and '%2%' are not defined in the same file hierarchy",
                        _id, base->id()));
    if (_vendorId != base->vendorId())
        definitionError(fi18n("The message definition %1% replaces message %2% but the vendor IDs do not match", _id,
                              base->id()));
    if (getParseType() != base->getParseType())
        definitionError(fi18n("The message definition %1% replaces message %2% but the parse types do not match",
                              _id, base->id()));
    if (!hasExtension())
        return;
    // An extension adds fields by name to a structured payload; unstructured content has no such
    // fields to add to.
    if (!isStructured() || !base->isStructured())
        definitionError(fi18n("The message definition %1% extends message %2% but only structured messages can be "
                              "extended",
                              _id, base->id()));
    for (auto const& [name, variable] : base->fields())
        if (find(name) != nullptr)
            Log::log(LogLevel::Failure, "LogParse",
                     fi18n("Message extension '%1%' cannot define field %2% again. Ignoring extension.", _id, name));
    _fields.insert(base->fields().begin(), base->fields().end());
    // In front, last first; elements added at the front keep the addresses of those already there.
    auto const& inherited = base->content().content;
    for (auto it = inherited.rbegin(); it != inherited.rend(); ++it)
        _content->content.push_front(*it);
}

void LumivaneDefinition::parseContent(MessageAttributes const& attributes)
{
    _content = std::make_shared<UDSMessage>();
    parseLegacyContent(attributes.content,
                       attributes.iso8859 ? ContentEncoding::Iso8859_1 : ContentEncoding::Utf8, *_content);
    if (getParseType() == NAMEVALUE)
        splitNameValueLiterals(*_content, getNameValueDelim(), getNameValuePairDelim());

    FunctorMaps const noNamedFunctors;
    LuaState* const lua = _file != nullptr ? _file->luaState() : nullptr;
    AttachAssignmentVisitor(*this, attributes.valueMaps, attributes.regexes, noNamedFunctors, attributes.luaScripts,
                            attributes.lookup, lua)
        .visitAll(_content->content);
    auto const& content = _content->content;

    VariableRefType messageId = static_cast<Variable const*>(nullptr);
    FindVarVisitor const visitor(messageId, "messageid");
    bool found = false;
    for (std::size_t i = 0; i < content.size() && !found; ++i)
        found = std::visit(visitor, content[i]);
    if (found && !attributes.messageIdText.empty())
        ThrowException(ContentException(fi18n("Header defines both messageid variable and attribute."), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    if (found)
        _messageIdFunction = std::make_shared<NullFunction1>(
            Function::ArgList{toFunctionArg(messageId)});
    else if (!attributes.messageIdText.empty())
        setMessageIdFunction(attributes.messageIdText, true, true);
}

} // namespace zt::lumivane
