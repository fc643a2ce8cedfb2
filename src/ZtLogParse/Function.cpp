#include "ZtLogParse/Function.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

namespace zt::lumivane {

Function::Function(std::string name) : _name(std::move(name)) {}

Function::Function(std::string name, ArgList args) : _name(std::move(name)), _args(std::move(args)) {}

Function::~Function() = default;

void Function::replaceArgs(ArgIndexList const& argIdx)
{
    ZtAssert(argIdx.size() > 0);
    auto pair = argIdx.begin();
    std::size_t position = 0;
    for (auto arg = _args.begin(); arg != _args.end() && pair != argIdx.end(); ++arg, ++position) {
        if (pair->first == position) {
            arg->emplace<std::uint16_t>(pair->second);
            ++pair;
        }
    }
}

namespace {

[[noreturn]] void badGet(char const* message, char const* function, int line)
{
    ThrowException(LogicError(message, "", 0), function, line);
}

struct VisitCharRangesOnly {
    CharRange operator()(CharRange const& range) const { return range; }
    CharRange operator()(boost::posix_time::ptime const&) const
    {
        badGet("Bad get, ptime->CharRange conversion", __PRETTY_FUNCTION__, __LINE__);
    }
    CharRange operator()(long) const { badGet("Bad get, int->CharRange conversion", __PRETTY_FUNCTION__, __LINE__); }
    CharRange operator()(CharRange const* range) const { return *range; }
    CharRange operator()(TZVariant const&) const
    {
        badGet("Bad get, TZVariant->CharRange conversion", __PRETTY_FUNCTION__, __LINE__);
    }
};

} // namespace

CharRange Function::getCharRangeFromArg(ArgVariant const& arg)
{
    return std::visit(VisitCharRangesOnly{}, arg);
}

DateTimeParserArgument Function::InvokeFunctor::operator()(ArgFunctor const& functor) const
{
    return std::visit(ArgumentVariantToDateTimeParserArgument{}, functor());
}

AssignmentFunction::AssignmentFunction(std::string lhs, std::string name)
    : Function(std::move(name)), _lhs(std::move(lhs))
{
}

AssignmentFunction::AssignmentFunction(std::string lhs, std::string name, ArgList args)
    : Function(std::move(name), std::move(args)), _lhs(std::move(lhs))
{
}

Function::ResultType FunctionArgToResultType::operator()(CharRange const& range) const
{
    return range;
}

Function::ResultType FunctionArgToResultType::operator()(boost::posix_time::ptime const& time) const
{
    return time;
}

Function::ResultType FunctionArgToResultType::operator()(long value) const
{
    return value;
}

Function::ResultType FunctionArgToResultType::operator()(CharRange const* range) const
{
    return std::string(range->begin(), range->end());
}

Function::ResultType FunctionArgToResultType::operator()(TZVariant const&) const
{
    ThrowException(LogicError(fi18n("Timezone variant argument passed to function arg conversion"), "", 0),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt::lumivane
