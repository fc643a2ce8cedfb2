#include "ZtLogParse/MatchResults.h"

#include "ZtLogParse/EventTimeFunction.h"
#include "ZtLogParse/LexPatternState.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/Pattern.h"
#include "ZtLogParse/ScanPattern.h"
#include "ZtLogParse/UDSContent.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/info.hpp>

namespace zt::lumivane {

namespace {

using id1_tag = boost::error_info<struct id1_tag_, std::string>;
using id2_tag = boost::error_info<struct id2_tag_, std::string>;
using file_name_tag = boost::error_info<struct file_name_tag_, std::string>;
using function_name_tag = boost::error_info<struct function_name_tag_, std::string>;

bool legacyDefinition(MessageDefinition const& definition)
{
    auto const* file = definition.file();
    return file ? file->isLegacy() : definition.getContentVersion() == 1;
}

// A result of an earlier function as the argument of a later one.
struct ResultToArgumentVisitor {
    Function::ArgVariant operator()(std::string const& text) const
    {
        return CharRange(text.data(), text.data() + text.size());
    }
    Function::ArgVariant operator()(boost::posix_time::ptime const& time) const { return time; }
    Function::ArgVariant operator()(long value) const { return value; }
    Function::ArgVariant operator()(CharRange const& range) const { return &range; }
    Function::ArgVariant operator()(MatchResultsPtr const&) const
    {
        ThrowException(LogicError(fi18n("MatchResult argument passed to result conversion"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    Function::ArgVariant operator()(Function::StrResultPair const&) const
    {
        ThrowException(LogicError(fi18n("StrResultPair argument passed to result conversion"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
};

struct ResolutionState {
    CharRange const& payload;
    FunctionArgCallbacks& callbacks;
    MessageDefinition const& definition;
};

Function::ArgVariant builtIn(FunctionBuiltInArgs arg, ResolutionState const& state)
{
    switch (arg) {
    case FunctionBuiltInArgs::MSG:
    case FunctionBuiltInArgs::WMSG:
        return state.payload;
    case FunctionBuiltInArgs::SGD:
        return CharRange(state.payload.begin(), state.payload.begin() + std::min<long>(256, state.payload.size()));
    case FunctionBuiltInArgs::ID1:
        return Ranges::makeCharRange(state.definition.vendorId());
    case FunctionBuiltInArgs::CATEGORY:
        // Only legacy definitions have a category; any other gives the null range.
        if (auto const* legacy = dynamic_cast<LumivaneDefinition const*>(&state.definition))
            return Ranges::makeCharRange(legacy->eventCatId());
        return CharRange();
    case FunctionBuiltInArgs::TIMEZONE:
        return state.callbacks.timezone();
    }
    return CharRange();
}

Function::ArgVariant resolve(Function::Arg const& arg, ResolutionState const& state)
{
    switch (arg.index()) {
    case 0:
        return state.callbacks.getFieldVariable(std::get<Variable const*>(arg)->name);
    case 1:
        return state.callbacks.getHeaderVariable(std::get<std::string>(arg));
    case 2:
        return builtIn(std::get<FunctionBuiltInArgs>(arg), state);
    case 3: {
        auto const* forced = std::get<Forced const*>(arg);
        return forced->function ? state.callbacks.getForcedVariable(forced->function->lhs())
                                : Function::ArgVariant(CharRange());
    }
    case 4:
        return state.payload;
    default:
        return state.callbacks.getMessageVariable(std::get<std::uint16_t>(arg));
    }
}

void reportFunctorError(boost::exception const& error, MessageDefinition const& definition,
                        AssignmentFunction const& function, PatternState::FunctorErrors& errors)
{
    if (function.name() == EventTimeFunction::_sName) {
        errors.eventTimes.emplace(function.lhs(), false);
    } else {
        if (!errors.failed.empty())
            errors.failed += ',';
        errors.failed += function.name();
    }
    auto* log = Log::get();
    if (!log || !log->isLogging("LogParse", LogLevel::Debug, false))
        return;
    error << id1_tag(definition.vendorId()) << id2_tag(definition.id())
          << file_name_tag(definition.file() ? definition.file()->type() : std::string())
          << function_name_tag(function.name());
    Log::log(LogLevel::Debug, "LogParse",
             fi18n("Function execution failed: %1%", boost::diagnostic_information(error, true)));
}

void invokeFunctor(AssignmentFunction const& function, ResolutionState const& state,
                   PatternState::FunctorErrors& errors)
{
    auto& result = state.callbacks.reserveResult(function.lhs());
    Function::ArgFunctors args;
    for (auto const& arg : function.signature())
        args.emplace_back([&arg, &state] { return resolve(arg, state); });
    try {
        function.invoke(result, args);
        if (function.name() == EventTimeFunction::_sName)
            errors.eventTimes[function.lhs()] = true;
    } catch (boost::exception const& e) {
        reportFunctorError(e, state.definition, function, errors);
    }
}

} // namespace

FunctionArgCallbacks::~FunctionArgCallbacks() = default;

Function::ArgVariant FunctionArgCallbacks::getHeaderVariable(std::string const&)
{
    return CharRange();
}

Function::ArgVariant FunctionArgCallbacks::getMessageVariable(std::uint16_t)
{
    return CharRange();
}

Function::ArgVariant FunctionArgCallbacks::getFieldVariable(std::string const&)
{
    return CharRange();
}

Function::ResultType& FunctionArgCallbacks::reserveResult(std::string const& name)
{
    return _results.emplace_back(name, std::string()).second;
}

Function::ArgVariant FunctionArgCallbacks::getForcedVariable(std::string const& name) const
{
    for (auto it = _results.rbegin(); it != _results.rend(); ++it)
        if (it->first == name)
            return std::visit(ResultToArgumentVisitor{}, it->second);
    return CharRange();
}

PatternState::PatternState() : _owned(std::make_shared<TypeCaptures>()), _captures(_owned.get()) {}

PatternState::PatternState(PatternState const&) : PatternState() {}

PatternState& PatternState::operator=(PatternState const&)
{
    return *this;
}

PatternState::~PatternState() = default;

void PatternState::executeFunctors(FunctionArgCallbacks& callbacks, FunctorErrors& errors) const
{
    auto const* definition = getDefinition();
    ResolutionState const state{getPayloadRange(), callbacks, *definition};
    callbacks.clearResults();
    if (legacyDefinition(*definition)) {
        for (auto const& item : definition->content().content) {
            if (auto const* forced = std::get_if<Forced>(&item)) {
                ZtAssert(forced->function);
                invokeFunctor(*forced->function, state, errors);
            } else if (auto const* context = std::get_if<Context>(&item)) {
                ZtAssert(context->function);
                invokeFunctor(*context->function, state, errors);
            }
        }
        return;
    }
    for (auto const& forced : getConent().functors)
        if (forced.function)
            invokeFunctor(*forced.function, state, errors);
}

namespace {

struct VariableCallbackVisitor {
    VariableCallback& callback;
    VariableType const& variable;
    PatternState::FunctorErrors& errors;
    TZVariant const& timezone;

    void operator()(std::string const& text) const { callback(variable, text); }
    void operator()(boost::posix_time::ptime const& time) const
    {
        auto const seconds = ptimeToTimet(time).value_or(0);
        if (seconds <= 0)
            return;
        if (variable.format == ztTimeT) {
            Variant value;
            value.setTime(seconds);
            callback(variable, value, CharRange());
        } else {
            callback(variable, static_cast<long>(seconds));
        }
    }
    void operator()(long value) const { callback(variable, value); }
    void operator()(CharRange const& range) const { callback(variable, range, range); }
    void operator()(Function::StrResultPair const& pair) const { callback(variable, pair.first, CharRange()); }
    void operator()(MatchResultsPtr const& nested) const
    {
        if (!nested || !nested->hasPattern())
            return;
        // Nested results with functions of their own deliver their values through generateValues,
        // which includes their captured variables; the others deliver those alone. Each value once.
        if (nested->embeddedContent()) {
            EmbeddedMatchResolutionState state(*nested, timezone);
            nested->generateValues(state, callback, errors);
        } else {
            nested->generateMeta(callback, *nested->getDefinition());
        }
    }
};

} // namespace

void PatternState::generateFunctorMeta(FunctionArgCallbacks& callbacks, VariableCallback& callback,
                                       FunctorErrors& errors) const
{
    auto const* definition = getDefinition();
    for (auto const& [name, result] : callbacks.results()) {
        auto const* variable = definition->variable(name);
        if (!variable)
            continue;
        std::visit(VariableCallbackVisitor{callback, *variable, errors, callbacks.timezone()}, result);
    }
}

void PatternState::saveParsedTypeCaptureMeta(VariableCallback& callback, MessageDefinition const& definition) const
{
    for (auto const& capture : *_captures) {
        if (capture.isScanRequest()) {
            callback(capture.m_scanner, capture.m_text);
            continue;
        }
        if (capture.m_metaId == 0)
            continue;
        VariableType const* variable = nullptr;
        try {
            variable = definition.variable(static_cast<std::size_t>(capture.m_metaId));
        } catch (Exception const&) {
            continue;
        }
        if (!variable)
            continue;
        if (capture.isVariant() && capture.m_value.format() == variable->format)
            callback(*variable, capture.m_value, CharRange());
        else if (!capture.m_text.empty())
            callback(*variable, capture.m_text, capture.m_input);
        else if (capture.isVariant())
            callback(*variable, as<std::string>(capture.m_value));
    }
}

MatchResults::MatchResults() = default;
MatchResults::~MatchResults() = default;

void MatchResults::setPatternMatch(ScanPattern const& pattern, CharRange const& payload)
{
    _pattern = &pattern;
    _payload = payload;
}

void MatchResults::setManualMessageMatch(MessageDefinition const* definition, CharRange const& payload)
{
    _override = definition;
    _payload = payload;
}

MessageDefinition const* MatchResults::getDefinition() const
{
    if (_override)
        return _override;
    ZtAssert(_pattern);
    return _pattern->definition();
}

UDSMessage const& MatchResults::getConent() const
{
    return _embedded ? *_embedded : getDefinition()->content();
}

void MatchResults::beginMatchOption()
{
    _nodeMarks.push_back(size());
    _captureMarks.push_back(typeCaptures()->size());
}

void MatchResults::rollbackMatchOption()
{
    ZtAssert(!_nodeMarks.empty() && !_captureMarks.empty());
    resize(_nodeMarks.back());
    typeCaptures()->resize(_captureMarks.back());
    _nodeMarks.pop_back();
    _captureMarks.pop_back();
}

void MatchResults::reset(TZVariant const& timezone)
{
    _payload = CharRange();
    _pattern = nullptr;
    _override = nullptr;
    typeCaptures()->setTimeZoneOffset(timezone);
}

void MatchResults::clear()
{
    std::vector<MatchNode>::clear();
    typeCaptures()->clear();
    _nodeMarks.clear();
    _captureMarks.clear();
}

void MatchResults::reserve(std::size_t count)
{
    std::vector<MatchNode>::reserve(count);
    typeCaptures()->reserve(count);
    _nodeMarks.reserve(count);
    _captureMarks.reserve(count);
}

Function::ArgVariant MatchResults::readNode(MatchNode& node)
{
    static std::string const yes = "true";
    static std::string const no = "false";
    switch (node.kind) {
    case MatchNode::RANGE:
        Ranges::trim(node.range);
        return &node.range;
    case MatchNode::BOOL:
        return Ranges::makeCharRange(node.boolean ? yes : no);
    case MatchNode::INTEGER:
        return Ranges::makeCharRange(_escapes.emplace_back(std::to_string(node.integer)));
    case MatchNode::DOUBLE:
        return Ranges::makeCharRange(_escapes.emplace_back(std::to_string(node.real)));
    }
    return CharRange();
}

Function::ArgVariant MatchResults::getVariableByIndex(std::uint16_t position)
{
    // Literal nodes never stand for a variable: they are skipped.
    for (auto& node : *this)
        if (node.index == position && node.type != Pattern::Node::LITERAL)
            return readNode(node);
    return CharRange();
}

Function::ArgVariant MatchResults::getVariableByName(std::string const& name)
{
    for (auto& node : *this)
        if (node.type != Pattern::Node::LITERAL && static_cast<std::size_t>(node.name.size()) == name.size() &&
            std::equal(node.name.begin(), node.name.end(), name.begin()))
            return readNode(node);
    return CharRange();
}

void MatchResults::generateMeta(VariableCallback& callback, MessageDefinition const& definition) const
{
    for (auto const& node : *this) {
        if (node.type != Pattern::Node::VARIABLE)
            continue;
        VariableType const* variable = nullptr;
        if (node.variableTypeId != 0) {
            try {
                variable = definition.variable(node.variableTypeId);
            } catch (Exception const&) {
                variable = nullptr;
            }
        } else {
            variable = definition.variable(std::string(node.name.begin(), node.name.end()));
        }
        if (!variable)
            continue;
        switch (node.kind) {
        case MatchNode::RANGE:
            callback(*variable, node.range, node.range);
            break;
        case MatchNode::BOOL:
            callback(*variable, std::string(node.boolean ? "true" : "false"));
            break;
        case MatchNode::INTEGER:
            callback(*variable, Variant(static_cast<std::int64_t>(node.integer), ztInt64), CharRange());
            break;
        case MatchNode::DOUBLE:
            callback(*variable, Variant(node.real, ztFloat64), CharRange());
            break;
        }
    }
    saveParsedTypeCaptureMeta(callback, definition);
}

void MatchResults::generateValues(FunctionArgCallbacks& callbacks, VariableCallback& callback,
                                  FunctorErrors& errors) const
{
    auto const* definition = getDefinition();
    executeFunctors(callbacks, errors);
    generateMeta(callback, *definition);
    generateFunctorMeta(callbacks, callback, errors);
}

MatchResolutionState::MatchResolutionState(LexPatternState* header, std::size_t headerIndex, CharRange const& headerData,
                                           MatchResults& message, CharRange const& payload, TZVariant const& timezone)
    : _header(header), _headerIndex(headerIndex), _headerData(headerData), _message(message), _payload(payload),
      _timezone(timezone)
{
    if (_header)
        _header->setParseData(headerData);
}

Function::ArgVariant MatchResolutionState::getHeaderVariable(std::string const& name)
{
    if (!_header)
        return CharRange();
    return _header->getVariableByName(StringRange(name.begin(), name.end()), _headerIndex, _headerData);
}

Function::ArgVariant MatchResolutionState::getMessageVariable(std::uint16_t node)
{
    return _message.getVariableByIndex(node);
}

Function::ArgVariant MatchResolutionState::getFieldVariable(std::string const& name)
{
    return _message.getVariableByName(name);
}

} // namespace zt::lumivane
