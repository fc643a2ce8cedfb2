// CEF content: the lookup of vendors, device groups and extension keys, and the legacy CEF files
// read as one device that is also the content's CEF lookup.

#include "ZtLogParse/CefC2File.h"
#include "ZtLogParse/CefLookup.h"
#include "ZtLogParse/LumivaneDefinitions.h"

#include "ZtStream/File.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/XmlText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::xmlDocument;
namespace fs = std::filesystem;

TEST(CefLookup, VendorsAndGroups)
{
    auto const first = xmlDocument(R"(<DEVICEMESSAGES>
        <Vendor2Device vendor="Acme" product="FW" device="acmefw" group="Firewall"/>
        <Vendor2Device vendor="Other" device="nothing" group="Ignored"/>
        <Vendor2Device vendor="Box" product="IDS" device="boxids" deviceCustom="custom" group="IDS"/>
    </DEVICEMESSAGES>)");
    auto const second = xmlDocument(R"(<DEVICEMESSAGES>
        <Vendor2Device vendor="ACME" product="fw" device="acmefw2" group="Firewall"/>
        <Vendor2Device vendor="Box" product="IDS" device="boxids"/>
        <Vendor2Device vendor="Ac" product="meFW" device="acmefw2" group="Edge"/>
    </DEVICEMESSAGES>)");
    CefLookup lookup;
    zt::test::LogCapture log;
    lookup.loadLookup(nullptr, nullptr, {});
    lookup.loadLookup(first->getDocumentElement(), nullptr, {});
    EXPECT_TRUE(log.contains("LogParse", "CEF device mapping must specify values for the required vendor, product "
                                         "and device attributes as part of the Vendor2Device element"));
    EXPECT_EQ(lookup.findDeviceGroup("nothing"), nullptr);
    ASSERT_NE(lookup.findDeviceGroup("boxids"), nullptr);
    EXPECT_EQ(*lookup.findDeviceGroup("boxids"), "IDS");

    lookup.loadLookup(second->getDocumentElement(), nullptr, {});
    ASSERT_EQ(lookup.deviceMappings().size(), 2u);
    auto const acme = lookup.deviceMappings().find("acmefw");
    ASSERT_NE(acme, lookup.deviceMappings().end());
    EXPECT_EQ(acme->second.first, "acmefw2");
    EXPECT_TRUE(log.contains("LogParse", "CEF device mapping for ACME fw updated from acmefw to acmefw2"));
    EXPECT_TRUE(log.contains("LogParse", "CEF device mapping for Ac meFW updated from acmefw2 to acmefw2"));
    EXPECT_EQ(lookup.deviceMappings().find("BOXIDS")->second.second, "");
    // A later mapping without a group removes the device's group; another group replaces it.
    EXPECT_EQ(lookup.findDeviceGroup("boxids"), nullptr);
    EXPECT_TRUE(log.contains("LogParse", "CEF device group boxids IDS removed"));
    EXPECT_EQ(*lookup.findDeviceGroup("acmefw2"), "Edge");
    EXPECT_TRUE(log.contains("LogParse", "CEF device group acmefw2 updated from Firewall to Edge"));
}

struct ExtCase {
    char const* name;
    char const* device;
    char const* label;
    char const* variable; // empty: none
};

TEST(CefLookup, ExtensionKeys)
{
    auto const document = xmlDocument(R"(<DEVICEMESSAGES>
        <ExtensionKey cefName="cs1" metaName="fld"><device2meta device="fw" metaName="fwfld"/>
            <device2meta device="fw" label="Host" metaName="host"/><device2meta label="x" metaName="y"/></ExtensionKey>
        <ExtensionKey cefName="only"/>
        <ExtensionKey metaName="m"/>
        <ExtensionKey cefName="cs1" metaName="fld2"/>
        <ExtensionKey cefName="src" metaName="did"/>
    </DEVICEMESSAGES>)");
    LumivaneVariables variables;
    std::vector<std::string> names;
    CefLookup lookup;
    zt::test::LogCapture log;
    lookup.loadLookup(document->getDocumentElement(), &variables,
                      [&](std::string const& name) { names.push_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"fld", "fwfld", "host", "did"}));
    for (char const* text :
         {"CEF extension key only must specify metaName attribute or have device2meta elements",
          "CEF extension key missing required attribute cefName",
          "CEF extension key cs1 missing required attribute device or metaName in device2meta element",
          "CEF extension key cs1 updated from fld to fld2"})
        EXPECT_TRUE(log.contains("LogParse", text)) << text;

    ExtCase const cases[] = {
        {"cs1", "fw", "Host", "host"}, {"cs1", "fw", "User", "fwfld"}, {"cs1", "ids", "Host", "fld2"},
        {"CS1", "fw", "Host", ""},     {"cs1", "", "", "fld2"},         {"none", "fw", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.device + "/" + c.label);
        CefExtMapVariable const* const found = lookup.findExtVar(c.name, c.device, c.label);
        EXPECT_EQ(found ? found->name : std::string(), c.variable);
    }
    // A name the table knows gives its index; an unknown one index 0 and the name as written.
    EXPECT_EQ(lookup.findExtVar("src", "", "")->variableIndex, variables.find(std::string("did"))->index);
    EXPECT_NE(lookup.findExtVar("src", "", "")->variableIndex, 0u);
    EXPECT_EQ(lookup.findExtVar("cs1", "fw", "Host")->variableIndex, 0u);
}

// A "cef" device directory below a content root.
class CefTree {
public:
    CefTree() { fs::create_directories(dir()); }
    fs::path root() const { return _temp.path() / "content"; }
    fs::path dir() const { return root() / "lumivane" / "etc" / "devices" / "cef"; }
    void write(char const* name, std::string const& text) const { zt::test::writeFile((dir() / name).string(), text); }

    std::unique_ptr<CefC2File> read(std::set<std::string> const& listed = {}, bool disableListed = true)
    {
        auto file = std::make_unique<CefC2File>(&_variables, dir() / "cef.xml", nullptr, root());
        file->init(std::make_shared<LumivaneLookup>(), listed, disableListed);
        return file;
    }

private:
    zt::test::TempDir _temp;
    LumivaneVariables _variables;
};

std::string const MAIN = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<DEVICEMESSAGES>"
                         "<Vendor2Device vendor=\"Acme\" product=\"FW\" device=\"acmefw\"/>"
                         "<HEADER id1=\"h1\" id2=\"h1\" messageid=\"VENDORMAP(vendor,product)\" "
                         "content=\"CEF:0|&lt;vendor&gt;|&lt;product&gt;|&lt;!payload&gt;\"/>"
                         "<HEADER id1=\"h2\" id2=\"h2\" messageid=\"STRCAT(vendor)\" content=\"CEF:1|&lt;vendor&gt;|\"/>"
                         "<HEADER id1=\"h3\" id2=\"h3\" messageid=\"VENDORMAP(vendor,product)\" content=\"d\xE9j\xE0 &lt;vendor&gt;\"/>"
                         "<MESSAGE id1=\"acmefw\" id2=\"acmefw\" content=\"d\xE9j\xE0 &lt;user&gt;\"/>"
                         "</DEVICEMESSAGES>";

TEST(CefC2File, ReadsItsThreeFilesIntoOneDeviceAndLookup)
{
    CefTree tree;
    tree.write("cef.xml", MAIN);
    tree.write("cef-custom.xml", "<DEVICEMESSAGES><Vendor2Device vendor=\"ACME\" product=\"fw\" device=\"custom\"/>"
                                 "<MESSAGE id1=\"custom\" id2=\"custom\" content=\"x &lt;y&gt;\"/></DEVICEMESSAGES>");
    tree.write("cef-tokens.xml", "<other><HEADER id1=\"t1\" id2=\"t1\" messageid=\"VENDORMAP(a,b)\" content=\"T|&lt;a&gt;|&lt;b&gt;\"/></other>");
    zt::test::LogCapture log;
    auto const file = tree.read();
    EXPECT_EQ(file->status(), ParseFile::LOADED);
    EXPECT_EQ(file->type(), "cef");
    EXPECT_EQ(file->category(), "cef");
    EXPECT_EQ(file->friendly(), "cef");

    // Headers are read as UTF-8 (h3's Latin-1 bytes fail), messages in the file's declared encoding.
    std::vector<std::string> headers;
    for (auto const* header : file->headers())
        headers.push_back(header->id());
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, (std::vector<std::string>{"h1", "h2", "t1"}));
    EXPECT_EQ(file->failedHeaders().size(), 1u);
    EXPECT_EQ(file->messages().size(), 2u);
    EXPECT_TRUE(file->failedMessages().empty());

    EXPECT_TRUE(log.contains("LogParse", "CEF header h2 MessageID function not properly defined."));
    EXPECT_TRUE(log.contains("LogParse", "Missing root element DEVICEMESSAGES for cef file"));
    for (auto const* header : file->headers()) {
        auto const* vendorMap = dynamic_cast<VendorMapFunction const*>(header->messageIDFunction());
        if (header->id() == "h2")
            EXPECT_EQ(vendorMap, nullptr);
        else
            EXPECT_EQ(vendorMap ? vendorMap->map() : nullptr, &file->deviceMappings());
    }
    // The custom file is read last: its mapping wins.
    EXPECT_EQ(file->deviceMappings().find("acmefw")->second.first, "custom");
}

// Each of the three files has its typed-parsing step; later files add to what earlier ones built.
TEST(CefC2File, TypedContentOfEachFileAddsToTheDevice)
{
    CefTree tree;
    std::string main = MAIN;
    main.insert(main.rfind("</DEVICEMESSAGES>"),
                "<SCANNED name=\"user\" parserType=\"emailscan\"/>"
                "<Selector name=\"s\"><Target regex=\"a\" meta=\"msg\"/></Selector>");
    tree.write("cef.xml", main);
    tree.write("cef-tokens.xml", "<DEVICEMESSAGES><Selector name=\"t\"><Target regex=\"t\" meta=\"msg\"/></Selector>"
                                 "<Selector name=\"s\"><Target regex=\"b\" meta=\"did\"/></Selector></DEVICEMESSAGES>");
    tree.write("cef-custom.xml", "<DEVICEMESSAGES><SCANNED name=\"user\" parserType=\"urlscan\"/></DEVICEMESSAGES>");
    auto const file = tree.read();
    ASSERT_EQ(file->status(), ParseFile::LOADED);
    auto const& selectors = *file->getMetaSelectors();
    ASSERT_EQ(selectors.size(), 2u);
    auto const s = selectors.findSelector("s");
    auto const t = selectors.findSelector("t");
    EXPECT_EQ(s->id(), 1u);
    EXPECT_EQ(t->id(), 2u);
    ASSERT_EQ(s->formats().size(), 2u);
    EXPECT_EQ(s->formats()[0].m_captureIndex, 1u);
    EXPECT_EQ(s->formats()[1].m_captureIndex, 2u);
    auto const* user = file->getVarTypes()->find("user");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->formats().size(), 2u);
    std::ostringstream described;
    described << *user->formats()[0].m_format << "; " << *user->formats()[1].m_format;
    EXPECT_EQ(described.str(), "variable parser 'EMAILSCAN'; variable parser 'URLSCAN'");
    EXPECT_FALSE(file->isKnownVariable("user")) << "the known names end with the device";
}

TEST(CefC2File, DisabledUnreadableOrFailing)
{
    {
        CefTree tree;
        tree.write("cef.xml", MAIN);
        auto const file = tree.read({"cef"}, true);
        EXPECT_EQ(file->status(), ParseFile::AVAILABLE);
        EXPECT_TRUE(file->headers().empty());
        EXPECT_TRUE(file->deviceMappings().empty());
        EXPECT_EQ(tree.read({"other"}, false)->status(), ParseFile::AVAILABLE);
        EXPECT_EQ(tree.read({"cef"}, false)->status(), ParseFile::LOADED);
    }
    {
        CefTree tree;
        EXPECT_EQ(tree.read()->status(), ParseFile::NOT_LOADED);
    }
    {
        CefTree tree;
        tree.write("cef.xml", "<DEVICEMESSAGES><HEADER");
        zt::test::LogCapture log;
        EXPECT_EQ(tree.read()->status(), ParseFile::NOT_LOADED);
        EXPECT_TRUE(log.contains("LogParse", "Loading content cef failed, it may be partially loaded. "));
    }
}

std::unique_ptr<LumivaneDefinitions> loadContent(fs::path const& root, std::string const& disabled)
{
    auto lookup = std::make_shared<LumivaneLookup>();
    auto container = std::make_unique<LumivaneDefinitions>(lookup);
    container->load(zt::File(root.string()), lookup, disabled);
    return container;
}

TEST(CefC2File, BecomesTheContainersCefDefinition)
{
    CefTree tree;
    tree.write("cef.xml", MAIN);
    auto const loaded = loadContent(tree.root(), "");
    ASSERT_EQ(loaded->loaded().size(), 1u);
    EXPECT_EQ(loaded->loaded()[0]->type(), "cef");
    EXPECT_EQ(loaded->getCefDefinition(), dynamic_cast<CefLookup const*>(loaded->loaded()[0]));

    auto const disabled = loadContent(tree.root(), "cef");
    EXPECT_TRUE(disabled->loaded().empty());
    ASSERT_EQ(disabled->available().size(), 1u);
    EXPECT_FALSE(disabled->available()[0]->discoverable());
    EXPECT_NE(disabled->getCefDefinition(), nullptr);
    EXPECT_TRUE(disabled->getCefDefinition()->deviceMappings().empty());

    // Without headers the content is dropped; without cef.xml the directory is skipped.
    tree.write("cef.xml", "<DEVICEMESSAGES><MESSAGE id1=\"m\" id2=\"m\" content=\"x\"/></DEVICEMESSAGES>");
    EXPECT_EQ(loadContent(tree.root(), "")->getCefDefinition(), nullptr);
    fs::remove(tree.dir() / "cef.xml");
    auto const none = loadContent(tree.root(), "");
    EXPECT_TRUE(none->available().empty());
    EXPECT_EQ(none->getCefDefinition(), nullptr);
}

} // namespace
