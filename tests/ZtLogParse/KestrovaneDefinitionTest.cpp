// Newer-format definitions: a profile element into content, fields, functors and message-id
// function; nested name-value and unstructured content; replacement and extension.

#include "ZtLogParse/AssignmentFunctions.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/ScanPattern.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/ContentException.h"

#include "support/ContentDump.h"
#include "support/DefinitionFixture.h"
#include "support/LogCapture.h"
#include "support/XmlText.h"

#include <gtest/gtest.h>

#include <list>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::describe;
using zt::lumivane::test::dump;
using zt::lumivane::test::xmlDocument;

std::string join(MessageDefinition::NodeIndexLists const& list)
{
    std::string out;
    for (auto const value : list)
        out += (out.empty() ? "" : " ") + std::to_string(value);
    return out;
}

class OtherHierarchy : public ParseFile {
public:
    using ParseFile::ParseFile;
    bool isInHierarchy(ParseFile const*) const override { return false; }
};

// One content file's tables and the definitions built from profile texts.
class Profiles {
public:
    Profiles()
    {
        for (char const* key : {"user", "host", "a", "b", "x", "kv", "vid", "messageid", "s1", "s2"})
            add(key);
    }

    void add(std::string const& key)
    {
        VariableType record;
        VariableMapBase::init(record, key, key, "", "None", "Text", "", "");
        variables.addVariable(record);
    }

    std::unique_ptr<KestrovaneDefinition> build(std::string const& xml, std::string const& id = "m1",
                                                MessageDefinition const* base = nullptr,
                                                std::string const& overrideId = "",
                                                std::string const& extensionId = "", ParseFile const* in = nullptr,
                                                std::string const& vendorId = "v1")
    {
        _documents.push_back(xmlDocument(xml));
        auto const* element = _documents.back()->getDocumentElement();
        return std::make_unique<KestrovaneDefinition>(
            in ? in : &file, &variables, id, vendorId, overrideId, extensionId,
            MessageDefinition::parseParseType(element->getNodeName()), element, nullptr, valueMaps, regexes,
            functorMaps, luaScripts, base, nullptr);
    }

    // The error text of a profile that does not build; empty when it builds.
    std::string failure(std::string const& xml)
    {
        try {
            build(xml);
        } catch (zt::Exception const& e) {
            return e.message();
        }
        return std::string();
    }

    KestrovaneVariables variables;
    ParseFile file{"dev", "", "", &variables, false, "/content/logparsers/dev.xml"};
    ValueMaps valueMaps;
    Regexes regexes;
    FunctorMaps functorMaps;
    LuaScriptMap luaScripts;

private:
    std::list<std::unique_ptr<zt::XmlDocument>> _documents;
};

struct ContentCase {
    char const* what;
    char const* xml;
    char const* content;
    char const* optional;
    char const* required;
};

TEST(KestrovaneDefinition, ContentAndFieldLists)
{
    ContentCase const cases[] = {
        {"text between elements is ignored; choices of one and two elements",
         "<UnstructuredProfile><EventText>junk<Text>a </Text><FieldValue ref=\"user\"/><Choices><Choice><Text>t</Text>"
         "</Choice><Choice><FieldValue ref=\"x\"/><Text>u</Text></Choice></Choices></EventText>"
         "<Field ref=\"user\"/></UnstructuredProfile>",
         "L(a ) V(user) A[L(t)|V(x)L(u)]", "", ""},
        {"the first EventText lies inside a field: no pattern",
         "<JsonProfile><Field ref=\"x\"><UnstructuredTransform><EventText><Text>in</Text></EventText>"
         "</UnstructuredTransform></Field><EventText><Text>own</Text></EventText></JsonProfile>",
         "V(x)", "", ""},
        {"name-value required field", "<NameValueProfile><Field ref=\"user\"/></NameValueProfile>", "L(user) V(user)",
         "", ""},
        {"name-value optional field", "<NameValueProfile><Field ref=\"user\" required=\"false\"/></NameValueProfile>",
         "L(user) V(user)", "0", ""},
        {"name-value field below another element is optional",
         "<NameValueProfile><Field ref=\"user\"/><Group><Field ref=\"host\"/></Group></NameValueProfile>",
         "L(user) V(user) L(host) V(host)", "2", ""},
        {"name-value source names: one of them required",
         "<NameValueProfile><Field ref=\"user\"><sourceName>a</sourceName><sourceName>b</sourceName></Field>"
         "</NameValueProfile>",
         "L(a) V(a) L(b) V(b)", "", "0 2 -1"},
        {"name-value optional source names",
         "<NameValueProfile><Field ref=\"user\" required=\"FALSE\"/><Field ref=\"host\" required=\"false\">"
         "<sourceName>s1</sourceName><sourceName>s2</sourceName></Field></NameValueProfile>",
         "L(user) V(user) L(s1) V(s1) L(s2) V(s2)", "2 4", ""},
        {"json: one variable per source name",
         "<JsonProfile><Field ref=\"user\" required=\"false\"><sourceName>s1</sourceName><sourceName>s2</sourceName>"
         "</Field><Field ref=\"host\"/></JsonProfile>",
         "V(s1) V(s2) V(host)", "0 1", ""},
        {"unstructured fields add nothing",
         "<UnstructuredProfile><EventText><Text>t</Text></EventText><Field ref=\"host\"/></UnstructuredProfile>", "L(t)",
         "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Profiles profiles;
        auto const definition = profiles.build(c.xml);
        EXPECT_EQ(dump(definition->content()), c.content);
        EXPECT_EQ(join(definition->OptionalContents()), c.optional);
        EXPECT_EQ(join(definition->RequiredContents()), c.required);
        EXPECT_EQ(definition->getContentVersion(), 2);
    }
}

TEST(KestrovaneDefinition, NameValueSettingsOfTheProfile)
{
    Profiles profiles;
    auto const plain = profiles.build("<NameValueProfile/>");
    EXPECT_EQ(plain->getNameValueDelim(), "=");
    EXPECT_EQ(plain->getNameValuePairDelim(), ", ");
    EXPECT_EQ(plain->getBeginEncap(), '\'');
    EXPECT_EQ(plain->getEndEncap(), '\'');
    EXPECT_FALSE(plain->allowMissingField());
    EXPECT_FALSE(profiles.build("<NameValueProfile missField=\"TRUE\"/>")->allowMissingField());
    EXPECT_FALSE(profiles.build("<JsonProfile missField=\"true\"/>")->allowMissingField());

    // One sharing the content of an identical element still has the settings the patterns read.
    char const* const xml = "<NameValueProfile pairdelimiter=\";\" encapsulator=\"[]\" missField=\"true\">"
                            "<Field ref=\"user\" required=\"false\"/></NameValueProfile>";
    auto const first = profiles.build(xml, "m1");
    auto const shared = profiles.build(xml, "m2", first.get());
    EXPECT_EQ(shared->contentSmart(), first->contentSmart());
    EXPECT_EQ(shared->getNameValuePairDelim(), ";");
    EXPECT_EQ(shared->getBeginEncap(), '[');
    EXPECT_EQ(shared->getEndEncap(), ']');
    EXPECT_TRUE(shared->allowMissingField());
    EXPECT_EQ(join(shared->OptionalContents()), "0");
    EXPECT_EQ(shared->field("user"), first->field("user"));
}

TEST(KestrovaneDefinition, FieldVariants)
{
    Profiles profiles;
    zt::test::LogCapture log;
    auto const own = profiles.build(
        "<JsonProfile><Field ref=\"user\" flags=\"Transient\"><NullToken>-</NullToken><NullToken>n/a</NullToken>"
        "</Field><Field ref=\"host\" fallback=\"x\"/><Field ref=\"a\" fallback=\"nosuch\"/></JsonProfile>");
    auto const plain = profiles.build("<JsonProfile><Field ref=\"user\"/></JsonProfile>", "m2");

    VariableType const* const shared = profiles.variables.find(std::string("user"));
    VariableType const* const user = own->field("user");
    ASSERT_NE(user, nullptr);
    EXPECT_NE(user, shared);
    EXPECT_NE(user->index, shared->index);
    EXPECT_EQ(profiles.variables.find(static_cast<std::size_t>(user->index)), user);
    EXPECT_EQ(user->flags, MetaVariable::Transient);
    EXPECT_TRUE(user->isNullToken("-"));
    EXPECT_TRUE(user->isNullToken("n/a"));
    EXPECT_EQ(shared->flags, MetaVariable::None);
    EXPECT_FALSE(shared->isNullToken("-"));
    EXPECT_EQ(plain->field("user"), shared);

    EXPECT_EQ(own->field("host")->fallbackIndex, profiles.variables.find(std::string("x"))->index);
    EXPECT_EQ(own->field("a")->fallbackIndex, 0u);
    EXPECT_TRUE(own->field("a")->fallback.empty());
    EXPECT_TRUE(log.contains("LogParse", "Content field definition 'a' defined a fallback 'nosuch' that does not "
                                         "exist. Ignoring fallback."));
}

struct FailureCase {
    char const* xml;
    char const* message;
};

TEST(KestrovaneDefinition, RefusedProfiles)
{
    FailureCase const cases[] = {
        {"<JsonProfile><Field ref=\"user\"/><Group><Field ref=\"user\"/></Group></JsonProfile>",
         "The message definition field user cannot be defined twice"},
        {"<JsonProfile><Field ref=\"gone\" flags=\"File\"/></JsonProfile>",
         "A Field definition gone was not found for message (m1)"},
        {"<UnstructuredProfile><EventText><MessageID/></EventText></UnstructuredProfile>",
         "The unstructured node 'MessageID' is not allowed under definition 'm1'"},
        {"<UnstructuredProfile><EventText><Payload/></EventText></UnstructuredProfile>",
         "The unstructured node 'Payload' is not allowed under definition 'm1'"},
        {"<HeaderProfile priority=\"0\"/>", "Header m1 has priority 0; a priority lies between 1 and 10"},
        {"<HeaderProfile priority=\"11\"/>", "Header m1 has priority 11; a priority lies between 1 and 10"},
        {"<HeaderProfile><EventText><FieldValue ref=\"messageid\"/></EventText><ComplexMessageID><StrConstant>c"
         "</StrConstant></ComplexMessageID></HeaderProfile>",
         "Header defines both MessageID and ComplexMessageID."},
        {"<HeaderProfile><ComplexMessageID/></HeaderProfile>", "ComplexMessageID defines an invalid transform."},
        {"<HeaderProfile><ComplexMessageID><StrEndTransform><VariableParam>vid</VariableParam></StrEndTransform>"
         "</ComplexMessageID></HeaderProfile>",
         "ComplexMessageID StrEndTransform defines an invalid transform."},
        {"<HeaderProfile><ComplexMessageID><VendorMap><VariableParam>vid</VariableParam></VendorMap>"
         "</ComplexMessageID></HeaderProfile>",
         "ComplexMessageID VendorMap defines an invalid transform."},
        {"<UnstructuredProfile><EventText><FieldValue ref=\"kv\"/></EventText><Field ref=\"kv\"><NameValueTransform>"
         "<Field ref=\"a\"><Value>1</Value></Field></NameValueTransform></Field></UnstructuredProfile>",
         "Functors embedded in NameValueTransform not allowed"},
        {"<UnstructuredProfile><Field ref=\"x\"><UnstructuredTransform/></Field></UnstructuredProfile>",
         "UNSTRUCTURED function can only be used in structured definitions"},
        {"<JsonProfile><Field ref=\"x\"><NameValueTransform/></Field></JsonProfile>",
         "STRUCTURED function can only be used in unstructured definitions"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        Profiles profiles;
        EXPECT_EQ(profiles.failure(c.xml), c.message);
    }
    Profiles profiles;
    EXPECT_THROW(profiles.build("<HeaderProfile priority=\"high\"/>"), zt::ArgumentError);
}

// Content positions are 16-bit: content that outgrows them is refused, not recorded at a wrapped
// position.
TEST(KestrovaneDefinition, ContentBeyondSixteenBitPositionsIsRefused)
{
    std::string xml = "<NameValueProfile>";
    for (int i = 0; i < 16400; ++i)
        xml += "<Field ref=\"f" + std::to_string(i) + "\" required=\"false\"/>";
    xml += "</NameValueProfile>";
    Profiles profiles;
    EXPECT_EQ(profiles.failure(xml), "Content exceeds 32767 elements");
}

struct HeaderCase {
    char const* what;
    char const* xml;
    char const* function; // described, empty: none
    bool hardcoded;
};

TEST(KestrovaneDefinition, HeaderMessageIdAndPriority)
{
    HeaderCase const cases[] = {
        {"none", "<HeaderProfile><EventText><Text>h</Text></EventText></HeaderProfile>", "", false},
        {"MessageID element",
         "<HeaderProfile><EventText><Text>h </Text><MessageID ref=\"vid\"/></EventText></HeaderProfile>",
         "null(v:msg.vid)", false},
        {"messageid variable", "<HeaderProfile><EventText><FieldValue ref=\"messageid\"/></EventText></HeaderProfile>",
         "null(v:messageid)", false},
        {"string concatenation",
         "<HeaderProfile><EventText><FieldValue ref=\"v\"/></EventText><ComplexMessageID><StrCatTransform>"
         "<StringParam>A</StringParam><VariableParam>v</VariableParam><NumberParam>3</NumberParam></StrCatTransform>"
         "</ComplexMessageID></HeaderProfile>",
         "STRCAT(v:v)", false},
        {"constants only", "<HeaderProfile><ComplexMessageID><StrCatTransform><StringParam></StringParam><StringParam>A"
                           "</StringParam></StrCatTransform></ComplexMessageID></HeaderProfile>",
         "STRCAT()", true},
        {"string end", "<HeaderProfile><EventText><FieldValue ref=\"v\"/></EventText><ComplexMessageID><StrEndTransform><VariableParam>v</VariableParam><NumChars>4"
                       "</NumChars></StrEndTransform></ComplexMessageID></HeaderProfile>",
         "STREND(v:v)", false},
        {"constant", "<HeaderProfile><ComplexMessageID><StrConstant>C1</StrConstant></ComplexMessageID></HeaderProfile>",
         "= messageid()", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Profiles profiles;
        auto const definition = profiles.build(c.xml);
        EXPECT_TRUE(definition->isHeaderMessage());
        auto const* function = definition->messageIDFunction();
        EXPECT_EQ(function ? describe(*function) : std::string(), c.function);
        EXPECT_EQ(definition->hasHardcodedMessageID(), c.hardcoded);
    }
    Profiles profiles;
    EXPECT_EQ(profiles.build("<HeaderProfile priority=\"10\"/>")->getPriority(), 1000);
    EXPECT_EQ(profiles.build("<HeaderProfile priority=\"1\"/>")->getPriority(), 100);
    EXPECT_EQ(profiles.build("<HeaderProfile/>")->getPriority(), 0);
    EXPECT_FALSE(profiles.build("<JsonProfile priority=\"5\"/>")->isHeaderMessage());
}

UnstructuredTransform const& nestedFunction(MessageDefinition const& definition, std::string const& name)
{
    for (auto const& forced : definition.content().functors)
        if (forced.name == name && forced.function)
            if (auto const* nested = dynamic_cast<UnstructuredTransform const*>(forced.function.get()))
                return *nested;
    throw std::runtime_error("no nested parse for " + name);
}

// A nested name-value parse inside unstructured content leaves the definition what it is and keeps
// each nested pattern's positions to itself.
TEST(KestrovaneDefinition, NestedNameValueContent)
{
    Profiles profiles;
    auto const definition = profiles.build(
        "<UnstructuredProfile><EventText><FieldValue ref=\"kv\"/><Text> </Text><FieldValue ref=\"x\"/></EventText>"
        "<Field ref=\"kv\"><NameValueTransform pairdelimiter=\";\" encapsulator=\"[]\"><Field ref=\"a\">"
        "<sourceName>s1</sourceName></Field><Field ref=\"b\" required=\"false\"/></NameValueTransform></Field>"
        "<Field ref=\"x\"><NameValueTransform><Field ref=\"host\"/></NameValueTransform></Field>"
        "</UnstructuredProfile>");
    EXPECT_EQ(definition->getParseType(), MessageDefinition::UNSTRUCTURED);
    EXPECT_EQ(definition->getNameValuePairDelim(), "");
    EXPECT_TRUE(definition->OptionalContents().empty());
    EXPECT_TRUE(definition->RequiredContents().empty());

    auto const& kv = nestedFunction(*definition, "kv");
    EXPECT_EQ(dump(*kv.content()), "L(s1) V(s1) L(b) V(b)");
    EXPECT_EQ(kv.pattern()->pairSep(), ";");
    EXPECT_EQ(kv.pattern()->beginEncap(), '[');
    EXPECT_EQ(kv.pattern()->endEncap(), ']');
    EXPECT_EQ(kv.pattern()->parseType(), MessageDefinition::NAMEVALUE);
    EXPECT_EQ(kv.pattern()->optionalNodes().size(), 1u);

    auto const& x = nestedFunction(*definition, "x");
    EXPECT_EQ(dump(*x.content()), "L(host) V(host)");
    EXPECT_EQ(x.pattern()->pairSep(), ", ");
    EXPECT_TRUE(x.pattern()->optionalNodes().empty());

    // The source name maps onto the field's variable.
    EXPECT_EQ(definition->find("s1"), profiles.variables.find(std::string("a")));
}

// The functors of a nested unstructured parse name the nested content's variables.
TEST(KestrovaneDefinition, NestedUnstructuredContent)
{
    Profiles profiles;
    auto const definition = profiles.build(
        "<JsonProfile><Field ref=\"x\"><UnstructuredTransform><EventText><Text>user=</Text><FieldValue ref=\"user\"/>"
        "</EventText><Field ref=\"host\"><StrCatTransform><VariableParam>user</VariableParam><StringParam>'@'"
        "</StringParam></StrCatTransform></Field></UnstructuredTransform></Field></JsonProfile>");
    auto const& x = nestedFunction(*definition, "x");
    EXPECT_EQ(describe(x), "UNSTRUCTURED x(v:x)");
    EXPECT_EQ(dump(*x.content()), "L(user=) V(user)");
    ASSERT_EQ(x.content()->functors.size(), 1u);
    ASSERT_NE(x.content()->functors[0].function, nullptr);
    // Bound to the nested pattern's node of user.
    EXPECT_EQ(describe(*x.content()->functors[0].function), "STRCAT host(#1)");
    // Every field below the profile is one of its fields, also one inside a nested parse.
    EXPECT_EQ(dump(definition->content()), "V(x) V(host)");
}

TEST(KestrovaneDefinition, ReplacementChecks)
{
    Profiles profiles;
    ParseFile other("dev2", "", "", &profiles.variables, false, "/content/logparsers/dev2.xml");
    OtherHierarchy stranger("dev3", "", "", &profiles.variables, false, "/content/logparsers/dev3.xml");
    auto const base = profiles.build("<JsonProfile><Field ref=\"a\"/></JsonProfile>", "base");

    struct Row {
        char const* what;
        ParseFile const* file;
        char const* xml;
        char const* vendorId;
        char const* message;
        bool logic; // a definition error rather than a file error
    } const rows[] = {
        {"same file, vendor differs too", &profiles.file, "<XmlProfile/>", "v9",
         "Message definition replacements 'r1' and 'base' are defined in the same file", false},
        {"other hierarchy", &stranger, "<JsonProfile/>", "v1",
         "Message definition replacements 'r1' and 'base' are not defined in the same file hierarchy", false},
        {"vendor ids differ", &other, "<XmlProfile/>", "v9",
         "The message definition r1 replaces message base but the vendor IDs do not match", true},
        {"parse types differ", &other, "<XmlProfile/>", "v1",
         "The message definition r1 replaces message base but the parse types do not match", true},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        auto const replacement = profiles.build(row.xml, "r1", nullptr, "base", "", row.file, row.vendorId);
        try {
            replacement->setBaseMessage(base.get());
            ADD_FAILURE() << "accepted";
        } catch (zt::Exception const& e) {
            EXPECT_EQ(e.message(), row.message);
            EXPECT_EQ(dynamic_cast<zt::LogicError const*>(&e) != nullptr, row.logic);
            EXPECT_EQ(e.code(), row.logic ? 0 : 1);
        }
    }

    auto const override = profiles.build("<JsonProfile><Field ref=\"b\"/></JsonProfile>", "r2", nullptr, "base", "",
                                         &other);
    override->setBaseMessage(base.get());
    EXPECT_EQ(dump(override->content()), "V(b)");
    EXPECT_EQ(override->fields().size(), 1u);

    auto const unstructuredBase = profiles.build("<UnstructuredProfile/>", "ub");
    auto const unstructured = profiles.build("<UnstructuredProfile/>", "r3", nullptr, "", "ub", &other);
    EXPECT_THROW(unstructured->setBaseMessage(unstructuredBase.get()), zt::LogicError);
}

TEST(KestrovaneDefinition, ExtensionTakesTheBaseFieldsAndContentInFront)
{
    Profiles profiles;
    ParseFile other("dev2", "", "", &profiles.variables, false, "/content/logparsers/dev2.xml");
    auto const base =
        profiles.build("<JsonProfile><Field ref=\"a\"/><Field ref=\"b\"/></JsonProfile>", "base");
    auto const extension = profiles.build(
        "<JsonProfile><Field ref=\"a\" flags=\"File\"/><Field ref=\"host\"/></JsonProfile>", "e1", nullptr, "",
        "base", &other);
    VariableType const* const own = extension->field("a");
    zt::test::LogCapture log;
    extension->setBaseMessage(base.get());
    EXPECT_EQ(log.find("Message extension 'e1' cannot define field a again. Ignoring extension.").size(), 1u);
    EXPECT_EQ(extension->field("a"), own);
    EXPECT_EQ(extension->field("b"), base->field("b"));
    EXPECT_EQ(extension->fields().size(), 3u);
    EXPECT_EQ(dump(extension->content()), "V(a) V(b) V(a) V(host)");
    EXPECT_EQ(dump(base->content()), "V(a) V(b)");
}

} // namespace
