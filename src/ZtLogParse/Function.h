#pragma once

// The base of every content function ("functor"): its argument descriptors as compiled, the values
// its arguments yield during a match, its result, and the conversions all functors share. A functor
// is built once when content loads, has its variable arguments bound to pattern nodes while the
// patterns compile, and is only read afterwards: invoke is const and may run on many parse threads.

#include "ZtLogParse/Ranges.h"
#include "ZtLogParse/TZVariant.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zt::lumivane {

// Content items a function argument may refer to; they belong to the message definition, which
// outlives its functions. Functions never dereference them.
struct Variable;
struct Forced;
struct Context;
class MatchResults;
using MatchResultsPtr = std::shared_ptr<MatchResults>;

// Built-in arguments. The first five are written in content as "$MSG", "$SGD", "$WMSG", "$ID1" and
// "$CATEGORY"; the loader appends the event's time zone as the last argument of the time functions.
enum class FunctionBuiltInArgs : std::uint8_t { MSG = 0, SGD = 1, WMSG = 2, ID1 = 3, CATEGORY = 4, TIMEZONE = 5 };

// One input of the date, time and duration parsers and of CALC.
using DateTimeParserArgument = std::variant<CharRange, boost::posix_time::ptime, long, TZVariant>;
using DateTimeParserArguments = std::list<DateTimeParserArgument>;

class Function {
public:
    // An argument as compiled: a variable of the definition, the name of a header variable, a
    // built-in, the result of another function, a context reference, or (after replaceArgs) the
    // position of the pattern node that captures it.
    using Arg = std::variant<Variable const*, std::string, FunctionBuiltInArgs, Forced const*, Context const*,
                             std::uint16_t>;
    using ArgList = std::vector<Arg>;

    // What an argument yields during a match. A pointer alternative is text held in a range that
    // lives elsewhere, read when converted.
    using ArgVariant = std::variant<CharRange, boost::posix_time::ptime, long, CharRange const*, TZVariant>;
    using ArgFunctor = std::function<ArgVariant()>;
    // One per argument descriptor, in order; each call evaluates its argument at that moment.
    using ArgFunctors = std::list<ArgFunctor>;

    using StrResultPair = std::pair<CharRange, StringRange>;
    using ResultType =
        std::variant<std::string, boost::posix_time::ptime, long, CharRange, MatchResultsPtr, StrResultPair>;

    // (argument position, pattern node position) pairs, in ascending order of position.
    using ArgIndexList = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

    explicit Function(std::string name);
    Function(std::string name, ArgList args);
    Function(Function const&) = delete;
    Function& operator=(Function const&) = delete;
    virtual ~Function();

    // Computes the value into result; errors leave it as an exception and the result undefined.
    virtual void invoke(ResultType& result, ArgFunctors const& args) const = 0;

    std::string const& name() const { return _name; }
    ArgList const& signature() const { return _args; }
    std::size_t arity() const { return _args.size(); }

    // Turns each named argument into a reference to its pattern node; positions beyond the
    // descriptors change nothing. Called only while content compiles.
    void replaceArgs(ArgIndexList const& argIdx);

    // The text of a text argument; a time, an integer or a time zone is a LogicError.
    static CharRange getCharRangeFromArg(ArgVariant const& arg);

    // Calls one argument functor and converts its value for the date parsers and CALC.
    struct InvokeFunctor {
        DateTimeParserArgument operator()(ArgFunctor const& functor) const;
    };

private:
    std::string _name;
    ArgList _args;
};

// A function whose result is assigned to a named variable.
class AssignmentFunction : public Function {
public:
    AssignmentFunction(std::string lhs, std::string name);
    AssignmentFunction(std::string lhs, std::string name, ArgList args);

    std::string const& lhs() const { return _lhs; }

private:
    std::string _lhs;
};

using FunctionPtr = std::shared_ptr<Function>;
using AssignmentFunctionPtr = std::shared_ptr<AssignmentFunction>;

// An argument value as a function result: a range stays a view, a pointed-to range becomes owned
// text; a time zone is a LogicError.
struct FunctionArgToResultType {
    Function::ResultType operator()(CharRange const& range) const;
    Function::ResultType operator()(boost::posix_time::ptime const& time) const;
    Function::ResultType operator()(long value) const;
    Function::ResultType operator()(CharRange const* range) const;
    Function::ResultType operator()(TZVariant const& zone) const;
};

struct ArgumentVariantToDateTimeParserArgument {
    DateTimeParserArgument operator()(CharRange const& range) const { return range; }
    DateTimeParserArgument operator()(boost::posix_time::ptime const& time) const { return time; }
    DateTimeParserArgument operator()(long value) const { return value; }
    DateTimeParserArgument operator()(CharRange const* range) const { return *range; }
    DateTimeParserArgument operator()(TZVariant const& zone) const { return zone; }
};

} // namespace zt::lumivane
