#include "ZtLogParse/MessageIdFunctions.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>

namespace zt::lumivane {

StrCatFunction::StrCatFunction(std::string name, ArgList args, std::vector<std::string> parts)
    : Function(std::move(name), std::move(args)), _parts(std::move(parts)),
      _expected(static_cast<std::size_t>(std::count_if(_parts.begin(), _parts.end(),
                                                       [](std::string const& part) { return part.empty(); })))
{
}

void StrCatFunction::invoke(ResultType& result, ArgFunctors const& args) const
{
    if (args.size() != _expected)
        ThrowException(LogicError(fi18n("STRCAT expected %1% arguments, received %2%", _expected, args.size()), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string text;
    auto arg = args.begin();
    for (auto const& part : _parts) {
        if (!part.empty()) {
            text += part;
            continue;
        }
        auto const range = getCharRangeFromArg((*arg++)());
        text.append(range.begin(), range.end());
    }
    result = std::move(text);
}

StrEndFunction::StrEndFunction(std::string name, ArgList args, unsigned long skip)
    : Function(std::move(name), std::move(args)), _skip(skip)
{
}

void StrEndFunction::invoke(ResultType& result, ArgFunctors const& args) const
{
    if (args.size() != 1)
        ThrowException(
            LogicError(fi18n("Invalid arguments to STREND function, expected 1, received %1%", args.size()), "", 0),
            __PRETTY_FUNCTION__, __LINE__);
    auto const range = getCharRangeFromArg(args.front()());
    auto const skip = static_cast<std::size_t>(std::min<unsigned long>(_skip, range.size()));
    result = CharRange(range.begin() + skip, range.end());
}

NullFunction1::NullFunction1(ArgList args) : Function("null", std::move(args)) {}

void NullFunction1::invoke(ResultType& result, ArgFunctors const& args) const
{
    if (args.empty())
        ThrowException(
            LogicError("Incorrect number of arguments to variable dereference function, got 0 expected 1", "", 0),
            __PRETTY_FUNCTION__, __LINE__);
    result = std::visit(FunctionArgToResultType{}, args.front()());
}

} // namespace zt::lumivane
