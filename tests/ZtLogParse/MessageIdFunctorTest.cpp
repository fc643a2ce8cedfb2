#include "support/DefinitionFixture.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/MessageDefinitionParse.h"
#include "ZtLogParse/MessageIdFunctions.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

namespace zt::lumivane {
namespace {

using test::DefinitionFixture;

struct IdCase {
    char const* name;
    std::string text;
    std::string function; // described, with "|"-joined literal list for STRCAT; empty: error
    std::string error;
};

std::ostream& operator<<(std::ostream& out, IdCase const& c) { return out << c.name; }

std::vector<std::string> literalsOf(Function const& function)
{
    // The literal list is what STRCAT produces with every reference evaluated as "@".
    Function::ArgFunctors args;
    static char const at[] = "@";
    for (std::size_t i = 0; i < function.arity(); ++i)
        args.push_back([] { return Function::ArgVariant(CharRange(at, at + 1)); });
    Function::ResultType result;
    function.invoke(result, args);
    return {std::get<std::string>(result)};
}

// STRCAT('a',fld1,'b',fld1,...) with n arguments.
std::string manyArguments(int n)
{
    std::string text = "STRCAT('a'";
    for (int i = 1; i < n; ++i)
        text += i % 2 ? ",fld1" : ",'b'";
    return text + ")";
}

std::string repeatedReference(int n)
{
    std::string list;
    for (int i = 0; i < n; ++i)
        list += (i ? "," : "") + std::string("v:fld1");
    return list;
}

std::string manyLiterals(int n)
{
    std::string text = "a";
    for (int i = 0; i < n; ++i)
        text += i + 1 < n ? "@b" : "@";
    return text;
}

class MessageIdFunctor : public testing::TestWithParam<IdCase>, public DefinitionFixture {};

IdCase const idCases[] = {
    {"constant only", "STRCAT('AB','CD')", "STRCAT() ABCD", ""},
    {"asterisks and whitespace", "*STRCAT(fld1, '-' ,fld2)", "STRCAT(v:fld1,v:fld2) @-@", ""},
    {"adjacent quoted texts merge", "STRCAT('a',fld1,'b','c',fld2)", "STRCAT(v:fld1,v:fld2) a@bc@", ""},
    {"integer dropped", "STRCAT(fld1,7)", "STRCAT(v:fld1) @", ""},
    {"text after the parenthesis ignored", "STRCAT(fld1)tail", "STRCAT(v:fld1) @", ""},
    {"tab stays in an unquoted name", "STRCAT(fld1\t)", "", "missing argument in content: fld1\t for function call STRCAT(fld1\t)"},
    {"STREND", "STREND(fld1,3)", "STREND(v:fld1)", ""},
    {"STREND of an integer", "STREND(5,3)", "STREND()", ""},
    {"VENDORMAP drops quoted texts", "VENDORMAP(fld1,'x')", "VENDORMAP(v:fld1)", ""},
    {"leading space in the name", " STRCAT(fld1)", "", "Unsupported function:  STRCAT(fld1)"},
    {"lower case name", "strcat(fld1)", "", "Unsupported function: strcat(fld1)"},
    {"empty text", "", "", "Unsupported function: "},
    {"only asterisks", "**", "", "Unsupported function: **"},
    {"unclosed list", "STRCAT(fld1", "", "Expected \")\""},
    {"comma without argument", "STRCAT(fld1,)", "", "Expected \")\""},
    {"no parenthesis", "STRCAT fld1", "", "Expected \"(\""},
    {"empty list", "STRCAT()", "", "Expected <argument list>"},
    {"integer then letters", "STRCAT(12ab)", "", "Expected \")\""},
    {"quoted texts have no escapes", "STRCAT('it''s')", "", "Expected \")\""},
    {"unclosed quote", "STRCAT('abc)", "", "Expected \"'\""},
    {"STREND quoted count", "STREND(fld1,'3')", "", "Unsupported argument pattern: STREND(fld1,'3')"},
    {"STREND one argument", "STREND(fld1)", "", "Unsupported argument pattern: STREND(fld1)"},
    {"STREND name as count", "STREND(fld1,fld2)", "", "Argument two of STREND must be an integer"},
    {"missing variable", "STRCAT(nope)", "", "missing argument in content: nope for function call STRCAT(nope)"},
    {"32 arguments", manyArguments(32), "STRCAT(" + repeatedReference(16) + ") " + manyLiterals(16), ""},
    {"33 arguments", manyArguments(33), "", "Functor " + manyArguments(33) + " has more than 32 arguments"},
};

TEST_P(MessageIdFunctor, parsesOrRefuses)
{
    IdCase const& c = GetParam();
    auto const definition = build("<fld1> <fld2>");
    if (c.error.empty()) {
        FunctionPtr const function = definition->parseStrFunctor(c.text, true);
        std::string described = test::describe(*function);
        if (function->name() == "STRCAT")
            described += " " + literalsOf(*function).front();
        EXPECT_EQ(described, c.function);
        return;
    }
    try {
        definition->parseStrFunctor(c.text, true);
        FAIL() << "no error";
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), c.error);
        if (c.error.rfind("Expected", 0) == 0) {
            EXPECT_EQ(e.code(), 1);
            auto const* text = boost::get_error_info<MessageIdInfo>(e);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_NE(dynamic_cast<LogicError const*>(&e), nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageIdFunctor, testing::ValuesIn(idCases));

TEST(MessageIdFunction, fixedIdAndKeptFunctionAfterAnError)
{
    DefinitionFixture f;
    auto const definition = f.build("<fld1>");
    definition->setMessageIdFunction("STRCAT('ABC')", false, true);
    EXPECT_FALSE(definition->hasHardcodedMessageID());
    definition->setMessageIdFunction("STRCAT('ABC')", true, true);
    EXPECT_TRUE(definition->hasHardcodedMessageID());
    FunctionPtr const before = definition->messageIDFunctionSmart();
    EXPECT_THROW(definition->setMessageIdFunction("STRCAT(", true, true), Exception);
    EXPECT_EQ(definition->messageIDFunctionSmart(), before);
    // A variable reference is not a fixed id, and the flag is never cleared once set.
    definition->setMessageIdFunction("STRCAT(fld1)", true, true);
    EXPECT_TRUE(definition->hasHardcodedMessageID());
    // Without required, an unknown name stands as an empty reference.
    FunctionPtr const loose = definition->parseStrFunctor("STRCAT(nope)", false);
    EXPECT_EQ(test::describe(*loose), "STRCAT(v:null)");
}

} // namespace
} // namespace zt::lumivane
