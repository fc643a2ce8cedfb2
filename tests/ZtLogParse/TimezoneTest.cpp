#include "ZtLogParse/TZVariant.h"
#include "ZtLogParse/Timezone.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using zt::lumivane::MonthDaySwapFlag;
using zt::lumivane::Timezone;
using zt::lumivane::TimezoneInterface;
using zt::lumivane::TZVariant;

// One catalogue for the whole file: building it walks every installed zone.
TimezoneInterface const& zoneCatalogue()
{
    static TimezoneInterface const tz;
    return tz;
}

TEST(TimezoneTest, HhmmTextToSeconds)
{
    struct Case {
        char const* text;
        std::optional<int32_t> seconds;
    };
    Case const cases[] = {
        {"0530", 19800},   {"+0530", 19800}, {"530", 19800}, {"-0530", -19800},
        {"-0800", -28800}, {"-0130", -5400}, {"5", 18000},   {"05", 18000},
        {"-5", -18000},    {"123", 4980},    {"0", 0},
        {"2400", {}},  // hours above 23
        {"24", {}},    {"0060", {}},   // minutes above 59
        {"12345", {}}, // five digits
        {"05:30", {}}, {"+", {}}, {"", {}}, {" +0100", {}}, {"+0100 ", {}}, {"Europe/Paris", {}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(TimezoneInterface::hhmm2seconds(c.text), c.seconds) << '"' << c.text << '"';
    }
}

TEST(TimezoneTest, SecondsToHhmmReadsBack)
{
    struct Case {
        int32_t seconds;
        char const* text;
    };
    Case const cases[] = {
        {0, "0000"},        {3600, "0100"},     {19800, "0530"}, {-28800, "-800"}, {-37800, "-1030"},
        // Less than an hour west keeps its sign, so it does not read back as east.
        {-1800, "-0030"},   {-2700, "-0045"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(TimezoneInterface::seconds2hhmm(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(TimezoneInterface::hhmm2seconds(TimezoneInterface::seconds2hhmm(c.seconds)), c.seconds);
    }
}

TEST(TimezoneTest, NamedZones)
{
    auto const paris = Timezone::allocTimezone("Europe/Paris");
    ASSERT_TRUE(paris);
    EXPECT_EQ(paris->stdAbbr(), "CET");
    EXPECT_EQ(paris->dstAbbr(), "CEST");
    EXPECT_EQ(paris->stdOffset(), 3600);
    EXPECT_EQ(paris->dstOffset(), 7200);

    auto const kolkata = Timezone::allocTimezone("Asia/Kolkata");
    ASSERT_TRUE(kolkata);
    EXPECT_EQ(kolkata->stdAbbr(), "IST");
    EXPECT_EQ(kolkata->dstAbbr(), "   ") << "no daylight time";
    EXPECT_EQ(kolkata->dstOffset(), 0);

    // Names that are no zone, and paths that would leave the zone directory.
    for (char const* bad : {"Nowhere/Town", "", "/etc/passwd", "../../etc/passwd", "Europe/../../etc/passwd",
                            "/usr/share/zoneinfo/Europe/Paris", "zone.tab"}) {
        EXPECT_FALSE(Timezone::allocTimezone(bad)) << bad;
    }
}

std::tm tmOf(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

TEST(TimezoneTest, LocalTimeToUtc)
{
    auto const paris = Timezone::allocTimezone("Europe/Paris");
    ASSERT_TRUE(paris);
    struct Case {
        char const* what;
        std::tm local;
        std::optional<std::string_view> abbr;
        int hour, mday, mon;
    };
    Case const cases[] = {
        {"winter", tmOf(2024, 1, 15, 12, 0, 0), {}, 11, 15, 0},
        {"summer", tmOf(2024, 7, 15, 12, 0, 0), {}, 10, 15, 6},
        // 02:30 on 27 October 2024 happens twice; the abbreviation picks the first or the second.
        {"ambiguous daylight", tmOf(2024, 10, 27, 2, 30, 0), std::string_view("CEST"), 0, 27, 9},
        {"ambiguous standard", tmOf(2024, 10, 27, 2, 30, 0), std::string_view("CET"), 1, 27, 9},
        // A day past the month's end carries over as mktime does.
        {"normalised", tmOf(2024, 1, 32, 12, 0, 0), {}, 11, 1, 1},
    };
    for (Case const& c : cases) {
        std::tm const utc = paris->getGMT(c.local, c.abbr);
        EXPECT_EQ(utc.tm_hour, c.hour) << c.what;
        EXPECT_EQ(utc.tm_mday, c.mday) << c.what;
        EXPECT_EQ(utc.tm_mon, c.mon) << c.what;
    }
}

TEST(TimezoneTest, CatalogueAbbreviations)
{
    TimezoneInterface const& tz = zoneCatalogue();
    EXPECT_NE(tz.version(), "NONE");
    ASSERT_TRUE(tz.allTimezones().count("Europe/Paris"));
    EXPECT_FALSE(tz.allTimezones().count("Factory"));
    EXPECT_FALSE(tz.allTimezones().count("zone.tab"));
    for (auto const& [name, info] : tz.allTimezones()) {
        EXPECT_NE(name.rfind("posix/", 0), 0u) << name;
        EXPECT_NE(name.rfind("right/", 0), 0u) << name;
    }
    // "CST" is Central Standard Time (-6 h) and China Standard Time (+8 h): the smaller offset
    // wins and both are listed as duplicates.
    EXPECT_EQ(tz.abbrOffset("CST"), -21600);
    ASSERT_TRUE(tz.duplicateAbbrs().count("CST"));
    EXPECT_TRUE(tz.duplicateAbbrs().at("CST").count(28800));
    EXPECT_FALSE(tz.abbrOffset("   ")) << "a kind of time a zone lacks adds no abbreviation";
    EXPECT_FALSE(tz.abbrOffset("NOPE"));
}

TEST(TimezoneTest, OverridesWinAndCanBeRemoved)
{
    TimezoneInterface tz = zoneCatalogue();
    EXPECT_TRUE(tz.overrideAbbr("CST", "Asia/Shanghai"));
    EXPECT_EQ(tz.abbrOffset("CST"), 28800);
    EXPECT_TRUE(tz.overrideAbbr("CST", 3600));
    EXPECT_EQ(tz.abbrOffset("CST"), 3600);
    EXPECT_TRUE(tz.removeOverride("CST"));
    EXPECT_FALSE(tz.removeOverride("CST"));
    EXPECT_EQ(tz.abbrOffset("CST"), -21600);

    EXPECT_TRUE(tz.overrideAbbr("CEST", "Europe/Paris")) << "the daylight abbreviation";
    EXPECT_EQ(tz.abbrOffset("CEST"), 7200);
    EXPECT_FALSE(tz.overrideAbbr("CST", "Europe/Paris")) << "a zone that does not use the abbreviation";
    EXPECT_FALSE(tz.overrideAbbr("CST", "Nowhere/Town")) << "a zone that is not installed";
}

TEST(TimezoneTest, MissingZoneDirectoryLeavesAnEmptyCatalogue)
{
    TimezoneInterface const tz("/nonexistent/zoneinfo");
    EXPECT_EQ(tz.version(), "NONE");
    EXPECT_TRUE(tz.allTimezones().empty());
    EXPECT_TRUE(tz.abbrOffsets().empty());
}

TEST(TimezoneTest, VersionFromTheZoneDirectoryOrTheDocFolder)
{
    zt::test::TempDir dir;
    std::string const zones = dir.file("share/zoneinfo");
    std::filesystem::create_directories(zones);
    std::filesystem::create_directories(dir.file("share/doc/tzdata-2031x"));
    EXPECT_EQ(TimezoneInterface(zones).version(), "2031x");
    zt::test::writeFile(zones + "/+VERSION", "2032a\nmore\n");
    EXPECT_EQ(TimezoneInterface(zones).version(), "2032a");
}

TEST(TZVariantTest, MonthDaySwapFlagFromText)
{
    struct Case {
        char const* text;
        MonthDaySwapFlag flag;
    };
    Case const cases[] = {
        {"mdy", zt::lumivane::MONTHDAY_MDY}, {"dmy", zt::lumivane::MONTHDAY_DMY},
        // Any other single word means no swap.
        {"MDY", zt::lumivane::MONTHDAY_NONE}, {"none", zt::lumivane::MONTHDAY_NONE},
        {"<invalid>", zt::lumivane::MONTHDAY_NONE}, {"other", zt::lumivane::MONTHDAY_NONE},
    };
    for (Case const& c : cases) {
        TZVariant tz;
        tz.setFlag(zt::lumivane::MONTHDAY_DMY);
        tz.setFlag(std::string(c.text));
        EXPECT_EQ(tz.flag(), c.flag) << c.text;
        EXPECT_EQ(tz.getFlagString(), zt::lumivane::monthDaySwapText(c.flag));
    }
}

TEST(TZVariantTest, UnreadableFlagTextKeepsTheFlagAndLogs)
{
    for (char const* text : {"", "mdy ", " mdy", "mdy dmy"}) {
        zt::test::LogCapture log;
        TZVariant tz;
        tz.setFlag(zt::lumivane::MONTHDAY_MDY);
        tz.setFlag(std::string(text));
        EXPECT_EQ(tz.flag(), zt::lumivane::MONTHDAY_MDY) << '"' << text << '"';
        EXPECT_TRUE(log.contains("LogParse", std::string("Invalid TZVariant flag value: ") + text));
    }
}

TEST(TZVariantTest, DefaultsAndSharing)
{
    TZVariant const none;
    EXPECT_EQ(none.getFlagString(), "none");
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.interface());

    TZVariant offset(19800);
    ASSERT_TRUE(offset.offset());
    EXPECT_EQ(*offset.offset(), 19800);

    auto const paris = Timezone::allocTimezone("Europe/Paris");
    TZVariant named(paris);
    named.setInterface(std::make_shared<TimezoneInterface>("/nonexistent"));
    TZVariant const copy = named;
    EXPECT_EQ(copy.timezone(), paris.get());
    EXPECT_EQ(copy.interface(), named.interface());
}

} // namespace
