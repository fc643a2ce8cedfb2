#include "DbTestFactory.h"

#include "ZtData/ObjectStore/ObjectStoreDatabaseBase.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace zt::test {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(DbLocationsTest, ColdStorageTemplates)
{
    ptime const at = time_from_string("2024-03-05 14:30:00");
    struct Case {
        char const* pattern;
        char const* expanded; // nullptr: refused
    } const cases[] = {
        {"/cold/%y%m%d", "/cold/20240305"},
        {"/cold/%h", "/cold/14"},
        {"100%%", "100%"},
        {"%6r", "02"},           // 14 / 6
        {"%12r", "01"},          // two digits of divisor
        {"%0r", "14"},           // 0 counts as 1
        {"%xr", "14"},           // not a number counts as 1
        {"plain", "plain"},
        {"%Yab", nullptr},       // unknown specifier of four characters
        {"/cold/%", nullptr},    // lone % at the end
        {"/cold/%1", nullptr},   // pending specifier at the end
    };
    for (auto const& c : cases) {
        if (c.expanded) {
            EXPECT_EQ(DbDirectory::parseColdStorage(c.pattern, at), c.expanded) << c.pattern;
            continue;
        }
        try {
            DbDirectory::parseColdStorage(c.pattern, at);
            ADD_FAILURE() << c.pattern << " was accepted";
        } catch (ValidationError const& e) {
            EXPECT_NE(e.message().find("Unsupported format specifier"), std::string::npos) << e.message();
        }
    }
    try {
        DbDirectory::parseColdStorage("%Yab", at);
    } catch (ValidationError const& e) {
        EXPECT_NE(e.message().find("%Yab"), std::string::npos) << "names the collected characters";
    }
}

TEST(DbLocationsTest, CalcSizeFromVolumes)
{
    DbTempDir tmp;
    // Nothing of this path exists, not even its root's first child: left unchanged.
    DbStorageLocations missing = DbDirectory::parseLocations("no-such-relative-dir/x=5MB", "MB", tier::Hot);
    std::uint64_t minFree = 0;
    DbDirectory::calcSize(missing, minFree, 50, 1ULL << 30);
    EXPECT_EQ(minFree, 2199023255552ULL);
    EXPECT_EQ(missing[0].getMaxSizeMB(), 5u);

    // A path below the temporary folder sizes from that folder's volume.
    DbStorageLocations here = DbDirectory::parseLocations(tmp.sub("not/yet"), "MB", tier::Hot);
    DbDirectory::calcSize(here, minFree, 10, 0);
    std::uint64_t const capacity = File(tmp.path()).getVolumeSize();
    std::uint64_t const mb = capacity >> 20;
    EXPECT_EQ(here[0].getMaxSizeMB(), mb); // reserve 0: all of the volume
    EXPECT_EQ(minFree, std::max<std::uint64_t>(capacity / 115, 134217728ULL));
    DbDirectory::calcSize(here, minFree, 10, capacity); // reserve as large as the volume: the percentage
    EXPECT_EQ(here[0].getMaxSizeMB(), 10 * mb / 100);
}

TEST(DbLocationsTest, UpdateLocationsAppliesGrowthAndSmallShrinksOnly)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(DbDirectory::parseLocations(tmp.sub("a") + "=100MB;" + tmp.sub("b") + "=100MB", "MB", tier::Hot), "test",
             "ztdb");
    auto limits = [&] {
        std::vector<std::uint64_t> out;
        for (auto const& dir : db->getStorage(tier::Hot))
            out.push_back(dir.sizeLimit >> 20);
        return out;
    };
    struct Case {
        std::string setting;
        bool result;
        std::vector<std::uint64_t> limits;
    } const cases[] = {
        {"a=200MB;b=100MB", true, {200, 100}},  // growth applied
        {"a=180MB;b=100MB", true, {180, 100}},  // shrink by exactly a tenth applied
        {"a=100MB;b=100MB", false, {180, 100}}, // shrink by more than a tenth refused
        {"a=180MB", false, {180, 100}},         // a directory gone: restart needed
        {"a=190MB;b=110MB;c=5MB", false, {190, 110}}, // a new directory is not added here
    };
    for (auto const& c : cases) {
        std::string text;
        for (auto const& part : {std::string("a"), std::string("b"), std::string("c")}) {
            auto at = c.setting.find(part + "=");
            if (at == std::string::npos)
                continue;
            auto end = c.setting.find(';', at);
            text += (text.empty() ? "" : ";") + tmp.sub(part) + c.setting.substr(at + 1, end - at - 1);
        }
        EXPECT_EQ(db->updateLocations(DbDirectory::parseLocations(text, "MB", tier::Hot)), c.result) << c.setting;
        EXPECT_EQ(limits(), c.limits) << c.setting;
    }
}

// The newest store file of directory a.
std::string db2Name(DbTempDir const& tmp)
{
    std::string newest;
    for (auto const& entry : std::filesystem::directory_iterator(tmp.sub("a")))
        if (entry.path().extension() == ".ztdb" && entry.path().string() > newest)
            newest = entry.path().string();
    return newest;
}

TEST(DbLocationsTest, TruncateDeletesStoreFilesAndSideFiles)
{
    DbTempDir tmp;
    {
        auto db = makeDatabase();
        db->open(hotDirs(tmp, "a"), "test", "ztdb");
        db->setFileMaxSize(0);
        appendRange(*db, 1, 5);
        appendRange(*db, 6, 5);
        db->close();
    }
    File const dir(tmp.sub("a"));
    std::string const second = db2Name(tmp);
    std::ofstream(second + ".hash") << "x";
    std::ofstream(tmp.sub("a/other-1.ztdb")) << "x";
    // A date far in the future keeps every file; older files are only deleted without a date.
    EXPECT_EQ(truncateDatabase(dir, "test", "ztdb", time_from_string("2999-01-01 00:00:00")), 0u);
    // Two store files, their two index files and the hash file.
    EXPECT_EQ(truncateDatabase(dir, "test", "ztdb", ptime()), 5u);
    EXPECT_FALSE(File(tmp.sub("a/test-1.ztdb")).exists());
    EXPECT_FALSE(File(second + ".hash").exists());
    EXPECT_TRUE(File(tmp.sub("a/other-1.ztdb")).exists());
}

} // namespace
} // namespace zt::test
