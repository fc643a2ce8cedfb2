// Features versions, service-version ranges and the collection of elements by kind.

#include "ZtLogParse/ContentVersion.h"

#include "support/LogCapture.h"
#include "support/XmlText.h"

#include <gtest/gtest.h>

namespace {

using namespace zt::lumivane;
using zt::lumivane::test::xmlDocument;

struct FeaturesCase {
    char const* version; // VERSION element as written
    bool accepted;
    char const* warning; // empty: no warning
};

TEST(ContentVersion, FeaturesVersion)
{
    FeaturesCase const cases[] = {
        {"<VERSION features=\"2.0\"/>", true, ""},
        {"<VERSION features=\"2.1\"/>", true, ""},
        {"<VERSION/>", true, ""}, // missing features counts as 2.0
        {"<VERSION features=\"2.2\"/>", true,
         "Parse content for device f.xml has unknown features version 2.2, current supported features version is 2.1, "
         "features may be ignored"},
        {"<VERSION features=\"3.0\"/>", false,
         "Ignoring device f.xml with unsupported features version 3.0, current supported features version is 2.1"},
        {"<VERSION features=\"1.9\"/>", false,
         "Ignoring device f.xml with deprecated features version 1.9, current supported features version is 2.1"},
        {"<VERSION features=\"2\"/>", false, "Ignoring device f.xml with invalid features version '2', must be 'MAJOR.MINOR'"},
        {"<VERSION features=\"2.0.1\"/>", false, "with invalid features version '2.0.1'"},
        {"<VERSION features=\"4294967296.0\"/>", false, "with invalid features version '4294967296.0'"}, // past 32 bits
        {"<X><Y><VERSION features=\"2.0\"/></Y></X>", true, ""}, // nested anywhere below the root
        {"<VERSION features=\"2.0\" serviceMinimum=\"12.5\"/>", false,
         "Ignoring device f.xml with minimum supported service version 12.5"},
        {"", false, "Parse content for device f.xml did not include a VERSION element"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version);
        auto const doc = xmlDocument(std::string("<DEVICEMESSAGES>") + c.version + "</DEVICEMESSAGES>");
        zt::test::LogCapture log;
        EXPECT_EQ(checkVersion("f.xml", doc->getDocumentElement()), c.accepted);
        if (*c.warning)
            EXPECT_TRUE(log.contains("LogParse", c.warning));
        else
            EXPECT_FALSE(log.contains("LogParse", "f.xml"));
    }
}

TEST(ContentVersion, FirstVersionElementIsUsed)
{
    auto const doc = xmlDocument("<DEVICEMESSAGES><A><VERSION features=\"3.0\"/></A><VERSION/></DEVICEMESSAGES>");
    EXPECT_FALSE(checkVersion("f.xml", doc->getDocumentElement()));
}

struct VersionRangeCase {
    char const* minimum;
    char const* maximum;
    bool accepted;
};

TEST(ContentVersion, ServiceRangeIsInclusiveAroundTheServiceVersion)
{
    VersionRangeCase const cases[] = {
        {"12.4", "", true},  {"12.5", "", false}, {"13.0", "", false}, {"", "12.4", true},  {"", "13.0", true},
        {"", "12.3", false}, {"", "11.9", false}, {"12.4", "12.4", true}, {" 12.4", "", false}, // blank: invalid
        {"12.-1", "", false}, {"", "", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.minimum) + " .. " + c.maximum);
        EXPECT_EQ(checkServiceVersion("n", c.minimum, c.maximum, VERSION_CONTENT), c.accepted);
    }
    EXPECT_FALSE(checkServiceVersion("n", "", "", 7)); // unknown kind
}

TEST(ContentVersion, ElementsGroupedByNameThenWrappers)
{
    auto const doc = xmlDocument(R"(<DEVICEMESSAGES>
        <HEADER id1="a"/><DiscoveryPattern id1="b"/><HEADER id1="c"/>
        <ServiceVersion serviceMinimum="12.0"><DiscoveryPattern id1="d"/><HEADER id1="never"/></ServiceVersion>
        <ServiceVersion serviceMinimum="13.0"><DiscoveryPattern id1="too-new"/></ServiceVersion>
        <Deeper><HEADER id1="too-deep"/></Deeper>
    </DEVICEMESSAGES>)");
    zt::test::LogCapture log;
    std::string ids;
    for (auto* node : getContentElements("HEADER", doc->getDocumentElement(), "f.xml"))
        ids += node->getAttributeValue("id1", "", true) + " ";
    EXPECT_EQ(ids, "a c b d ");
    EXPECT_TRUE(log.contains("LogParse", "Ignoring content for f.xml with minimum supported service version 13.0"));
}

TEST(ContentVersion, SelectorOnlyUnderItsNewerName)
{
    auto const doc = xmlDocument(R"(<DEVICEMESSAGES><Selector n="1"/>
        <ServiceVersion><Selector n="2"/></ServiceVersion></DEVICEMESSAGES>)");
    EXPECT_EQ(getContentElements("Selector", doc->getDocumentElement(), "f").size(), 2u);
    EXPECT_TRUE(getContentElements("HEADER", nullptr, "f").empty());
}

} // namespace
