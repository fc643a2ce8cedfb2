// One legacy device read from its files: document level, header and message elements, tag-value
// delimiters, and what survives a failing file or element.

#include "ZtLogParse/LumivaneFile.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

using namespace zt::lumivane;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A device directory "dev" with files written from texts; every body is wrapped in a document.
class Device {
public:
    explicit Device(Files const& files, std::string const& rootAttributes = "name=\"dev\"")
    {
        fs::create_directories(dir());
        for (auto const& [name, body] : files)
            zt::test::writeFile((dir() / name).string(),
                                "<?xml version=\"1.0\"?>\n<DEVICEMESSAGES " + rootAttributes +
                                    "><VERSION features=\"2.1\"/>" + body + "</DEVICEMESSAGES>");
    }
    fs::path dir() const { return _temp.path() / "dev"; }

    std::unique_ptr<LumivaneFile> read(std::set<std::string> const& listed = {}, bool disableListed = true,
                                       LookupPtr lookup = std::make_shared<LumivaneLookup>())
    {
        auto file = std::make_unique<LumivaneFile>("", "", "", &_variables, dir(), false);
        file->init(lookup, listed, disableListed);
        return file;
    }

private:
    zt::test::TempDir _temp;
    LumivaneVariables _variables;
};

std::string ids(MessageDefinitionList const& list)
{
    std::string out;
    for (auto const* d : list)
        out += (out.empty() ? "" : " ") + d->id();
    return out;
}

LumivaneDefinition const& only(MessageDefinitionList const& list)
{
    EXPECT_EQ(list.size(), 1u);
    return *static_cast<LumivaneDefinition const*>(list.at(0));
}

struct TagValCase {
    char const* attributes;
    char const* pair;
    char const* encapsulator;
    char const* value;
    char escapePair;
    char escapeValue;
    bool warns;
};

TEST(LumivaneFile, TagValueDelimiters)
{
    TagValCase const cases[] = {
        {"delimiter=\"; ~\"", ";", "~", "=", 0, 0, false},
        {"delimiter=\"|\"", "|", "'", "=", 0, 0, false},
        {"delimiter=\";~\"", ";", "'", "=", 0, 0, true},  // two characters
        {"delimiter=\";x~\"", ";", "~", "=", 0, 0, true}, // middle character not blank
        {"pairdelimiter=\"|\" delimiter=\"; ~\"", "|", "'", "=", 0, 0, false}, // delimiter ignored
        {"encapsulator=\"\" valuedelimiter=\":\"", ",", "", ":", 0, 0, false},  // taken as written
        {"escapePairDelim=\"\\\\\" escapeValueDelim=\"^^\"", ",", "'", "=", '\\', '^', false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        Device device(Files{{"v20_devmsg.xml", std::string("<TAGVALMAP ") + c.attributes + "/><MESSAGE id1=\"m\" id2=\"g\" content=\"x\"/>"}});
        zt::test::LogCapture log;
        auto const file = device.read();
        EXPECT_EQ(file->pairDelimiter(), c.pair);
        EXPECT_EQ(file->encapsulator(), c.encapsulator);
        EXPECT_EQ(file->valueDelimiter(), c.value);
        EXPECT_EQ(file->escapePairDelim(), c.escapePair);
        EXPECT_EQ(file->escapeValueDelim(), c.escapeValue);
        EXPECT_EQ(log.contains("LogParse", "contained a TAGVALMAP that is poorly formatted"), c.warns);
    }
}

TEST(LumivaneFile, SecondTagValueMapReplacesTheFirstWhole)
{
    Device device(Files{{"v20_devmsg.xml", "<TAGVALMAP encapsulator=\"~\" pairdelimiter=\";\"/><TAGVALMAP valuedelimiter=\":\"/>"
                                      "<MESSAGE id1=\"m\" id2=\"g\" content=\"x\"/>"}});
    auto const file = device.read();
    EXPECT_EQ(file->pairDelimiter(), ",");
    EXPECT_EQ(file->encapsulator(), "'");
    EXPECT_EQ(file->valueDelimiter(), ":");
}

struct AttributeCase {
    char const* what;
    char const* attributes; // of one MESSAGE with id1 "m" and id2 "g"
    char const* content;    // the stored content text
    MessageDefinition::ParseType parseType;
    MessageDefinition::Discoverable discoverable;
    std::uint32_t category;
};

TEST(LumivaneFile, MessageAttributes)
{
    AttributeCase const cases[] = {
        {"content trimmed, inner blanks kept", "content=\"  a  b  \"", "a  b", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::DISCOVERABLE, 0},
        {"functions go in front", "functions=\" &lt;@x:y&gt; \" content=\"a\"", "<@x:y>a",
         MessageDefinition::UNSTRUCTURED, MessageDefinition::DISCOVERABLE, 0},
        {"blank functions change nothing", "functions=\"   \" content=\"a\"", "a", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::DISCOVERABLE, 0},
        {"tagval wins over json", "tagval=\"yes\" json=\"true\" content=\"a=&lt;x&gt;\"", "a=<x>",
         MessageDefinition::NAMEVALUE, MessageDefinition::DISCOVERABLE, 0},
        {"json", "json=\"1\" content=\"a\"", "a", MessageDefinition::JSON, MessageDefinition::DISCOVERABLE, 0},
        {"discoverable is compared exactly", "discoverable=\"False\" content=\"a\"", "a",
         MessageDefinition::UNSTRUCTURED, MessageDefinition::DISCOVERABLE, 0},
        {"discoverable false", "discoverable=\"false\" content=\"a\"", "a", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::NOT_DISCOVERABLE, 0},
        {"discoverable map", "discoverable=\"map\" content=\"a\"", "a", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::CONTENT_MAPPED, 0},
        {"category read up to a non-digit", "eventcategory=\" 1701000000x\" content=\"a\"", "a",
         MessageDefinition::UNSTRUCTURED, MessageDefinition::DISCOVERABLE, 1701000000},
        {"category that is no number", "eventcategory=\"abc\" content=\"a\"", "a", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::DISCOVERABLE, 0},
        // A stream read would wrap the sign or saturate: such a category is no category.
        {"negative category", "eventcategory=\"-5\" content=\"a\"", "a", MessageDefinition::UNSTRUCTURED,
         MessageDefinition::DISCOVERABLE, 0},
        {"category past 32 bits", "eventcategory=\"99999999999\" content=\"a\"", "a",
         MessageDefinition::UNSTRUCTURED, MessageDefinition::DISCOVERABLE, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(Files{{"v20_devmsg.xml", std::string("<MESSAGE id1=\"m\" id2=\"g\" ") + c.attributes + "/>"}});
        auto const file = device.read();
        ASSERT_EQ(file->status(), ParseFile::LOADED);
        ASSERT_TRUE(file->failedMessages().empty()) << file->failedMessages()[0].text;
        auto const& message = only(file->messages());
        EXPECT_EQ(message.getContentString(), c.content);
        EXPECT_EQ(message.getParseType(), c.parseType);
        EXPECT_EQ(message.discoverable(), c.discoverable);
        EXPECT_EQ(message.eventCatIdNum(), c.category);
        EXPECT_EQ(message.eventCatName(), "Unknown");
    }
}

TEST(LumivaneFile, PrioritizeOnlyWhenGiven)
{
    Device device(Files{{"v20_devmsg.xml", "<HEADER id1=\"h1\" id2=\"h\" content=\"a\"/>"
                                      "<DiscoveryPattern id1=\"h2\" id2=\"h\" prioritize=\"no\" content=\"b\"/>"
                                      "<MESSAGE id1=\"m\" id2=\"g\" content=\"c\"/>"}});
    auto const file = device.read();
    ASSERT_EQ(file->headers().size(), 2u);
    EXPECT_FALSE(file->headers()[0]->prioritize().has_value());
    EXPECT_EQ(file->headers()[1]->prioritize(), std::optional<bool>(false));
    EXPECT_TRUE(file->headers()[1]->isHeaderMessage()); // the newer name of a header
}

// Definitions of one file share compiled content only when everything the content compiles from is
// the same; the message id is part of it.
TEST(LumivaneFile, SharedContentNeedsTheSameDefinition)
{
    Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"a\" id2=\"g\" content=\"x &lt;v&gt;\"/>"
                                      "<MESSAGE id1=\"b\" id2=\"g\" content=\"x &lt;v&gt;\"/>"
                                      "<MESSAGE id1=\"c\" id2=\"g\" messageid=\"STRCAT('c')\" content=\"x &lt;v&gt;\"/>"},
                   {"v20_devmsg-custom.xml", "<MESSAGE id1=\"d\" id2=\"g\" content=\"x &lt;v&gt;\"/>"}});
    auto const file = device.read();
    ASSERT_EQ(ids(file->messages()), "d a b c");
    auto content = [&](std::size_t i) { return file->messages()[i]->contentSmart().get(); };
    EXPECT_EQ(content(1), content(2));
    EXPECT_NE(content(1), content(3));
    EXPECT_NE(content(0), content(1)); // another file parses again
    EXPECT_NE(file->messages()[3]->messageIDFunction(), file->messages()[1]->messageIDFunction());
}

TEST(LumivaneFile, FailingElementIsRecordedAndLaterOnesLoad)
{
    Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"ok1\" id2=\"g\" content=\"a\"/>"
                                      "<MESSAGE id1=\"bad\" id2=\"g\" content=\"a &lt;b\"/>"
                                      "<MESSAGE id1=\"ok2\" id2=\"g\" content=\"c\"/>"}});
    auto const file = device.read();
    EXPECT_EQ(ids(file->messages()), "ok1 ok2");
    ASSERT_EQ(file->failedMessages().size(), 1u);
    std::string const& text = file->failedMessages()[0].text;
    for (char const* part : {"Expected", "content_tag", "] = a <b", "id1_tag", "] = bad", "id2_tag", "] = g"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

struct StopCase {
    char const* element;
    char const* attribute; // the one the XML error names
};

// A missing required attribute stops the file: the headers already read stay, the messages of that
// file do not.
TEST(LumivaneFile, MissingRequiredAttributeStopsTheFile)
{
    StopCase const cases[] = {
        {"<MESSAGE id1=\"x\" content=\"b\"/>", "id2"},
        {"<MESSAGE id2=\"g\"/>", "content"}, // content is read first
        {"<MESSAGE content=\"b\" id2=\"g\"/>", "id1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.element);
        Device device(Files{{"v20_devmsg.xml", std::string("<HEADER id1=\"h\" id2=\"h\" content=\"a\"/>"
                                                      "<MESSAGE id1=\"first\" id2=\"g\" content=\"a\"/>") +
                                              c.element}});
        zt::test::LogCapture log;
        auto const file = device.read();
        EXPECT_EQ(file->status(), ParseFile::NOT_LOADED);
        EXPECT_EQ(ids(file->headers()), "h");
        EXPECT_TRUE(file->messages().empty());
        EXPECT_TRUE(log.contains("LogParse", std::string("does not have required attribute ") + c.attribute));
        EXPECT_TRUE(log.contains("LogParse", "it may be partially loaded."));
    }
}

TEST(LumivaneFile, OverlayWithAnotherNameIsRefused)
{
    Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"main\" id2=\"g\" content=\"a\"/>"}});
    zt::test::writeFile((device.dir() / "v20_devmsg-custom.xml").string(),
                        "<DEVICEMESSAGES name=\"other\"><VERSION/><MESSAGE id1=\"c\" id2=\"g\" content=\"b\"/>"
                        "</DEVICEMESSAGES>");
    zt::test::LogCapture log;
    auto const file = device.read();
    EXPECT_EQ(file->status(), ParseFile::LOADED);
    EXPECT_EQ(ids(file->messages()), "main");
    EXPECT_TRUE(log.contains("LogParse", "Device name other does not match already defined name dev"));
}

TEST(LumivaneFile, MainThatFailsAndCustomThatReads)
{
    Device device(Files{{"v20_devmsg-custom.xml", "<MESSAGE id1=\"c\" id2=\"g\" content=\"b\"/>"}});
    zt::test::writeFile((device.dir() / "v20_devmsg.xml").string(), "<DEVICEMESSAGES name=\"dev\"><VERSION/>");
    auto const file = device.read();
    EXPECT_EQ(file->status(), ParseFile::LOADED);
    EXPECT_EQ(ids(file->messages()), "c");
    EXPECT_FALSE(static_cast<LumivaneDefinition const*>(file->messages()[0])->isCustom()); // it made the base
}

TEST(LumivaneFile, DocumentLevel)
{
    Device nested(Files{}, "");
    zt::test::writeFile((nested.dir() / "v20_devmsg.xml").string(),
                        "<outer><DEVICEMESSAGES name=\"dev\" group=\"G\"><VERSION/><MESSAGE id1=\"a\" id2=\"g\" "
                        "content=\"x\"/></DEVICEMESSAGES><DEVICEMESSAGES name=\"second\"/></outer>");
    auto const file = nested.read();
    EXPECT_EQ(file->status(), ParseFile::LOADED);
    EXPECT_EQ(file->type(), "dev");
    EXPECT_EQ(file->getVarTypes()->deviceName(), "dev"); // the typed variables take the name read
    EXPECT_EQ(file->friendly(), "dev"); // no display name: the type
    EXPECT_EQ(file->category(), "G");

    Device unnamed(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"a\" id2=\"g\" content=\"x\"/>"}}, "");
    zt::test::LogCapture log;
    EXPECT_EQ(unnamed.read()->status(), ParseFile::NOT_LOADED);
    EXPECT_TRUE(log.contains("LogParse", "No name defined for device definition: v20_devmsg.xml"));
}

struct StatusCase {
    char const* what;
    char const* rootAttributes;
    std::set<std::string> listed;
    bool disableListed;
    ParseFile::Status status;
};

TEST(LumivaneFile, StatusAndDiscoverable)
{
    StatusCase const cases[] = {
        {"enabled", "name=\"dev\"", {}, true, ParseFile::LOADED},
        {"listed as disabled", "name=\"dev\"", {"dev"}, true, ParseFile::AVAILABLE},
        {"not among the only enabled", "name=\"dev\"", {"other"}, false, ParseFile::AVAILABLE},
        {"among the only enabled", "name=\"dev\"", {"dev"}, false, ParseFile::LOADED},
        {"not discoverable", "name=\"dev\" discoverable=\"no\"", {}, true, ParseFile::AVAILABLE},
        {"empty discoverable is false", "name=\"dev\" discoverable=\"\"", {}, true, ParseFile::AVAILABLE},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"a\" id2=\"g\" content=\"x\"/>"}}, c.rootAttributes);
        auto const file = device.read(c.listed, c.disableListed);
        EXPECT_EQ(file->status(), c.status);
        EXPECT_EQ(file->discoverable(), c.status == ParseFile::LOADED);
    }
}

TEST(LumivaneFile, OtherLookupStopsTheFile)
{
    Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"a\" id2=\"g\" content=\"x\"/>"}});
    zt::test::LogCapture log;
    auto const file = device.read({}, true, std::make_shared<Lookup>());
    EXPECT_EQ(file->status(), ParseFile::NOT_LOADED);
    EXPECT_TRUE(log.contains("LogParse", "The LumivaneLookup is only available for Lumivane content"));
}

TEST(LumivaneFile, RefusedVersionContributesNothing)
{
    Device device(Files{{"v20_devmsg.xml", "<MESSAGE id1=\"a\" id2=\"g\" content=\"x\"/>"}});
    zt::test::writeFile((device.dir() / "v20_devmsg-custom.xml").string(),
                        "<DEVICEMESSAGES name=\"dev\"><VERSION features=\"3.0\"/><MESSAGE id1=\"c\" id2=\"g\" "
                        "content=\"b\"/></DEVICEMESSAGES>");
    auto const file = device.read();
    EXPECT_EQ(ids(file->messages()), "a");
}

// The variables a device's content names are known while the device is read, for the typed
// variables that refer to them, and forgotten once it is done.
TEST(LumivaneFile, ContentVariablesAreKnownWhileTheDeviceIsRead)
{
    zt::test::TempDir temp;
    LumivaneVariables variables;
    LumivaneFile file("dev", "", "", &variables, temp.path(), false);
    auto document = zt::XmlDocument::create();
    document->load(std::string("<DEVICEMESSAGES name=\"dev\"><VERSION features=\"2.1\"/><MESSAGE id1=\"a\" id2=\"g\" content=\"&lt;u&gt; {x|&lt;v&gt; y}\"/>"
                   "<MESSAGE id1=\"b\" id2=\"g\" content=\"&lt;u&gt; {x|&lt;v&gt; y}\"/></DEVICEMESSAGES>"));
    ASSERT_EQ(file.fromXml(*document, std::make_shared<LumivaneLookup>(), "f.xml"), ParseFile::LOADED);
    ASSERT_EQ(file.messages().size(), 2u);
    EXPECT_TRUE(file.isKnownVariable("u"));
    EXPECT_TRUE(file.isKnownVariable("v"));
    EXPECT_FALSE(file.isKnownVariable("x"));
    file.finishedTypeLoading();
    EXPECT_FALSE(file.isKnownVariable("u"));
}

} // namespace
