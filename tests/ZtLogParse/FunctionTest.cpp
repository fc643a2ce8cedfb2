// The functor base: argument rewriting to pattern nodes, the shared conversions, and the message-id
// functions of headers.

#include "ZtLogParse/EventTimeFunction.h"
#include "ZtLogParse/Function.h"
#include "ZtLogParse/MessageIdFunctions.h"

#include "support/ExpectError.h"
#include "support/CharRangeText.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using test::range;
using test::text;

using boost::posix_time::ptime;

// A functor that does nothing: the base operations are what is tested.
class FunctionProbe : public AssignmentFunction {
public:
    using AssignmentFunction::AssignmentFunction;
    void invoke(ResultType&, ArgFunctors const&) const override {}
};

Function::ArgFunctors constants(std::vector<Function::ArgVariant> values)
{
    Function::ArgFunctors functors;
    for (auto const& value : values)
        functors.emplace_back([value] { return value; });
    return functors;
}

TEST(Function, NameOnlyHasNoArguments)
{
    FunctionProbe const probe("target", "probe");
    EXPECT_EQ(probe.arity(), 0u);
    EXPECT_TRUE(probe.signature().empty());
    EXPECT_EQ(probe.lhs(), "target");
    EXPECT_EQ(probe.name(), "probe");
}

TEST(Function, ReplaceArgsBindsListedPositionsOnly)
{
    Function::ArgList args{std::string("a"), std::string("b"), FunctionBuiltInArgs::MSG};
    struct Case {
        Function::ArgIndexList pairs;
        std::vector<std::size_t> kinds; // variant index of each descriptor afterwards
        std::vector<std::uint16_t> nodes;
    } const cases[] = {
        {{{0, 4}, {2, 7}}, {5, 1, 5}, {4, 0, 7}},
        {{{1, 9}}, {1, 5, 2}, {0, 9, 0}},
        {{{3, 1}}, {1, 1, 2}, {0, 0, 0}},        // position equal to the arity changes nothing
        {{{0, 2}, {5, 3}}, {5, 1, 2}, {2, 0, 0}}, // a pair beyond the end is ignored
    };
    for (auto const& c : cases) {
        FunctionProbe probe("t", "p", args);
        probe.replaceArgs(c.pairs);
        ASSERT_EQ(probe.arity(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(probe.signature()[i].index(), c.kinds[i]) << i;
            if (c.kinds[i] == 5) {
                EXPECT_EQ(std::get<std::uint16_t>(probe.signature()[i]), c.nodes[i]);
            }
        }
    }
}

TEST(Function, CharRangeConversions)
{
    std::string const source = "abc";
    CharRange const held = range(source);
    EXPECT_EQ(Function::getCharRangeFromArg(held).begin(), source.data());
    auto const viaPointer = Function::getCharRangeFromArg(&held);
    EXPECT_EQ(viaPointer.begin(), source.data()); // a view, no copy
    EXPECT_EQ(viaPointer.size(), 3u);

    zt::test::expectError([] { Function::getCharRangeFromArg(ptime()); }, "Bad get, ptime->CharRange conversion", "", 0);
    zt::test::expectError([] { Function::getCharRangeFromArg(5L); }, "Bad get, int->CharRange conversion", "", 0);
    zt::test::expectError([] { Function::getCharRangeFromArg(TZVariant()); }, "Bad get, TZVariant->CharRange conversion",
                      "", 0);
}

TEST(Function, ArgumentToResult)
{
    std::string source = "abc";
    CharRange held = range(source);
    auto const view = std::visit(FunctionArgToResultType{}, Function::ArgVariant(held));
    EXPECT_EQ(std::get<CharRange>(view).begin(), source.data());
    auto const owned = std::visit(FunctionArgToResultType{}, Function::ArgVariant(&held));
    source = "xyz"; // the owned copy stays what it was
    EXPECT_EQ(std::get<std::string>(owned), "abc");
    EXPECT_EQ(std::get<long>(std::visit(FunctionArgToResultType{}, Function::ArgVariant(7L))), 7);
    zt::test::expectError([] { std::visit(FunctionArgToResultType{}, Function::ArgVariant(TZVariant())); },
                      "Timezone variant argument passed to function arg conversion", "", 0);
}

TEST(Function, InvokeFunctorGivesDateParserInputs)
{
    std::string const source = "12:00";
    CharRange const held = range(source);
    auto const functors = constants({&held, 3L, TZVariant(3600)});
    std::vector<DateTimeParserArgument> inputs;
    for (auto const& f : functors)
        inputs.push_back(Function::InvokeFunctor{}(f));
    EXPECT_EQ(std::get<CharRange>(inputs[0]).begin(), source.data());
    EXPECT_EQ(std::get<long>(inputs[1]), 3);
    EXPECT_EQ(std::get<std::int32_t>(std::get<TZVariant>(inputs[2]).zone()), 3600);
}

TEST(MessageIdFunctions, StrCat)
{
    std::string const address = "10.0.0.1";
    std::string const port = "80";
    StrCatFunction const strcat("STRCAT", {}, {"src=", "", ":", ""});
    Function::ResultType result;
    strcat.invoke(result, constants({range(address), range(port)}));
    EXPECT_EQ(std::get<std::string>(result), "src=10.0.0.1:80");

    StrCatFunction const two("STRCAT", {}, {"", ""});
    zt::test::expectError([&] { two.invoke(result, constants({range(port), range(port), range(port)})); },
                      "STRCAT expected 2 arguments, received 3", "", 0);
    zt::test::expectError([&] { two.invoke(result, constants({range(port), 4L})); }, "Bad get, int->CharRange conversion",
                      "", 0);
}

TEST(MessageIdFunctions, StrEnd)
{
    struct Case {
        unsigned long skip;
        std::string input;
        std::string expected;
    } const cases[] = {
        {3, "abcdef", "def"},
        {10, "abc", ""}, // more than the text: an empty range at its end
        {0, "abc", "abc"},
    };
    for (auto const& c : cases) {
        StrEndFunction const strend("STREND", {}, c.skip);
        Function::ResultType result;
        strend.invoke(result, constants({range(c.input)}));
        auto const value = std::get<CharRange>(result);
        EXPECT_EQ(text(value), c.expected);
        EXPECT_EQ(value.end(), c.input.data() + c.input.size());
    }
    StrEndFunction const strend("STREND", {}, 1);
    Function::ResultType result;
    std::string const a = "a";
    zt::test::expectError([&] { strend.invoke(result, constants({range(a), range(a)})); },
                      "Invalid arguments to STREND function, expected 1, received 2", "", 0);
}

TEST(MessageIdFunctions, NullDereference)
{
    NullFunction1 const null({});
    EXPECT_EQ(null.name(), "null");
    std::string const source = "id42";
    CharRange const held = range(source);
    Function::ResultType result;
    null.invoke(result, constants({held}));
    EXPECT_EQ(std::get<CharRange>(result).begin(), source.data());
    null.invoke(result, constants({&held}));
    EXPECT_EQ(std::get<std::string>(result), "id42");
    zt::test::expectError([&] { null.invoke(result, {}); },
                      "Incorrect number of arguments to variable dereference function, got 0 expected 1", "", 0);
    EXPECT_EQ(EventTimeFunction::_sName, "EVENTTIME");
}

} // namespace
} // namespace zt::lumivane
