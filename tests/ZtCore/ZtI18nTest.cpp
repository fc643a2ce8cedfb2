#include "ZtCore/ZtI18n.h"

#include "ZtCore/Singleton.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/locale/generator.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using boost::posix_time::ptime;

TEST(ZtI18nTest, FormatsArgumentsWithoutCatalogue)
{
    EXPECT_EQ("Cannot open \"/tmp/a b\"", fi18n("Cannot open %1%", fs::path("/tmp/a b")));
    EXPECT_EQ("Value 3 of 7", fi18n("Value %1% of %2%", 3u, 7u));
    EXPECT_EQ("A", fi18n("%1%", static_cast<unsigned char>(65)));
    EXPECT_EQ("100% done", fi18n("100%% done"));
    EXPECT_EQ("-5 x 1.5 sv txt", fi18n("%1% %2% %3% %4% %5%", -5L, 'x', 1.5, std::string_view("sv"), std::string("txt")));
    EXPECT_EQ("1e+20", fi18n("%1%", 1e20));
    EXPECT_EQ("a \"&\"q&\"\"", fi18n("a %1%", fs::path("\"q\""))); // '"' inside is escaped by '&'
    EXPECT_EQ("twice twice", fi18n("%1% %1%", "twice"));
    EXPECT_EQ("no placeholder", fi18n("no placeholder"));
    EXPECT_EQ("10 %", fi18n("%d %%", 10)); // printf-style directives work too
}

struct Streamed {
    int value;
};
std::ostream& operator<<(std::ostream& out, Streamed const& s)
{
    return out << "<" << s.value << ">";
}

TEST(ZtI18nTest, OtherTypesUseTheirStreamOperator)
{
    EXPECT_EQ("got <4> and <5>", fi18n("got %1% and %2%", Streamed{4}, Streamed{5}));
    EXPECT_EQ("18446744073709551615", fi18n("%1%", 18446744073709551615ULL));
}

TEST(ZtI18nDeathTest, EnglishTextThatDoesNotFitItsArgumentsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fi18n("%1% and %2%", 1), "false && \"Fix your format string\"");
    EXPECT_DEATH(fi18n("only %1%", 1, 2), "Fix your format string");
    EXPECT_DEATH(fi18n("needs %1%"), "Fix your format string");
    EXPECT_DEATH(fi18ns("one", "%1% many", 1L), "Fix your format string");
}

TEST(ZtI18nTest, PluralCount)
{
    struct Case {
        long n;
        int count;
    };
    Case const cases[] = {
        {5, 5},                              // inside int
        {-5, -5},                            //
        {3000000000L, 1000000},              // above: last six digits plus 10^6
        {3000000021L, 1000021},              //
        {-3000000000L, -2147483648},         // below: the smallest int
        {2147483647L, 2147483647},           // the edges stay
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.count, zt::detail::pluralCount(c.n)) << c.n;
    EXPECT_EQ(1000001, zt::detail::pluralCount(18446744073709000001UL));
}

TEST(ZtI18nTest, PluralWithoutCatalogue)
{
    EXPECT_EQ("1 file", fi18ns("%1% file", "%1% files", 1L));
    EXPECT_EQ("2 files", fi18ns("%1% file", "%1% files", 2UL));
    EXPECT_EQ("1 file", fi18ns("%1% file", "%1% files", 1));           // int
    EXPECT_EQ("7 files", fi18ns("%1% file", "%1% files", std::size_t{7})); //
    EXPECT_EQ("3000000001 files", fi18ns("%1% file", "%1% files", 3000000001L, std::locale::classic()));
}

TEST(ZtI18nTest, SysconfigLanguage)
{
    struct Case {
        char const* text;
        char const* lang;
    };
    Case const cases[] = {
        {"LANG=\"de_DE.UTF-8\"\n", "de_DE.UTF-8"},             // quoted
        {"LANG=de_DE.UTF-8\n", "de_DE.UTF-8"},                 // unquoted
        {"LANG=\nLANG=fr_FR\n", "fr_FR"},                      // an empty line is skipped
        {"# comment\nSYSFONT=x\nLANG=en_US\nLANG=de\n", "en_US"}, // the first one wins
        {"LANG=\n", ""},                                       // nothing usable
        {"", ""},                                              //
        {"LANG=\"\"\n", ""},                                   // quotes only
    };
    for (auto const& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(c.lang, zt::readSysconfigLang(in)) << c.text;
    }
}

TEST(ZtI18nTest, StartUpWithoutCatalogueKeepsEnglish)
{
    std::locale const previous = std::locale();
    zt::initializeAppTextDomain("C");
    EXPECT_EQ("Value 3 of 7", fi18n("Value %1% of %2%", 3, 7));
    EXPECT_EQ("2 files", fi18ns("%1% file", "%1% files", 2L));
    std::locale::global(previous);
}

TEST(ZtI18nTest, TimeTexts)
{
    ptime const t(boost::gregorian::date(2024, 1, 31),
                  boost::posix_time::hours(23) + boost::posix_time::minutes(59) + boost::posix_time::seconds(59));
    EXPECT_EQ("20240131T235959", zt::toIsoString(t));
    EXPECT_EQ("20240131T235959.250000", zt::toIsoString(t + boost::posix_time::milliseconds(250)));
    EXPECT_EQ("not-a-date-time", zt::toIsoString(ptime()));
    EXPECT_EQ("", zt::toSimpleString(ptime()));
    EXPECT_EQ("2024-Jan-31 23:59:59", zt::toSimpleString(t));
    EXPECT_EQ("1970-Jan-01 00:00:00", zt::toSimpleString(0L));
    EXPECT_EQ("01:02:03", zt::toSimpleString(boost::posix_time::time_duration(1, 2, 3)));
    EXPECT_EQ("-26:00:00.500000",
              zt::toSimpleString(-(boost::posix_time::hours(26) + boost::posix_time::milliseconds(500))));
    EXPECT_EQ("", zt::toSimpleString(boost::posix_time::time_duration(boost::posix_time::not_a_date_time)));
    EXPECT_FALSE(zt::toLocalString(t).empty());
    EXPECT_NE(' ', zt::toLocalString(t).back());
}

// Times outside the calendar (years 1400 to 9999) have no text, as in the simple form; the
// special values keep theirs.
TEST(ZtI18nTest, TimeTextsOutsideTheCalendarAreEmpty)
{
    ptime const last(boost::gregorian::date(9999, 12, 31), boost::posix_time::hours(23));
    ptime const first(boost::gregorian::date(1400, 1, 1));
    for (ptime const& outside : {last + boost::posix_time::hours(2), last + boost::posix_time::hours(24 * 400),
                                 first - boost::posix_time::seconds(1)}) {
        EXPECT_EQ("", zt::toIsoString(outside));
        EXPECT_EQ("", zt::toLocalString(outside));
        EXPECT_EQ("", zt::toSimpleString(outside));
    }
    EXPECT_EQ("99991231T230000", zt::toIsoString(last));
    EXPECT_FALSE(zt::toLocalString(last).empty());
    EXPECT_EQ("+infinity", zt::toIsoString(ptime(boost::posix_time::pos_infin)));
}

struct Counted {
    Counted() { ++created; }
    static inline std::atomic<int> created{0};
};

TEST(ZtI18nTest, SingletonIsCreatedOnceUnderConcurrentFirstUse)
{
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = &zt::Singleton<Counted>::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(1, Counted::created.load());
    for (auto* p : seen)
        EXPECT_EQ(seen[0], p);
}

// Writes a gettext catalogue (.mo) without a hash table; entries are sorted by original text.
void writeCatalogue(fs::path const& file, std::map<std::string, std::string> const& entries)
{
    std::uint32_t const n = static_cast<std::uint32_t>(entries.size());
    std::uint32_t const originals = 28;
    std::uint32_t const translations = originals + 8 * n;
    std::uint32_t offset = translations + 8 * n;
    std::string table;
    std::string strings;
    auto put = [](std::string& out, std::uint32_t v) { out.append(reinterpret_cast<char const*>(&v), 4); };
    std::string originalTable;
    std::string translationTable;
    for (auto const& [key, value] : entries) {
        put(originalTable, static_cast<std::uint32_t>(key.size()));
        put(originalTable, offset + static_cast<std::uint32_t>(strings.size()));
        strings += key;
        strings += '\0';
    }
    for (auto const& [key, value] : entries) {
        put(translationTable, static_cast<std::uint32_t>(value.size()));
        put(translationTable, offset + static_cast<std::uint32_t>(strings.size()));
        strings += value;
        strings += '\0';
    }
    std::string header;
    for (std::uint32_t v : {0x950412deu, 0u, n, originals, translations, 0u, offset})
        put(header, v);
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << header << originalTable << translationTable << strings;
}

class ZtI18nCatalogueTest : public testing::Test {
protected:
    void SetUp() override
    {
        char const* base = std::getenv("ZT_TEST_TMP");
        _root = (base ? fs::path(base) : fs::temp_directory_path()) / fs::unique_path("i18n-%%%%%%%%");
        using namespace std::string_literals;
        writeCatalogue(_root / "de" / "LC_MESSAGES" / "zttest.mo",
                       {
                           {""s, "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n != 1);\n"s},
                           {"Value %1% of %2%"s, "Wert %1% von %2%"s},
                           {"Broken %1%"s, "Kaputt %1% %2%"s},         // placeholders that do not fit
                           {"Plain"s, "Schlicht"s},
                           {"Bad plain"s, "Schlecht %1%"s},            // a placeholder the English lacks
                           {"%1% file\0%1% files"s, "%1% Datei\0%1% Dateien"s},
                           {"%1% item\0%1% items"s, "ein Ding\0%1% Dinge"s}, // singular form lacks %1%
                       });
        boost::locale::generator generator;
        generator.add_messages_domain("zttest");
        generator.add_messages_path(_root.string());
        _previous = std::locale::global(generator.generate("de_DE.UTF-8"));
    }

    void TearDown() override
    {
        std::locale::global(_previous);
        fs::remove_all(_root);
    }

    fs::path _root;
    std::locale _previous;
};

TEST_F(ZtI18nCatalogueTest, TranslatesThroughTheCatalogue)
{
    EXPECT_EQ("Wert 3 von 7", fi18n("Value %1% of %2%", 3, 7));
    EXPECT_EQ("Schlicht", fi18n("Plain"));
    EXPECT_EQ("Schlicht", i18n("Plain").str());
    EXPECT_EQ("Untranslated 1", fi18n("Untranslated %1%", 1));
    EXPECT_EQ("1 Datei", fi18ns("%1% file", "%1% files", 1L));
    EXPECT_EQ("5 Dateien", fi18ns("%1% file", "%1% files", 5L));
}

TEST_F(ZtI18nCatalogueTest, TranslationThatDoesNotFitFallsBackToEnglishAndIsReportedOnce)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ("Broken 5", fi18n("Broken %1%", 5));
    EXPECT_EQ("Broken 6", fi18n("Broken %1%", 6));
    EXPECT_EQ("Bad plain", fi18n("Bad plain"));
    EXPECT_EQ("1 item", fi18ns("%1% item", "%1% items", 1L));
    EXPECT_EQ("4 Dinge", fi18ns("%1% item", "%1% items", 4L));
    std::string const report = testing::internal::GetCapturedStderr();
    auto count = [&](std::string const& what) {
        std::size_t n = 0;
        for (auto at = report.find(what); at != std::string::npos; at = report.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(1u, count("\"Broken %1%\"")) << report;
    EXPECT_EQ(1u, count("\"Bad plain\"")) << report;
    EXPECT_EQ(1u, count("\"%1% item\"")) << report;
}

} // namespace
