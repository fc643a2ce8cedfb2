#include "ZtLogParse/AssignmentFunctions.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtLogParse/ScanPattern.h"
#include "ZtLogParse/ValueMap.h"

#include <algorithm>
#include <cctype>

namespace zt::lumivane {

namespace {

[[noreturn]] void failAssignment(std::string const& message, char const* function, int line)
{
    ThrowException(LogicError(message, "", 0), function, line);
}

CharRange onlyArgument(Function::ArgFunctors const& args, std::string const& message, char const* function, int line)
{
    if (args.size() != 1)
        failAssignment(message, function, line);
    return Function::getCharRangeFromArg(args.front()());
}

} // namespace

void DeferredAssignment::invoke(ResultType&, ArgFunctors const&) const
{
    failAssignment(fi18n("%1% function cannot be evaluated yet", name()), __PRETTY_FUNCTION__, __LINE__);
}

EventTimeFunction::EventTimeFunction(std::string const& lhs, std::vector<std::string> formats, ArgList args)
    : AssignmentFunction(lhs, _sName, std::move(args)), _formats(std::move(formats))
{
}

void EventTimeFunction::invoke(ResultType&, ArgFunctors const&) const
{
    failAssignment(fi18n("%1% function cannot be evaluated yet", name()), __PRETTY_FUNCTION__, __LINE__);
}

ConstantValueAssignment::ConstantValueAssignment(std::string const& lhs, std::string value)
    : AssignmentFunction(lhs, "="), _value(std::move(value))
{
}

void ConstantValueAssignment::invoke(ResultType& result, ArgFunctors const&) const { result = _value; }

NullValueAssignment::NullValueAssignment(std::string const& lhs) : AssignmentFunction(lhs, "=") {}

void NullValueAssignment::invoke(ResultType& result, ArgFunctors const&) const { result = CharRange(); }

ParmValFunction::ParmValFunction(std::string const& lhs, ArgList args)
    : AssignmentFunction(lhs, "PARMVAL", std::move(args))
{
}

void ParmValFunction::invoke(ResultType& result, ArgFunctors const& args) const
{
    if (args.empty())
        failAssignment(fi18n("PARMVAL function requires exactly one argument"), __PRETTY_FUNCTION__, __LINE__);
    result = std::visit(FunctionArgToResultType{}, args.front()());
}

RemoveQuotes::RemoveQuotes(std::string const& lhs, ArgList args) : AssignmentFunction(lhs, "RMQ", std::move(args)) {}

void RemoveQuotes::invoke(ResultType& result, ArgFunctors const& args) const
{
    CharRange range = onlyArgument(args, fi18n("RMQ function takes exactly 1 argument"), __PRETTY_FUNCTION__, __LINE__);
    if (range.size() >= 2 && range.front() == range.back() && (range.front() == '"' || range.front() == '\''))
        range = CharRange(range.begin() + 1, range.end() - 1);
    result = range;
}

ContextFunction::ContextFunction(std::string const& lhs, char kind, ArgList args)
    : AssignmentFunction(lhs, "context", std::move(args)), _kind(kind)
{
}

void ContextFunction::invoke(ResultType& result, ArgFunctors const& args) const
{
    CharRange const range =
        onlyArgument(args, fi18n("context assignment function needs 1 argument"), __PRETTY_FUNCTION__, __LINE__);
    auto const at = std::find(range.begin(), range.end(), _kind);
    if (at != range.end())
        result = CharRange(range.begin(), at);
}

StrCatAssignment::StrCatAssignment(std::string const& lhs, ArgList args, std::vector<std::string> segments)
    : AssignmentFunction(lhs, "STRCAT", std::move(args)), _segments(std::move(segments))
{
}

void StrCatAssignment::invoke(ResultType& result, ArgFunctors const& args) const
{
    if (_segments.size() < 2)
        failAssignment(fi18n("Invalid arguments to STRCAT function, expected atleast two parameter"), __PRETTY_FUNCTION__,
             __LINE__);
    result = std::string();
    std::string& text = std::get<std::string>(result);
    auto arg = args.begin();
    for (std::string const& segment : _segments) {
        if (!segment.empty()) {
            text += segment;
            continue;
        }
        if (arg == args.end())
            failAssignment(fi18n("Literals to Variable mapping STRCAT function, %1%, %2%", _segments.size(), args.size()),
                 __PRETTY_FUNCTION__, __LINE__);
        CharRange const range = getCharRangeFromArg((*arg++)());
        text.append(range.begin(), range.end());
    }
}

StrEndAssignment::StrEndAssignment(std::string const& lhs, unsigned long count, ArgList args)
    : AssignmentFunction(lhs, "STREND", std::move(args)), _count(count)
{
}

void StrEndAssignment::invoke(ResultType& result, ArgFunctors const& args) const
{
    CharRange const range =
        onlyArgument(args, fi18n("Invalid arguments to STREND function, expected 1, received %1%", args.size()),
                     __PRETTY_FUNCTION__, __LINE__);
    std::size_t const keep = static_cast<std::size_t>(std::min<std::uint64_t>(_count, range.size()));
    result = CharRange(range.end() - keep, range.end());
}

SubstringAssignment::SubstringAssignment(std::string const& lhs, unsigned long length, unsigned long start,
                                         std::string marker, ArgList args)
    : AssignmentFunction(lhs, "SUBSTRING", std::move(args)), _length(length), _start(start), _marker(std::move(marker))
{
}

void SubstringAssignment::invoke(ResultType& result, ArgFunctors const& args) const
{
    CharRange range = onlyArgument(args, fi18n("Invalid arguments to SUBSTRING function expected 1"),
                                   __PRETTY_FUNCTION__, __LINE__);
    if (_start != 0)
        range = _start < range.size() ? CharRange(range.begin() + _start, range.end())
                                      : CharRange(range.end(), range.end());
    if (!_marker.empty() && !range.empty()) {
        // A full search: a partial match that fails ("a" of "ab" in "aab") may start the marker again.
        auto const at = std::search(range.begin(), range.end(), _marker.begin(), _marker.end());
        range = at == range.end() ? CharRange(range.end(), range.end()) : CharRange(at + _marker.size(), range.end());
    }
    if (range.size() > _length)
        range = CharRange(range.begin(), range.begin() + _length);
    result = range;
}

ValueMapLookup::ValueMapLookup(std::string const& lhs, std::string const& mapName, ArgList args,
                               std::shared_ptr<ValueMap const> map)
    : AssignmentFunction(lhs, mapName, std::move(args)), _map(std::move(map))
{
}

void ValueMapLookup::invoke(ResultType& result, ArgFunctors const& args) const
{
    std::string input;
    for (auto const& arg : args) {
        CharRange const range = getCharRangeFromArg(arg());
        if (!range.empty()) {
            input.assign(range.begin(), range.end());
            break;
        }
    }
    result = _map->find(input);
}

RegxEvaluation::RegxEvaluation(std::string const& lhs, std::string const& regexName, ArgList args,
                               std::shared_ptr<Regx const> regex)
    : AssignmentFunction(lhs, regexName, std::move(args)), _regex(std::move(regex))
{
}

void RegxEvaluation::invoke(ResultType& result, ArgFunctors const& args) const
{
    CharRange const range = onlyArgument(args, fi18n("1 argument required for regx evaluation function"),
                                         __PRETTY_FUNCTION__, __LINE__);
    result = _regex->match(range.begin(), range.end());
}

DurationFunction::DurationFunction(std::string const& lhs, std::vector<std::string> formats, ArgList args)
    : DeferredAssignment(lhs, "DUR", std::move(args)), _formats(std::move(formats))
{
}

URLFunction::URLFunction(std::string const& lhs, Part part, ArgList args)
    : DeferredAssignment(lhs, "URL", std::move(args)), _part(part)
{
}

CalcFunction::CalcFunction(std::string const& lhs, ArgList args, std::vector<FunctionArgument> raw)
    : DeferredAssignment(lhs, "CALC", std::move(args)), _raw(std::move(raw))
{
}

BytesCalcBase::Conversion BytesCalcBase::parseConversion(std::string const& text)
{
    static char const* const names[] = {"KB2B", "MB2B", "GB2B", "B2KB", "B2MB", "B2GB"};
    for (std::uint32_t i = 0; i < std::size(names); ++i)
        if (text == names[i])
            return static_cast<Conversion>(i);
    return INVALID;
}

BytesCalc::BytesCalc(std::string const& lhs, Conversion conversion, ArgList args)
    : DeferredAssignment(lhs, "BYTES", std::move(args)), _conversion(conversion)
{
}

DirChkFunction::DirChkFunction(std::string const& lhs, Direction direction, ArgList args, LookupPtr lookup)
    : DeferredAssignment(lhs, "DIRCHK", std::move(args)), _direction(direction), _lookup(std::move(lookup))
{
}

CnvtipFunction::CnvtipFunction(std::string const& lhs, ArgList args, bool byteSwap)
    : DeferredAssignment(lhs, "CNVTIP", std::move(args)), _byteSwap(byteSwap)
{
}

CnvtDomainFunction::CnvtDomainFunction(std::string const& lhs, ArgList args)
    : DeferredAssignment(lhs, "CNVTDOMAIN", std::move(args))
{
}

UnstructuredTransform::UnstructuredTransform(std::string const& lhs, ScanPatternPtr pattern, UDSMessagePtr content,
                                             ArgList args)
    : DeferredAssignment(lhs, "UNSTRUCTURED", std::move(args)), _pattern(std::move(pattern)),
      _content(std::move(content))
{
}

MultivalTransform::MultivalTransform(std::string const& lhs, std::string delimiter, ScanPatternPtr pattern,
                                     UDSMessagePtr content, ArgList args)
    : DeferredAssignment(lhs, "DELIMIT", std::move(args)), _delimiter(std::move(delimiter)),
      _pattern(std::move(pattern)), _content(std::move(content))
{
}

LuaTransform::LuaTransform(std::string const& lhs, LuaState* lua, int script, ArgList args,
                           std::vector<std::string> constants)
    : DeferredAssignment(lhs, "LUA", std::move(args)), _lua(lua), _script(script), _constants(std::move(constants))
{
}

VendorMapFunction::VendorMapFunction(std::string name, ArgList args) : Function(std::move(name), std::move(args)) {}

void VendorMapFunction::invoke(ResultType& result, ArgFunctors const& args) const
{
    result = CharRange();
    if (args.size() != 2 || _map == nullptr)
        return;
    auto const vendor = getCharRangeFromArg(args.front()());
    auto const product = getCharRangeFromArg(args.back()());
    std::string key(vendor.begin(), vendor.end());
    key.append(product.begin(), product.end());
    if (auto const found = _map->find(key); found != _map->end()) {
        auto const& [device, custom] = found->second;
        if (custom.empty())
            result = Ranges::makeCharRange(device);
        else
            result = StrResultPair(Ranges::makeCharRange(device), StringRange(custom.begin(), custom.end()));
        return;
    }
    // An unknown source still gets a stable device name of its own: "big_box_web_guard_2".
    std::replace(key.begin(), key.end(), ' ', '_');
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    key.insert(vendor.size(), 1, '_');
    result = std::move(key);
}

} // namespace zt::lumivane
