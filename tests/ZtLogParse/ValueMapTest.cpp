// Value maps and regex maps, and the declarations of a device file that build them.

#include "ZtLogParse/DeviceDeclarations.h"
#include "ZtLogParse/ValueMap.h"

#include "ZtCore/Exception.h"

#include "support/XmlText.h"

#include <gtest/gtest.h>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::xmlDocument;

struct TextCase {
    char const* what;
    char const* text;
    ValueMap::ValueMapOp op;
    char const* input;
    char const* expected; // the default is "dflt"
};

TextCase const TEXT_CASES[] = {
    {"two entries", "a='1'|b='2'", ValueMap::EQUAL, "b", "2"},
    {"blank before bar ends the map", "a='1' |b='2'", ValueMap::EQUAL, "b", "dflt"},
    {"blank before bar keeps the first", "a='1' |b='2'", ValueMap::EQUAL, "a", "1"},
    {"key keeps its blank", "a = '1'", ValueMap::EQUAL, "a ", "1"},
    {"starred value keeps its star", "a=*X|b='2'", ValueMap::EQUAL, "a", "*X"},
    {"entry after starred value", "a=*X|b='2'", ValueMap::EQUAL, "b", "2"},
    {"equal is exact bytes", "7='seven'", ValueMap::EQUAL, "007", "dflt"},
    {"equal is case sensitive", "Abc='x'", ValueMap::EQUAL, "abc", "dflt"},
    {"upper bounds pick the first that holds", "10='s'|100='m'|1000='l'", ValueMap::GREATEREQUAL, "50", "m"},
    {"past every bound", "10='s'|100='m'|1000='l'", ValueMap::GREATEREQUAL, "5000", "dflt"},
    {"integer equal is exact text", "7='seven'", ValueMap::EQUAL, "007", "dflt"},
    {"less", "10='below'", ValueMap::LESS, "20", "below"},
    {"starts with", "GET='read'|POST='write'", ValueMap::START_WITH, "POST /x", "write"},
    {"ends with", ".php='script'", ValueMap::END_WITH, "/a.php", "script"},
    {"contains", "fail='bad'", ValueMap::CONTAINS, "auth failure", "bad"},
    {"regex matches the whole input in order", "a.*='first'|ab='second'", ValueMap::REGEX, "ab", "first"},
    {"regex is not a search", "b='x'", ValueMap::REGEX, "ab", "dflt"},
    {"empty quoted value", "a=''", ValueMap::EQUAL, "a", ""},
    {"a bar belongs to the key before the first equals", "|a='1'", ValueMap::EQUAL, "|a", "1"},
};

TEST(ValueMap, TextFormLookups)
{
    for (auto const& c : TEXT_CASES) {
        SCOPED_TRACE(c.what);
        ValueMap const map("dflt", c.text, c.op);
        EXPECT_EQ(map.find(c.input), c.expected);
    }
}

TEST(ValueMap, TextFormErrors)
{
    char const* const bad[] = {"", "a='1'|", "a", "a=1", "a='1", "a='1'|b"};
    for (char const* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ValueMap("", text, ValueMap::EQUAL), zt::LogicError);
    }
    EXPECT_THROW(ValueMap("", "(='x'", ValueMap::REGEX), zt::LogicError); // expression does not compile
}

TEST(ValueMap, IntegerTestOnNonNumberIsOurError)
{
    ValueMap const map("", "10='s'", ValueMap::GREATEREQUAL);
    EXPECT_THROW(map.find("ten"), zt::ArgumentError);
    EXPECT_THROW(map.find("99999999999"), zt::ArgumentError); // past 32 bits
}

TEST(ValueMap, DefaultNoneIsEmpty)
{
    EXPECT_EQ(ValueMap("$NONE", "a='1'", ValueMap::EQUAL).find("z"), "");
    EXPECT_EQ(ValueMap("", "a='1'", ValueMap::EQUAL).find("z"), "");
}

TEST(ValueMap, KeyedElementsSearchedInOrderWithCaseBlindEntries)
{
    auto const doc = xmlDocument(R"(<VALUEMAP>
        <keyvaluepair key="err" value="contains" operator="contains"/>
        <keyvaluepair key="ERROR" value="exact"/>
        <keyvaluepair key="Warn" value="warning" casesensitive="false"/>
        <keyvaluepair key="" value="skipped"/>
    </VALUEMAP>)");
    ValueMap const map("none", doc->getElementsByTagName("keyvaluepair", zt::XmlNode::MAX_DEPTH));
    EXPECT_FALSE(map.sorted());
    EXPECT_EQ(map.entries().size(), 3u);
    EXPECT_EQ(map.find("an error"), "contains");
    EXPECT_EQ(map.find("ERROR"), "exact");
    EXPECT_EQ(map.find("WARN"), "warning");
}

TEST(ValueMap, CaseBlindEqualEntryIsFoundInAnOtherwiseSortedMap)
{
    auto const doc = xmlDocument(R"(<VALUEMAP>
        <keyvaluepair key="b" value="2"/><keyvaluepair key="Alpha" value="1" casesensitive="false"/>
    </VALUEMAP>)");
    ValueMap const map("", doc->getElementsByTagName("keyvaluepair", zt::XmlNode::MAX_DEPTH));
    EXPECT_EQ(map.find("ALPHA"), "1");
    EXPECT_EQ(map.find("b"), "2");
}

struct RegxCase {
    char const* expression;
    char const* pattern; // empty: does not parse
    char const* input;
    char const* expected; // default "d"
};

TEST(Regx, Expressions)
{
    RegxCase const cases[] = {
        {"<p>((a|b)) ? 'x'", "(a|b)", "b", "x"},
        {"<p>((a|b)) ? 'x'", "(a|b)", "ab", "d"},
        {"<p>(a|b) ? 'x'", "a|b", "b", "x"},
        {"<p>(a|b) ? 'x'", "a|b", "ab", "d"},
        {"<p>() ? 'x'", "", "", "x"},
        {"<p>(a(b)c) ? 'x'", "", "", ""}, // inner parentheses
        {"<>(a) ? 'x'", "", "", ""},      // no parameter name
        {"<p>(a) ? ''", "", "", ""},      // empty value
        {"<p>(a)? 'x'", "", "", ""},      // blank missing
        {"p>(a) ? 'x'", "", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expression);
        if (*c.pattern == '\0' && *c.expected == '\0') {
            try {
                Regx("p", "d", c.expression);
                ADD_FAILURE() << "parsed";
            } catch (zt::LogicError const& e) {
                EXPECT_EQ(e.message(), std::string("Failed to parse REGX expression: ") + c.expression);
            }
            continue;
        }
        Regx const regx("p", "d", c.expression);
        EXPECT_EQ(regx.expression().pattern, c.pattern);
        EXPECT_EQ(regx.match(c.input), c.expected);
    }
    EXPECT_THROW(Regx("q", "d", "<p>(a) ? 'x'"), zt::LogicError); // parameter differs
    EXPECT_EQ(Regx("p", "$NONE", "<p>(a) ? 'x'").match("b"), "");
}

// Declarations: what each leaves in the table and in the failure list.
struct DeclarationCase {
    char const* what;
    char const* xml;
    char const* input;    // looked up in map "m" when it exists
    char const* expected; // value found; empty with `failure` set: no map named "m"
    char const* failure;  // text the recorded failure holds; empty: none
};

TEST(Declarations, ValueMaps)
{
    DeclarationCase const cases[] = {
        {"elements win over the pair text",
         R"(<VALUEMAP name="m" keyvaluepairs="a='attr'"><keyvaluepair key="a" value="elem"/></VALUEMAP>)", "a", "elem",
         ""},
        {"pair text", R"(<VALUEMAP name="m" default="$NONE" keyvaluepairs="a='1'|b='2'"/>)", "b", "2", ""},
        {"bad pair text", R"(<VALUEMAP name="m" keyvaluepairs="a"/>)", "", "", "keyvaluepairs_tag"},
        {"empty pair text", R"(<VALUEMAP name="m" keyvaluepairs=""/>)", "", "", "m"},
        {"no pairs at all", R"(<VALUEMAP name="m"/>)", "", "", "keyvaluepairs"},
        {"newer map", R"(<ValueMap name="m"><Map from="a" to="1"/><X><Map from="b" to="2"/></X></ValueMap>)", "b",
         "2", ""},
        {"newer map with integer operator", R"(<ValueMap name="m" operator="less"><Map from="1" to="x"/></ValueMap>)",
         "", "", "Unsupported ValueMap operator less"},
        {"newer integer map with text operator",
         R"(<ValueMapInt name="m" operator="contains"><MapInt from="1" to="x"/></ValueMapInt>)", "", "",
         "Unsupported ValueMapInt operator contains"},
        {"operator names are case sensitive", R"(<ValueMap name="m" operator="Equal"><Map from="a" to="1"/></ValueMap>)",
         "", "", "Unsupported ValueMap operator Equal"},
        {"newer map without children", R"(<ValueMap name="m"/>)", "", "", "name_tag"},
        {"child without to", R"(<ValueMap name="m"><Map from="a"/></ValueMap>)", "", "", "to"},
        {"integer map", R"(<ValueMapInt name="m" operator="greaterequal"><MapInt from="10" to="s"/><MapInt from="100" to="m"/></ValueMapInt>)",
         "50", "m", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const doc = xmlDocument(c.xml);
        auto const* element = doc->getDocumentElement();
        std::vector<std::string> failures;
        ValueMaps maps;
        std::string const name = element->getNodeName();
        if (name == "VALUEMAP")
            insertValueMap(failures, maps, element);
        else
            insertValueMapNew(failures, maps, name == "ValueMapInt", element);
        if (*c.failure) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
            EXPECT_EQ(maps.count("m"), 0u);
        } else {
            EXPECT_TRUE(failures.empty());
            ASSERT_EQ(maps.count("m"), 1u);
            EXPECT_EQ(maps["m"]->find(c.input), c.expected);
        }
    }
}

TEST(Declarations, FailedRedeclarationKeepsTheEarlierMap)
{
    auto const good = xmlDocument(R"(<VALUEMAP name="m" keyvaluepairs="a='1'"/>)");
    auto const bad = xmlDocument(R"(<VALUEMAP name="m" keyvaluepairs="broken"/>)");
    std::vector<std::string> failures;
    ValueMaps maps;
    insertValueMap(failures, maps, good->getDocumentElement());
    insertValueMap(failures, maps, bad->getDocumentElement());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("broken"), std::string::npos);
    EXPECT_EQ(maps["m"]->find("a"), "1");
}

TEST(Declarations, MissingNameStopsTheFile)
{
    auto const doc = xmlDocument(R"(<VALUEMAP keyvaluepairs="a='1'"/>)");
    std::vector<std::string> failures;
    ValueMaps maps;
    EXPECT_THROW(insertValueMap(failures, maps, doc->getDocumentElement()), zt::XmlError);
    auto const regx = xmlDocument(R"(<REGX name="r" expr="&lt;p&gt;(a) ? 'x'" default="d"/>)");
    Regexes regexes;
    EXPECT_THROW(insertRegex(failures, regexes, regx->getDocumentElement()), zt::XmlError); // parms missing
}

TEST(Declarations, Regexes)
{
    auto const good = xmlDocument(R"(<REGX name="r" parms="p" default="d" expr="&lt;p&gt;(a+) ? 'x'"/>)");
    auto const mismatch = xmlDocument(R"(<REGX name="r" parms="q" default="d" expr="&lt;p&gt;(b) ? 'y'"/>)");
    auto const unparsable = xmlDocument(R"(<REGX name="s" parms="p" default="d" expr="nothing"/>)");
    std::vector<std::string> failures;
    Regexes regexes;
    insertRegex(failures, regexes, good->getDocumentElement());
    insertRegex(failures, regexes, mismatch->getDocumentElement());
    insertRegex(failures, regexes, unparsable->getDocumentElement());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("expr_tag"), std::string::npos);
    EXPECT_NE(failures[1].find("Failed to parse REGX expression: nothing"), std::string::npos);
    EXPECT_EQ(regexes["r"]->match("aa"), "x"); // the earlier declaration stays
    EXPECT_EQ(regexes.count("s"), 0u);
}

// The last child that parses wins; a child that is no transform stores nothing.
TEST(Declarations, Functors)
{
    auto const doc = xmlDocument(R"(<Functor name="f"><Value>first</Value><Tag ref="second"/><StrConstant>x</StrConstant></Functor>)");
    FunctorMaps functors;
    insertFunctors(functors, {}, doc->getDocumentElement());
    ASSERT_EQ(functors.count("f"), 1u);
    EXPECT_EQ(std::get<ConstantValue>(functors["f"].value).text, "second");
    auto const unnamed = xmlDocument("<Functor><Value>v</Value></Functor>");
    EXPECT_THROW(insertFunctors(functors, {}, unnamed->getDocumentElement()), zt::XmlError);
}

} // namespace
