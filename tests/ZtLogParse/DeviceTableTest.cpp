// The operator's device and time-zone table: entry values, time-zone texts, the table file and
// the per-event lookups.

#include "ZtLogParse/DeviceMapValue.h"
#include "ZtLogParse/Selectors.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sys/stat.h>

namespace zt::lumivane {
namespace {

using Devices = std::vector<std::string>;

/// A fresh copy of one catalogue per test: overrides change it.
TimezoneInterfacePtr tableCatalogue()
{
    static TimezoneInterface const shared;
    return std::make_shared<TimezoneInterface>(shared);
}

std::unique_ptr<XmlDocument> parseTable(std::string const& text)
{
    auto doc = XmlDocument::create();
    doc->load(text);
    return doc;
}

std::shared_ptr<Selectors> loadTable(std::string const& body)
{
    auto selectors = std::make_shared<Selectors>(tableCatalogue());
    selectors->loadDeviceTableXml(*parseTable("<?xml version=\"1.0\"?><IpAddressMap>" + body + "</IpAddressMap>"));
    return selectors;
}

std::string written(Selectors const& selectors)
{
    std::string text;
    selectors.updateIpMap()->xml(text, -1, true);
    return text;
}

XmlElement& entry(XmlDocument& doc, std::string const& attributes)
{
    doc.load("<DeviceEntry " + attributes + "/>");
    return *doc.getDocumentElement();
}

TEST(DeviceMapValueTest, AppendTrimsAndDropsDuplicates)
{
    DeviceMapValue value;
    value.append("", "a, b ,,a");
    EXPECT_EQ(value.getDeviceList(""), (Devices{"a", "b"}));
    value.append("A", " , \t,");
    EXPECT_EQ(value.size(), 1u) << "a text of only blanks and commas creates no collector";
    EXPECT_TRUE(value.getLastUpdate().is_not_a_date_time());
}

TEST(DeviceMapValueTest, CollectorListsFallBackToTheDefault)
{
    DeviceMapValue value;
    value.set("", {"x", "y", "x"});
    value.set("A", {"a"});
    EXPECT_EQ(value.getDeviceList(""), (Devices{"x", "y"}));
    EXPECT_EQ(value.getDeviceList("A"), (Devices{"a"}));
    EXPECT_EQ(value.getDeviceList("B"), (Devices{"x", "y"}));
    value.remove("");
    EXPECT_TRUE(value.getDeviceList("B").empty());

    DeviceMapValue untouched;
    untouched.set("C", {});
    EXPECT_TRUE(untouched.empty());
    EXPECT_TRUE(untouched.getLastUpdate().is_not_a_date_time()) << "removing nothing keeps the time";
}

TEST(DeviceMapValueTest, SoftAttribute)
{
    struct Case {
        char const* attributes;
        bool soft;
    };
    Case const cases[] = {{"soft=\"yes\"", true}, {"soft=\"TRUE\"", true}, {"soft=\"1\"", true},
                          {"soft=\"0\"", false},  {"soft=\"\"", false},    {"", false}};
    for (Case const& c : cases) {
        XmlDocument doc;
        DeviceMapValue value;
        value.load(entry(doc, std::string("device=\"d\" ") + c.attributes));
        EXPECT_EQ(value.isSoftMap(), c.soft) << c.attributes;
    }
}

TEST(DeviceMapValueTest, BadLastUpdatedIsLoggedAndIgnored)
{
    for (char const* bad : {"soon", "12x", "", "99999999999999999999", "-99999999999"}) {
        zt::test::LogCapture log;
        XmlDocument doc;
        DeviceMapValue value;
        value.load(entry(doc, std::string("device=\"d\" lastUpdated=\"") + bad + "\""));
        EXPECT_TRUE(value.getLastUpdate().is_not_a_date_time()) << bad;
        EXPECT_TRUE(log.contains("LogParse", std::string("Invalid 'lastUpdated' value in Device-IP mapping file: ") + bad));
    }
}

TEST(DeviceMapValueTest, WrittenAsOneAttributeOrSubEntries)
{
    struct Case {
        char const* what;
        std::vector<std::pair<std::string, Devices>> lists;
        char const* xml;
    };
    Case const cases[] = {
        {"default only", {{"", {"a", "b"}}}, "<E device=\"a,b\" lastUpdated=\"0\" soft=\"false\"/>"},
        {"one collector", {{"A", {"a"}}},
         "<E lastUpdated=\"0\" soft=\"false\"><DeviceSubEntry lcid=\"A\" device=\"a\"/></E>"},
        {"both", {{"", {"d"}}, {"A", {"a"}}},
         "<E lastUpdated=\"0\" soft=\"false\"><DeviceSubEntry device=\"d\"/><DeviceSubEntry lcid=\"A\" "
         "device=\"a\"/></E>"},
        {"none", {}, "<E lastUpdated=\"0\" soft=\"false\"/>"},
    };
    for (Case const& c : cases) {
        DeviceMapValue value;
        for (auto const& [id, devices] : c.lists) {
            value.append(id, toDelimitedString(devices));
        }
        XmlDocument doc;
        doc.load(std::string("<E/>"));
        value.write(*doc.getDocumentElement(), "device");
        std::string text;
        doc.getDocumentElement()->xml(text, -1, true);
        EXPECT_EQ(text, c.xml) << c.what;
    }
}

TEST(TimezoneOffsetTest, OffsetsAndZoneNames)
{
    struct Case {
        char const* text;
        std::optional<int32_t> offset; // set: a fixed offset
        bool zone;                     // else a named zone
    };
    Case const cases[] = {
        {"+0530", 19800, false}, {"530", 19800, false},   {"-0530", -19800, false}, {"5", 18000, false},
        {"-5", -18000, false},   {"Europe/Paris", {}, true},
    };
    for (Case const& c : cases) {
        TZOffsetInfo const info = calculateOffset(c.text, true);
        ASSERT_TRUE(info.valid) << c.text;
        if (c.offset) {
            ASSERT_TRUE(info.value.offset()) << c.text;
            EXPECT_EQ(*info.value.offset(), *c.offset) << c.text;
        } else {
            ASSERT_TRUE(info.value.timezone()) << c.text;
            EXPECT_EQ(info.value.timezone()->name(), c.text);
        }
    }
}

TEST(TimezoneOffsetTest, InvalidTextsRaiseOrWarn)
{
    // Out of range, five digits, a leading blank, unknown zones, and zone names that would reach
    // files outside the zone directory.
    for (char const* bad : {"2400", "24", "0060", "12345", " +0100", "Nowhere/Town", "/etc/passwd",
                            "../../../etc/passwd", "Europe/../../etc/passwd", ""}) {
        zt::test::expectError([&] { calculateOffset(bad, true); }, std::string("Invalid timezone value '") + bad + "'",
                          "Parse", 122);
        zt::test::LogCapture log;
        EXPECT_FALSE(calculateOffset(bad, false).valid) << bad;
        EXPECT_TRUE(log.contains("LogParse", std::string("Invalid timezone value '") + bad + "'"));
    }
}

std::string const TABLE = "<DeviceEntries>"
                          "<DeviceEntry ipv4=\"10.0.0.2\" device=\"ciscoasa, junos\" lastUpdated=\"1700000000\" "
                          "soft=\"false\"/>"
                          "<DeviceEntry ipv6=\"2001:db8::1\" lastUpdated=\"1700000001\" soft=\"true\">"
                          "<DeviceSubEntry lcid=\"lc1\" device=\"winevent\"/><DeviceSubEntry device=\"unix\"/>"
                          "</DeviceEntry>"
                          "<DeviceEntry host=\"web01\" device=\"apache\" lastUpdated=\"1700000002\" soft=\"false\"/>"
                          "<DeviceEntry ipv4=\"300.1.1.1\" device=\"bad\"/>"
                          "<DeviceEntry device=\"nokey\"/>"
                          "<DeviceEntry ipv4=\"10.0.0.9\" host=\"both\" device=\"x\" lastUpdated=\"1\"/>"
                          "</DeviceEntries>"
                          "<TimeZoneEntries>"
                          "<TimeZoneEntry ipv4=\"10.0.0.2\" timezone=\"+0530\" monthDaySwap=\"dmy\"/>"
                          "<TimeZoneEntry host=\"web01\" timezone=\"Europe/Paris\" monthDaySwap=\"none\"/>"
                          "<TimeZoneEntry host=\"nozone\"/>"
                          "</TimeZoneEntries>"
                          "<TimezoneAbbrs>"
                          "<TimezoneAbbr abbr=\"IST\" gmtoffset=\"+0530\"/>"
                          "<TimezoneAbbr abbr=\"CST\" tzname=\"Europe/Paris\"/>"
                          "</TimezoneAbbrs>";

TEST(SelectorsTest, LoadSkipsBadAddressesWithAWarning)
{
    zt::test::LogCapture log;
    auto const selectors = loadTable(TABLE);
    EXPECT_EQ(selectors->deviceMaps().ipv4.size(), 2u) << "an entry with ipv4 and host is stored by address";
    EXPECT_EQ(selectors->deviceMaps().ipv6.size(), 1u);
    EXPECT_EQ(selectors->deviceMaps().host.size(), 1u);
    EXPECT_TRUE(log.contains("LogParse",
                             "Invalid DeviceEntry element in devicetbl.xml, invalid ipv4 attribute value: 300.1.1.1"));
    EXPECT_TRUE(log.contains("LogParse", "Skipped invalid entry on devicetbl.xml: <DeviceEntry device=\"nokey\"/>"));
    EXPECT_EQ(selectors->timezoneMaps().host.size(), 1u) << "an entry without a time zone is skipped";
    // The override naming a zone that does not use the abbreviation stays, marked invalid.
    auto const& overrides = selectors->getTzAbbrOverrides();
    ASSERT_EQ(overrides.size(), 2u);
    EXPECT_TRUE(overrides.at("IST").valid);
    EXPECT_FALSE(overrides.at("CST").valid);
    EXPECT_EQ(selectors->getTzInterface()->abbrOffset("IST"), 19800);
}

TEST(SelectorsTest, LoadWriteReloadIsEqual)
{
    auto const first = loadTable(TABLE);
    std::string const text = written(*first);
    auto reloaded = std::make_shared<Selectors>(tableCatalogue());
    reloaded->loadDeviceTableXml(*parseTable(text));
    EXPECT_EQ(written(*reloaded), text);
    EXPECT_NE(text.find("<DeviceEntry ipv4=\"10.0.0.2\" device=\"ciscoasa,junos\" lastUpdated=\"1700000000\" "
                        "soft=\"false\"/>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TimezoneAbbr abbr=\"CST\" tzname=\"Europe/Paris\"/>"), std::string::npos) << text;
}

TEST(SelectorsTest, EmptyTableAndClearedDevices)
{
    Selectors empty(tableCatalogue());
    EXPECT_EQ(written(empty), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><IpAddressMap><TimezoneAbbrs/></IpAddressMap>");

    auto const selectors = loadTable(TABLE);
    selectors->removeDeviceMappings();
    std::string const text = written(*selectors);
    EXPECT_NE(text.find("<DeviceEntry ipv4=\"10.0.0.2\" lastUpdated=\"1700000000\" soft=\"false\"/>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("device="), std::string::npos) << text;
    selectors->removeTimezoneMappings();
    EXPECT_EQ(written(*selectors).find("TimeZoneEntries"), std::string::npos);
}

TEST(SelectorsTest, MissingRootAndInvalidZoneEndTheLoad)
{
    Selectors selectors(tableCatalogue());
    zt::test::expectError([&] { selectors.loadDeviceTableXml(*parseTable("<Other/>")); },
                      "Missing 'IpAddressMap' element in devicetbl.xml", "", 1);
    zt::test::expectError(
        [&] { loadTable("<TimeZoneEntries><TimeZoneEntry host=\"h\" timezone=\"../../etc/passwd\"/></TimeZoneEntries>"); },
        "Invalid timezone value '../../etc/passwd'", "Parse", 122);
}

TEST(SelectorsTest, LookupsByExactKey)
{
    auto const selectors = loadTable(TABLE);
    struct Case {
        char const* what;
        EventSource source;
        Devices devices;
        DeviceMappingType type;
        std::optional<int32_t> offset;
    };
    Case const cases[] = {
        {"ipv4 with offset", {"IPv4", "10.0.0.2", ""}, {"ciscoasa", "junos"}, MAPPING_HARD, 19800},
        {"no range match", {"IPv4", "10.0.0.3", ""}, {}, MAPPING_NONE, {}},
        {"collector's own list", {"IPv6", "2001:db8::1", "lc1"}, {"winevent"}, MAPPING_SOFT, {}},
        {"default list for another collector", {"IPv6", "2001:db8::1", "lc2"}, {"unix"}, MAPPING_SOFT, {}},
        {"host", {"Text", "web01", ""}, {"apache"}, MAPPING_HARD, {}},
        {"invalid source", {"IPv4", "", ""}, {}, MAPPING_NONE, {}},
    };
    for (Case const& c : cases) {
        TZVariant tz;
        DeviceMapping const mapping = selectors->findDeviceTypeAndTz(c.source, tz);
        EXPECT_EQ(mapping.devices(), c.devices) << c.what;
        EXPECT_EQ(mapping.type(), c.type) << c.what;
        EXPECT_EQ(tz.interface(), selectors->getTzInterface()) << c.what;
        if (c.offset) {
            ASSERT_TRUE(tz.offset()) << c.what;
            EXPECT_EQ(*tz.offset(), *c.offset);
            EXPECT_EQ(tz.getFlagString(), "dmy");
        }
    }
    EXPECT_EQ(selectors->findDeviceTz({"Text", "web01", ""}).timezone()->name(), "Europe/Paris");

    // A source with a list only under another collector has no mapping.
    Selectors only(tableCatalogue());
    only.updateDeviceEntries({{selectorKeyFromText("10.1.1.1"), {{"A", {"x"}}}}}, false);
    TZVariant tz;
    EXPECT_TRUE(only.findDeviceTypeAndTz({"IPv4", "10.1.1.1", "B"}, tz).empty());
}

TEST(SelectorsTest, DeviceAndTimezoneUpdates)
{
    Selectors selectors(tableCatalogue());
    SelectorKey const key = selectorKeyFromText("192.168.1.1");
    selectors.updateDeviceEntries({{key, {{"", {"a", "a", "b"}}}}}, true);
    TZVariant tz;
    DeviceMapping mapping = selectors.findDeviceTypeAndTz({"IPv4", "192.168.1.1", ""}, tz);
    EXPECT_EQ(mapping.devices(), (Devices{"a", "b"}));
    EXPECT_TRUE(mapping.isSoftMapped());
    selectors.updateDeviceEntries({{key, {{"", {}}}}}, false);
    EXPECT_EQ(selectors.deviceMaps().ipv4.size(), 1u) << "an emptied entry stays";
    EXPECT_TRUE(selectors.findDeviceTypeAndTz({"IPv4", "192.168.1.1", ""}, tz).empty());

    // A swap text alone creates ("0", offset 0) or changes only the flag.
    SelectorKey const host = selectorKeyFromText("web02");
    selectors.updateTimeZoneEntries({{host, {"", "dmy"}}});
    TimezoneEntry const& created = selectors.timezoneMaps().host.begin()->second;
    EXPECT_EQ(created.first, "0");
    EXPECT_EQ(*created.second.offset(), 0);
    EXPECT_EQ(created.second.getFlagString(), "dmy");
    selectors.updateTimeZoneEntries({{host, {"-0800", ""}}});
    EXPECT_EQ(selectors.timezoneMaps().host.begin()->second.first, "-0800");
    EXPECT_EQ(selectors.timezoneMaps().host.begin()->second.second.getFlagString(), "dmy") << "flag kept";
    selectors.updateTimeZoneEntries({{host, {"", "mdy"}}});
    EXPECT_EQ(selectors.timezoneMaps().host.begin()->second.first, "-0800");
    EXPECT_EQ(selectors.timezoneMaps().host.begin()->second.second.getFlagString(), "mdy");
    zt::test::expectError([&] { selectors.updateTimeZoneEntries({{host, {"/etc/localtime", ""}}}); },
                      "Invalid timezone value '/etc/localtime'", "Parse", 122);
    selectors.updateTimeZoneEntries({{host, {"", ""}}});
    EXPECT_TRUE(selectors.timezoneMaps().empty());
}

TEST(SelectorsTest, AddressMapFilters)
{
    auto const selectors = loadTable(TABLE);
    struct Case {
        char const* what;
        SelectorFilters filters;
        std::vector<char const*> present;
        std::vector<char const*> absent;
    };
    auto const at = [](int64_t seconds) {
        return boost::posix_time::from_time_t(0) + boost::posix_time::seconds(seconds);
    };
    // Addresses are written in the system's IPv6 text form (upper-case hex).
    Case const cases[] = {
        {"no filter", {}, {"10.0.0.2", "2001:DB8::1", "web01"}, {}},
        {"since later than every update", {at(1800000000), {}}, {}, {"10.0.0.2", "2001:DB8::1", "web01"}},
        {"since between", {at(1700000000), {}}, {"2001:DB8::1", "web01"}, {"10.0.0.2"}},
        {"only an IPv6 source", {{}, {"2001:db8::1"}}, {"2001:DB8::1"}, {"10.0.0.2", "web01"}},
    };
    for (Case const& c : cases) {
        XmlDocument doc;
        doc.load(std::string("<Out/>"));
        selectors->getAddressMapSchema(*doc.getDocumentElement(), true, c.filters);
        std::string text;
        doc.getDocumentElement()->xml(text, -1, true);
        for (char const* key : c.present) {
            EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << c.what << ": " << key << " in " << text;
        }
        for (char const* key : c.absent) {
            EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << c.what << ": " << key;
        }
    }
}

TEST(DeviceTableFileTest, WriteReplacesThroughATemporaryFileAndReportsErrors)
{
    zt::test::TempDir dir;
    std::string const content = dir.path().string();
    EXPECT_TRUE(loadDeviceTableFile(content)->deviceMaps().empty()) << "no file: empty tables";

    auto const selectors = loadTable(TABLE);
    writeDeviceTable(content, *selectors);
    auto const again = loadDeviceTableFile(content);
    EXPECT_EQ(written(*again), written(*selectors));
    EXPECT_FALSE(std::filesystem::exists(deviceTableFilePath(content) + ".tmp"));

    // A folder that cannot be written: the error is reported and the old table stays whole.
    if (::geteuid() == 0) {
        // root writes anyway; a directory in the file's place makes the rename fail instead.
        std::string const blocked = dir.file("blocked");
        std::filesystem::create_directories(deviceTableFilePath(blocked));
        std::filesystem::create_directories(deviceTableFilePath(blocked) + "/x");
        EXPECT_THROW(writeDeviceTable(blocked, *selectors), IoError);
        EXPECT_FALSE(std::filesystem::exists(deviceTableFilePath(blocked) + ".tmp"));
    } else {
        std::filesystem::permissions(dir.file("lumivane/etc"), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_exec);
        EXPECT_THROW(writeDeviceTable(content, Selectors(tableCatalogue())), IoError);
        std::filesystem::permissions(dir.file("lumivane/etc"), std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(written(*loadDeviceTableFile(content)), written(*selectors));
}

} // namespace
} // namespace zt::lumivane
