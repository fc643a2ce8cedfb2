#include "support/ContentDump.h"
#include "support/DefinitionFixture.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/FindVarVisitor.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using test::DefinitionFixture;

struct FunctorCase {
    char const* name;
    std::string content;
    std::string functors; // empty: error expected
    std::string error;
};

std::ostream& operator<<(std::ostream& out, FunctorCase const& c) { return out << c.name; }

class FunctorBuild : public testing::TestWithParam<FunctorCase>, public DefinitionFixture {
protected:
    void SetUp() override
    {
        valueMaps["sevmap"] = std::make_shared<ValueMap>("unknown", "1='low'|2='high'", ValueMap::EQUAL);
        valueMaps["URL"] = std::make_shared<ValueMap>("", "a='b'", ValueMap::EQUAL);
        regexes["isadmin"] = std::make_shared<Regx>("user", "no", "<user>(admin.*) ? 'yes'");
        luaScripts["norm"] = 7;
    }
};

// Built-in values: $0 MSG, $1 SGD, $2 WMSG, $3 ID1, $4 CATEGORY, $5 the time zone.
FunctorCase const functorCases[] = {
    {"constant", "<@x:abc>", "= x()", ""},
    {"SYSVAL message id pair assigns message_id", "<@other:*SYSVAL($MSGID,$ID1)>", "PARMVAL message_id($3)", ""},
    {"SYSVAL pair in the other order", "<@x:*SYSVAL($ID1,$MSGID)>", "", "SYSVAL with 2 args only supports SYSVAL($MSGID,$ID1)"},
    {"SYSVAL level is a null assignment", "<@x:*SYSVAL($LEVEL)>", "= x()", ""},
    {"SYSVAL event category", "<@x:*SYSVAL($EVNTCAT)>", "PARMVAL x($4)", ""},
    {"SYSVAL vendor id", "<@x:*SYSVAL($ID1)>", "PARMVAL x($3)", ""},
    {"SYSVAL without list", "<@x:*SYSVAL()>", "", "SYSVAL function requires arguments"},
    {"SYSVAL three", "<@x:*SYSVAL(a,b,c)>", "", "SYSVAL only supports 1 or 2 arguments"},
    {"SYSVAL other value", "<@x:*SYSVAL($MSG)>", "", "SYSVAL with 1 arg only supports $EVNTCAT, $CATEGORY, or $ID1"},
    {"EVNTTIME appends the time zone", "<d><t><@x:*EVNTTIME($MSG,'%D','%T',d,t)>", "EVENTTIME x(v:d,v:t,$5)", ""},
    {"EVNTTIME from the header", "<@x:*EVNTTIME($HDR,'%D',hdate)>", "EVENTTIME x(h:hdate,$5)", ""},
    {"DUR has no time zone", "<d><@x:*DUR($MSG,'%N',d)>", "DUR x(v:d)", ""},
    {"EVNTTIME without variables", "<@x:*EVNTTIME($MSG,'%D','%T')>", "",
     "EVNTTIME function requires variable list following source designation and time formats."},
    {"UTC with unquoted format names EVNTTIME", "<d><@x:*UTC($MSG,d,d)>", "",
     "EVNTTIME requires a format string as it's second argument, got d"},
    {"DUR with two arguments", "<@x:*DUR($MSG,'%N')>", "", "DUR function requires at least three arguments"},
    {"EVNTTIME variable missing", "<@x:*EVNTTIME($MSG,'%D',nod)>", "", "missing argument in content: nod for function call EVNTTIME"},
    {"HDR", "<@x:*HDR(hfld)>", "PARMVAL x(h:hfld)", ""},
    {"HDR with two", "<@x:*HDR(a,b)>", "", "HDR function requires exactly one argument"},
    {"PARMVAL of the message", "<@x:*PARMVAL($MSG)>", "PARMVAL x($0)", ""},
    {"PARMVAL of a variable", "<a><@x:*PARMVAL(a)>", "PARMVAL x(v:a)", ""},
    {"PARMVAL of an earlier functor", "<@a:1><@x:*PARMVAL(a)>", "= a(); PARMVAL x(f:a)", ""},
    {"PARMVAL of a later functor is missing", "<@x:*PARMVAL(a)><@a:1>", "", "missing argument in content: a for function call PARMVAL"},
    {"PARMVAL of a context", "<:,:ctx><@x:*PARMVAL(ctx)>", "PARMVAL x(c:ctx)", ""},
    {"PARMVAL of a variable inside alternatives", "{<a>|b}<@x:*PARMVAL(a)>", "PARMVAL x(v:a)", ""},
    {"URL default part", "<u><@x:*URL(u)>", "URL x(v:u)", ""},
    {"URL host part", "<u><@x:*URL($HOST,u)>", "URL x(v:u)", ""},
    {"URL unknown part", "<u><@x:*URL($NOPE,u)>", "", "URL function does not support retrieving part $NOPE"},
    {"value map named URL never shadows the built-in", "<u><@x:*URL(u)>", "URL x(v:u)", ""},
    {"RMQ of the message", "<@x:*RMQ($MSG)>", "RMQ x($0)", ""},
    {"RMQ with two", "<@x:*RMQ(a,b)>", "", "RMQ function takes exactly 1 argument"},
    {"CALC appends only variables", "<x><@y:*CALC(10,+,x)>", "CALC y(v:x)", ""},
    {"CALC with two", "<@y:*CALC(1,+)>", "", "CALC function requires at least 3 arguments"},
    {"CALC operator without operand", "<x><@y:*CALC(x,+,1,*)>", "", "CALC function requires an operand after every operator"},
    {"BYTES", "<b><@x:*BYTES(KB2B,b)>", "BYTES x(v:b)", ""},
    {"BYTES with one", "<@x:*BYTES(b)>", "", "BYTES function requires 2 arguments"},
    {"CKPTAUDIT ignores its arguments", "<@x:*CKPTAUDIT(a,b)>", "= x()", ""},
    {"STRCAT keeps place holders and drops empty constants", "<a><b><@x:*STRCAT(a,'',b)>", "STRCAT x(v:a,v:b)", ""},
    {"STRCAT unknown word is constant text", "<a><@x:*STRCAT(a,word)>", "STRCAT x(v:a)", ""},
    {"STRCAT with one", "<@x:*STRCAT(a)>", "", "STRCAT function requires atleast 2 arguments"},
    {"STREND", "<a><@x:*STREND(3,a)>", "STREND x(v:a)", ""},
    {"STREND count not a number", "<a><@x:*STREND(abc,a)>", "", "bad lexical cast: source type value could not be interpreted as target"},
    {"STREND negative count", "<a><@x:*STREND(-3,a)>", "", "bad lexical cast: source type value could not be interpreted as target"},
    {"SUBSTRING", "<a><@x:*SUBSTRING(a,3,2,'=')>", "SUBSTRING x(v:a)", ""},
    {"SUBSTRING length not a number", "<a><@x:*SUBSTRING(a,x,2)>", "", "bad lexical cast: source type value could not be interpreted as target"},
    {"SUBSTRING with two", "<a><@x:*SUBSTRING(a,3)>", "", "SUBSTRING function requires atleast 3 arguments"},
    {"UNSTRUCTURED in unstructured content", "<@x:*UNSTRUCTURED('<a/>')>", "", "UNSTRUCTURED function can only be used in structured definitions"},
    {"STRUCTURED with two", "<@x:*STRUCTURED(a,b)>", "", "STRUCTURED function requires 1 arguments"},
    {"DIRCHK without direction", "<ip><@x:*DIRCHK(ip)>", "DIRCHK x(v:ip)", ""},
    {"DIRCHK without direction and two", "<@x:*DIRCHK(a,b)>", "", "DIRCHK only supports $OUTBOUND/$INBOUND in arg-flipping mode"},
    {"DIRCHK without arguments", "<@x:*DIRCHK()>", "", "DIRCHK requires at least one arg"},
    {"DIRCHK adds a null assignment for a missing variable", "<saddr><@x:*DIRCHK($INBOUND,saddr,daddr)>",
     "= daddr(); DIRCHK x(v:saddr,f:daddr)", ""},
    {"DELIMIT", "<list><@x:*DELIMIT(',',list)>", "DELIMIT x(v:list)", ""},
    {"DELIMIT empty delimiter", "<list><@x:*DELIMIT('',list)>", "", "DELIMIT must have a non-empty delimiter"},
    {"DELIMIT with one", "<@x:*DELIMIT(',')>", "", "DELIMIT requires two arguments, single quoted delimiter string and source variable name"},
    {"LUA by name with constants first", "<a><@x:*LUA('norm','k',a)>", "LUA x(v:a)", ""},
    {"LUA constant after a variable", "<a><@x:*LUA('norm',a,'k')>", "", "Syntax error in LUA 'norm'. All constant input must proceed variables"},
    {"LUA unknown script", "<a><@x:*LUA('other',a)>", "", "No lua script 'other' defined"},
    {"LUA by number", "<a><@x:*LUA(3,a)>", "LUA x(v:a)", ""},
    {"CNVTIP", "<a><@x:*CNVTIP(a)>", "CNVTIP x(v:a)", ""},
    {"CNVTIP with three", "<a><@x:*CNVTIP(a,1,2)>", "", "CNVTIP only take 1 or 2 arguments"},
    {"CNVTDOMAIN", "<a><@x:*CNVTDOMAIN(a)>", "CNVTDOMAIN x(v:a)", ""},
    {"value map", "<sev><@x:*sevmap(sev)>", "sevmap x(v:sev)", ""},
    {"value map argument missing", "<@x:*sevmap(sev)>", "", "missing argument in content: sev for function call sevmap"},
    {"value map with two", "<@x:*sevmap(a,b)>", "", "ValueMap lookup requires a single argument"},
    {"regex", "<user><@x:*isadmin(user)>", "isadmin x(v:user)", ""},
    {"regex with two", "<@x:*isadmin(a,b)>", "", "REGX call only supports one argument"},
    {"unknown function", "<@x:*NOPE(a)>", "", "Unsupported function: NOPE"},
};

TEST_P(FunctorBuild, buildsOrRefuses)
{
    FunctorCase const& c = GetParam();
    if (c.error.empty()) {
        auto const definition = build(c.content);
        EXPECT_EQ(functors(*definition), c.functors);
        return;
    }
    try {
        build(c.content);
        FAIL() << "no error";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), c.error);
        EXPECT_EQ(e.code(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FunctorBuild, testing::ValuesIn(functorCases));

TEST(FunctorBuildDetails, functorsKeepWhatTheCallGave)
{
    DefinitionFixture f;
    auto const definition = f.build("<a><b><@t:*EVNTTIME($MSG,'%D\\'x','%T',a)><@s:*STRCAT(a,'-',b)>"
                                    "<@c:*CNVTIP(a,1)><@d:*CNVTIP(a,0)><@e:*SUBSTRING(a,4,0,'=')>");
    auto const& content = definition->content().content;
    auto const function = [&](std::size_t i) { return std::get<Forced>(content[i]).function.get(); };
    EXPECT_EQ(dynamic_cast<EventTimeFunction const&>(*function(2)).formats(), (std::vector<std::string>{"%D'x", "%T"}));
    EXPECT_EQ(dynamic_cast<StrCatAssignment const&>(*function(3)).segments(), (std::vector<std::string>{"", "-", ""}));
    EXPECT_FALSE(dynamic_cast<CnvtipFunction const&>(*function(4)).byteSwap());
    EXPECT_TRUE(dynamic_cast<CnvtipFunction const&>(*function(5)).byteSwap());
    auto const& substring = dynamic_cast<SubstringAssignment const&>(*function(6));
    EXPECT_EQ(substring.length(), 4u);
    EXPECT_EQ(substring.start(), 0u);
    EXPECT_EQ(substring.marker(), "=");
}

TEST(FunctorBuildDetails, namedFunctorsTakePrecedenceAndCyclesFail)
{
    DefinitionFixture f;
    auto definition = f.build("<a>");
    FunctorMaps named;
    named["PARMVAL"] = Forced{"n", FunctionCall{"HDR", std::vector<FunctionArgument>{{"h"}}}, nullptr};
    Forced call{"x", FunctionCall{"PARMVAL", std::vector<FunctionArgument>{{"a"}}}, nullptr};
    definition->createAssignmentFunctor(nullptr, f.valueMaps, f.regexes, nullptr, named, f.luaScripts, call);
    EXPECT_EQ(test::describe(*call.function), "PARMVAL x(h:h)");

    // Two named functors calling each other used to be followed for ever.
    named["ping"] = Forced{"p", FunctionCall{"pong", std::nullopt}, nullptr};
    named["pong"] = Forced{"q", FunctionCall{"ping", std::nullopt}, nullptr};
    Forced cycle{"x", FunctionCall{"ping", std::nullopt}, nullptr};
    try {
        definition->createAssignmentFunctor(nullptr, f.valueMaps, f.regexes, nullptr, named, f.luaScripts, cycle);
        FAIL() << "no error";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), "Named functor ping refers to itself through other named functors");
    }
}

// Elements added in front of the content while the functors are built must not move the elements
// earlier functors refer to, and the walk must still build every later functor.
TEST(FunctorBuildDetails, elementsAddedInFrontKeepReferencesAndTheWalk)
{
    DefinitionFixture f;
    auto const definition = f.build("<a><@first:*PARMVAL(a)><@d1:*DIRCHK($OUT,m1)><@d2:*DIRCHK($OUTBOUND,a)>"
                                    "<@d3:*DIRCHK($INBOUND,m2,m3)><@last:*PARMVAL(first)>");
    auto const& content = definition->content().content;
    EXPECT_EQ(test::dump(definition->content()),
              "F(m3=C()) F(m2=C()) F(m1=C()) V(a) F(first=*PARMVAL(a)) F(d1=*DIRCHK($OUT,m1)) F(d2=*DIRCHK($OUTBOUND,a)) "
              "F(d3=*DIRCHK($INBOUND,m2,m3)) F(last=*PARMVAL(first))");
    EXPECT_EQ(DefinitionFixture::functors(*definition),
              "= m3(); = m2(); = m1(); PARMVAL first(v:a); DIRCHK d1(f:m1); DIRCHK d2(v:a); DIRCHK d3(f:m2,f:m3); "
              "PARMVAL last(f:first)");
    auto const& first = std::get<Forced>(content[4]);
    EXPECT_EQ(std::get<Variable const*>(first.function->signature()[0]), &std::get<Variable>(content[3]));
    auto const& last = std::get<Forced>(content[8]);
    EXPECT_EQ(std::get<Forced const*>(last.function->signature()[0]), &first);
}

TEST(FunctorBuildDetails, quoting)
{
    struct Row {
        std::string text;
        bool quoted;
        std::string unquoted;
    } const rows[] = {
        {"'a\\'b'", true, "a'b"},     {"a\\'b", false, "a\\'b"}, {"''", true, ""},  {"'", false, "'"},
        {"'ab\\'", true, "ab"},       {"'a\\\\b'", true, "a\\b"}, {"x", false, "x"},
    };
    for (Row const& row : rows) {
        EXPECT_EQ(isQuoted(row.text), row.quoted) << row.text;
        EXPECT_EQ(removeQuotesAndEscapes(row.text), row.unquoted) << row.text;
    }
}

} // namespace
} // namespace zt::lumivane
