// Newer-format transforms into functors, and the unstructured content of an EventText.

#include "ZtLogParse/KestrovaneTransforms.h"

#include "ZtCore/Exception.h"

#include "support/ContentDump.h"
#include "support/DefinitionFixture.h"
#include "support/LogCapture.h"
#include "support/XmlText.h"

#include <gtest/gtest.h>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::dump;
using zt::lumivane::test::xmlDocument;

struct TransformCase {
    char const* what;
    char const* xml;
    bool header;
    char const* expected; // dump of the functor; empty: none built
};

TEST(KestrovaneTransforms, OneTransformEach)
{
    TransformCase const cases[] = {
        {"constant", "<Value>abc</Value>", false, "F(t=C(abc))"},
        {"tag", "<Tag ref=\"k\"/>", false, "F(t=C(k))"},
        {"reference", "<ReferenceFunctor ref=\"named\"/>", false, "F(t=*named())"},
        {"time in a message", "<TimeTransform><Format>%B</Format><Format>%D</Format><VariableParam>v</VariableParam></TimeTransform>",
         false, "F(t=*EVNTTIME($MSG,'%B','%D',v))"},
        {"time in a header", "<UtcTransform><VariableParam>vid</VariableParam></UtcTransform>", true,
         "F(t=*UTC($HDR,msg.vid))"},
        {"url part", "<UrlPartTransform><Part>DOMAIN</Part><VariableParam>u</VariableParam></UrlPartTransform>", false,
         "F(t=*URL($DOMAIN,u))"},
        {"substring without start and token", "<SubstringTransform><VariableParam>v</VariableParam><NumChars>3</NumChars></SubstringTransform>",
         false, "F(t=*SUBSTRING(v,3))"},
        {"strcat keeps texts", "<StrCatTransform><StringParam>'a'</StringParam><VariableParam>v</VariableParam></StrCatTransform>",
         false, "F(t=*STRCAT('a',v))"},
        {"strend", "<StrEndTransform><VariableParam>vid</VariableParam><NumChars>4</NumChars></StrEndTransform>", true,
         "F(t=*STREND(4,msg.vid))"},
        {"calc", "<CalcTransform><VariableParam>a</VariableParam><CalcOperation><Operation>+</Operation><NumberParam>2</NumberParam></CalcOperation></CalcTransform>",
         false, "F(t=*CALC(a,+,2))"},
        {"value map", "<ValueMapTransform name=\"sev\"><VariableParam>s</VariableParam></ValueMapTransform>", false,
         "F(t=*sev(s))"},
        {"value map without a name", "<ValueMapTransform name=\"\"><VariableParam>s</VariableParam></ValueMapTransform>",
         false, ""},
        {"lua constants before variables", "<LuaTransform><VariableParam>v</VariableParam><ReferenceScript ref=\"s\"/><StringParam>x</StringParam></LuaTransform>",
         false, "F(t=*LUA(7,x,v))"},
        {"delimit", "<MultiValueExtractTransform delimiter=\";\"><VariableParam>v</VariableParam></MultiValueExtractTransform>",
         false, "F(t=*DELIMIT(;,v))"},
        {"nested parse as text", "<UnstructuredTransform><EventText><Text>a</Text></EventText></UnstructuredTransform>",
         false, "F(t=*UNSTRUCTURED(<UnstructuredTransform><EventText><Text>a</Text></EventText></UnstructuredTransform>))"},
        {"not a transform", "<StrConstant>x</StrConstant>", false, ""},
    };
    LuaScriptMap const scripts{{"s", 7}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const doc = xmlDocument(c.xml);
        Forced forced;
        zt::test::LogCapture log;
        bool const built = parseFunctor(doc->getDocumentElement(), "t", "vid", scripts, c.header, forced);
        EXPECT_EQ(built, *c.expected != '\0');
        if (built) {
            EXPECT_EQ(dump(forced), c.expected);
        }
    }
}

TEST(KestrovaneTransforms, UnknownTransformIsLoggedAndLuaErrorsThrow)
{
    zt::test::LogCapture log;
    Forced forced;
    auto const unknown = xmlDocument("<StrConstant>x</StrConstant>");
    EXPECT_FALSE(parseFunctor(unknown->getDocumentElement(), "t", "", {}, false, forced));
    EXPECT_TRUE(log.contains("LogParse", "Field 't' contains an unrecognized transform StrConstant"));
    auto const noScript = xmlDocument("<LuaTransform/>");
    EXPECT_THROW(parseFunctor(noScript->getDocumentElement(), "t", "", {}, false, forced), zt::LogicError);
    auto const unloaded = xmlDocument("<LuaTransform><ReferenceScript ref=\"gone\"/></LuaTransform>");
    try {
        parseFunctor(unloaded->getDocumentElement(), "t", "", {}, false, forced);
        ADD_FAILURE();
    } catch (zt::LogicError const& e) {
        EXPECT_EQ(e.message(), "gone not exists");
    }
}

std::string functors(UDSMessage const& message)
{
    std::string out;
    for (auto const& forced : message.functors)
        out += (out.empty() ? "" : " ") + dump(forced);
    return out;
}

TEST(KestrovaneTransforms, FieldFunctors)
{
    auto const doc = xmlDocument(R"(<HeaderProfile>
        <Field ref="two"><Value>a</Value><Tag ref="b"/></Field>
        <Field ref="src"><sourceName>s1</sourceName><sourceName>s2</sourceName><ValueMapTransform name="m"><VariableParam>x</VariableParam></ValueMapTransform></Field>
        <Field ref="vid"/>
        <Group><Field ref="nested"><Value>n</Value></Field></Group>
    </HeaderProfile>)");
    auto const* profile = doc->getDocumentElement();
    UDSMessage message;
    std::vector<std::string> mapped;
    auto mapper = [&](std::string const& ref, std::string const& name) {
        mapped.push_back(ref + ":" + name);
        return true;
    };
    for (auto* field : profile->getElementsByTagName("Field", zt::XmlNode::MAX_DEPTH))
        parseFunctors(profile, true, "vid", message, {}, field, mapper);
    EXPECT_EQ(functors(message), "F(two=C(a)) F(two=C(b)) F(s1=*m(x)) F(s2=*m(x)) F(vid=*STREND(8192,msg.vid))");
    EXPECT_EQ(mapped, (std::vector<std::string>{"src:s1", "src:s2"}));
}

TEST(KestrovaneTransforms, UnstructuredContent)
{
    auto const doc = xmlDocument(R"(<EventText>ignored<Text>user </Text><FieldValue ref="u"/>
        <Choices><Choice><Text>a</Text></Choice><Choice><FieldValue ref="v"/><Text>b</Text></Choice></Choices>
        <MessageID ref="vid"/><Payload reset="r"/></EventText>)");
    FunctionPtr messageId;
    std::string field;
    auto const message = parseUnstructuredDefinition(doc->getDocumentElement(), "h1", messageId, true, field);
    EXPECT_EQ(dump(*message), "L(user ) V(u) A[L(a)|V(v)L(b)] V(msg.vid) P(r)");
    EXPECT_NE(messageId, nullptr);
    EXPECT_EQ(field, "vid");
    EXPECT_TRUE(parseUnstructuredDefinition(nullptr, "h1", messageId, true, field)->content.empty());
}

struct UnstructuredError {
    char const* xml;
    char const* message;
};

TEST(KestrovaneTransforms, UnstructuredErrors)
{
    UnstructuredError const cases[] = {
        {"<EventText><MessageID/></EventText>", "The unstructured node 'MessageID' is not allowed under definition 'm1'"},
        {"<EventText><Payload/></EventText>", "The unstructured node 'Payload' is not allowed under definition 'm1'"},
        {"<EventText><Choices><Choice><X/></Choice></Choices></EventText>", "Unsupported element 'X' under choice"},
        {"<EventText><Other/></EventText>", "Unsupported element 'Other' under unstructured node"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        auto const doc = xmlDocument(c.xml);
        FunctionPtr messageId;
        std::string field;
        try {
            parseUnstructuredDefinition(doc->getDocumentElement(), "m1", messageId, false, field);
            ADD_FAILURE();
        } catch (zt::LogicError const& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(KestrovaneTransforms, StructuredNodeDelimiters)
{
    auto const doc = xmlDocument(R"(<NameValueTransform pairdelimiter=";" escapeValueDelim="\\"><Field ref="a"><sourceName>x</sourceName></Field></NameValueTransform>)");
    test::DefinitionFixture fixture;
    auto const definition = fixture.build("x");
    StructuredDelimiters delimiters;
    MessageDefinition::NodeIndexLists optional;
    MessageDefinition::NodeIndexLists required;
    definition->parseStructuredNode(doc->getDocumentElement(), delimiters, optional, required);
    EXPECT_EQ(delimiters.pairDelimiter, ";");
    EXPECT_EQ(delimiters.valueDelimiter, "=");
    EXPECT_EQ(delimiters.valueEscape, '\\');
    EXPECT_EQ(delimiters.encapsulator, "'");
    auto const functor = xmlDocument(R"(<NameValueTransform><Field ref="a"><Value>x</Value></Field></NameValueTransform>)");
    EXPECT_THROW(definition->parseStructuredNode(functor->getDocumentElement(), delimiters, optional, required),
                 zt::LogicError);
}

} // namespace
