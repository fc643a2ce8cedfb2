#include "DbTestFactory.h"

#include "ZtCore/StringParams.h"
#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Files of `perFile` objects each: ids 1-perFile, perFile+1-2*perFile, ...; the last file stays
// the write file.
void writeTrimFiles(TestDatabase& db, int files, std::uint64_t perFile = 100)
{
    db.setFileMaxSize(0);
    std::uint64_t const first = db.lastObjectNumber() == 0 ? 1 : db.lastObjectNumber();
    for (int f = 0; f < files; ++f)
        appendRange(db, first + perFile * std::uint64_t(f), perFile);
}

std::vector<std::uint32_t> filenums(TestDatabase::Tables const& tables)
{
    std::vector<std::uint32_t> out;
    for (auto const& t : tables)
        out.push_back(t->filenum);
    return out;
}

// ---- preview ---------------------------------------------------------------------------------

TEST(DatabaseTrimTest, PreviewListsTheCutFileAndEveryLaterOne)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    EXPECT_TRUE(db->getFilesAffectedByTrim(1).empty()); // closed
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    EXPECT_TRUE(db->getFilesAffectedByTrim(1).empty()); // open and empty
    writeTrimFiles(*db, 5); // files 1-5: ids 1-100 ... 401-500
    struct Row {
        std::uint64_t point;
        std::vector<std::uint32_t> files;
    } const rows[] = {
        {250, {3, 4, 5}},       // inside file 3
        {201, {3, 4, 5}},       // first id of file 3
        {500, {5}},             // last id
        {501, {}},              // beyond the last id
        {1, {1, 2, 3, 4, 5}},   // first id
        {0, {1, 2, 3, 4, 5}},   // before the first file
    };
    for (auto const& row : rows)
        EXPECT_EQ(filenums(db->getFilesAffectedByTrim(row.point)), row.files) << row.point;

    // The copies keep their values: after the trim the first still shows the cut file's count.
    auto preview = db->getFilesAffectedByTrim(250);
    db->trim(250);
    EXPECT_EQ(preview.front()->total.load(), 100u);
    EXPECT_TRUE(preview.front()->stores.empty() || !preview.front()->stores.front());
    EXPECT_TRUE(db->getFilesAffectedByTrim(1).empty()); // the trim closed the database
}

TEST(DatabaseTrimTest, PreviewInAGapStartsAtTheFileAfterIt)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    {
        auto db = makeDatabase();
        ASSERT_TRUE(db->open(locations, "test", "ztdb"));
        writeTrimFiles(*db, 3);
    }
    fs::remove(tmp.sub("a") + "/" + testStoreName(2));
    fs::remove(tmp.sub("a") + "/" + testStoreName(2) + "index");
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    EXPECT_EQ(filenums(db->getFilesAffectedByTrim(150)), std::vector<std::uint32_t>{3});
}

// ---- trim --------------------------------------------------------------------------------------

struct TrimCase {
    char const* what;
    std::uint64_t point;
    bool reopenFirst;                    // no write file: the cut store is opened for the trim
    std::vector<std::uint32_t> deleted;  // files deleted whole, with recovery copies left
    bool cutFileGone;                    // the cut file is cut to nothing
};

class DatabaseTrimCases : public ::testing::TestWithParam<TrimCase> {};

TEST_P(DatabaseTrimCases, CutsDeletesLaterFilesWithRecoveryCopiesAndCloses)
{
    TrimCase const& c = GetParam();
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    std::string const dir = tmp.sub("a") + "/";
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    writeTrimFiles(*db, 5);
    if (c.reopenFirst) {
        db->close();
        ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> signals;
    db->removalSignal().connect(
        [&](auto removed, auto next) { signals.emplace_back(removed->filenum, next ? next->filenum : 0); });
    // An older recovery copy of the last file is not replaced.
    writeFile(dir + testStoreName(5) + "recovery", "older copy");

    db->trim(c.point);
    EXPECT_FALSE(db->isOpen());

    std::vector<std::pair<std::uint32_t, std::uint32_t>> expectedSignals;
    for (std::size_t i = 0; i < c.deleted.size(); ++i)
        expectedSignals.emplace_back(c.deleted[i], i + 1 < c.deleted.size() ? c.deleted[i + 1] : 0);
    EXPECT_EQ(signals, expectedSignals);
    for (auto n : c.deleted) {
        EXPECT_FALSE(fs::exists(dir + testStoreName(n))) << n;
        EXPECT_FALSE(fs::exists(dir + testStoreName(n) + "index")) << n;
        EXPECT_TRUE(fs::exists(dir + testStoreName(n) + "recovery")) << n;
        EXPECT_TRUE(fs::exists(dir + testStoreName(n) + "indexrecovery")) << n;
    }
    if (!c.deleted.empty() && c.deleted.back() == 5) {
        EXPECT_EQ(readFile(dir + testStoreName(5) + "recovery"), "older copy");
    }
    std::uint32_t const cutFile = static_cast<std::uint32_t>((c.point - 1) / 100 + 1);
    if (c.cutFileGone) {
        // A file cut to nothing keeps its data recoverable like every deleted file.
        EXPECT_FALSE(fs::exists(dir + testStoreName(cutFile)));
        EXPECT_TRUE(fs::exists(dir + testStoreName(cutFile) + "recovery"));
        EXPECT_TRUE(fs::exists(dir + testStoreName(cutFile) + "indexrecovery"));
    }

    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    EXPECT_EQ(db->total(), c.point - 1);
    EXPECT_EQ(db->getLastId(tier::Any), c.point - 1);
    expectAll(*db, 1, c.point - 1);
    // Writing continues after the cut.
    EXPECT_EQ(appendRange(*db, c.point, 3), c.point);
    expectAll(*db, 1, c.point + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DatabaseTrimCases,
    ::testing::Values(
        TrimCase{"last object, write file", 500, false, {}, false},
        TrimCase{"last object, after reopen", 500, true, {}, false},
        TrimCase{"inside a middle file", 250, false, {4, 5}, false},
        TrimCase{"inside a middle file, after reopen", 250, true, {4, 5}, false},
        TrimCase{"start of a middle file", 201, true, {4, 5}, true},
        TrimCase{"start of the write file", 401, false, {}, true}));

TEST(DatabaseTrimTest, AboveTheLastObjectNothingHappens)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 2);
    db->trim(201);
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(db->total(), 200u);
    expectAll(*db, 1, 200);
}

TEST(DatabaseTrimTest, ClosedDatabaseIsRefused)
{
    auto db = makeDatabase();
    try {
        db->trim(1);
        FAIL() << "no error";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), "Cannot trim database unless it is open");
        EXPECT_EQ(e.code(), 115);
    }
}

TEST(DatabaseTrimTest, PointInAGapEmptiesTheNextFileAndDeletesTheRest)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    std::string const dir = tmp.sub("a") + "/";
    {
        auto db = makeDatabase();
        ASSERT_TRUE(db->open(locations, "test", "ztdb"));
        writeTrimFiles(*db, 4);
    }
    fs::remove(dir + testStoreName(2));
    fs::remove(dir + testStoreName(2) + "index");
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    db->trim(150);
    EXPECT_FALSE(db->isOpen());
    EXPECT_FALSE(fs::exists(dir + testStoreName(3)));
    EXPECT_TRUE(fs::exists(dir + testStoreName(3) + "recovery"));
    EXPECT_FALSE(fs::exists(dir + testStoreName(4)));
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    EXPECT_EQ(filenums(db->getTables()), std::vector<std::uint32_t>{1});
    expectAll(*db, 1, 100);
}

// ---- removal -----------------------------------------------------------------------------------

DbStorageLocations trimWithWarm(DbTempDir const& tmp, std::string const& hot, std::string const& warm)
{
    auto locations = hotDirs(tmp, hot);
    DbDirectory::parseLocations(tmp.sub(warm), locations, "MB", tier::Warm);
    return locations;
}

TEST(DatabaseTrimTest, RemoveOldestFileRefusesColdAndDeletesOrMovesByTier)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 3);
    try {
        db->removeOldestFile(tier::Cold);
        FAIL() << "no error";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), "Invalid tier passed to removeOldestFile, only hot or warm supported");
        EXPECT_EQ(e.code(), 122);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> signals;
    db->removalSignal().connect(
        [&](auto removed, auto next) { signals.emplace_back(removed->filenum, next ? next->filenum : 0); });
    std::uint64_t const hotBytes = db->size(tier::Hot);
    std::uint64_t const oldestBytes = db->getOldestTable(tier::Hot)->sizeOnDisk;
    // Without a warm tier the oldest hot file is deleted, with its side files.
    db->removeOldestFile(tier::Hot);
    db->joinNl();
    EXPECT_EQ(signals, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
    EXPECT_EQ(filenums(db->getTables()), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_FALSE(fs::exists(tmp.sub("a") + "/" + testStoreName(1)));
    EXPECT_FALSE(fs::exists(tmp.sub("a") + "/" + testStoreName(1) + "index"));
    EXPECT_EQ(db->total(), 200u);
    EXPECT_EQ(db->getFirstId(tier::Any), 101u);
    EXPECT_EQ(db->size(tier::Hot), hotBytes - oldestBytes);
    // Warm holds nothing: nothing to remove there.
    db->removeOldestFile(tier::Warm);
    EXPECT_EQ(db->getFileCount(), 2u);
    expectAll(*db, 101, 300);
}

TEST(DatabaseTrimTest, RemoveOldestHotFileMovesItToWarmAndAnyDeletesTheFrontFile)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(trimWithWarm(tmp, "a", "w"), "test", "ztdb"));
    writeTrimFiles(*db, 3);
    int signals = 0;
    db->removalSignal().connect([&](auto, auto) { ++signals; });
    db->removeOldestFile(tier::Hot);
    db->joinNl();
    EXPECT_EQ(signals, 0);
    auto tables = db->getTables();
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0]->tier, tier::Warm);
    EXPECT_TRUE(fs::exists(tmp.sub("w") + "/" + testStoreName(1)));
    EXPECT_EQ(db->getOldestTable(tier::Hot)->filenum, 2u);
    EXPECT_EQ(db->getNewestTable(tier::Warm)->filenum, 1u);
    expectAll(*db, 1, 300);
    // Any takes the front file, warm or not.
    db->removeOldestFile(tier::Any);
    db->joinNl();
    EXPECT_EQ(signals, 1);
    EXPECT_FALSE(fs::exists(tmp.sub("w") + "/" + testStoreName(1)));
    EXPECT_EQ(filenums(db->getTables()), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(db->getOldestTable(tier::Warm), nullptr);
}

// Marks a table as queued for a copy to another directory, as a warm move does while it waits.
class QueuedCopyDatabase : public TestDatabase {
public:
    void markQueued(std::size_t index) { _tables.at(index)->queuedForCopy = true; }
};

TEST(DatabaseTrimTest, TableQueuedForCopyLeavesTheListButKeepsItsFiles)
{
    DbTempDir tmp;
    QueuedCopyDatabase db;
    db.setFactory(std::make_unique<DbTestFactory>());
    ASSERT_TRUE(db.open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(db, 3);
    int signals = 0;
    db.removalSignal().connect([&](auto, auto) { ++signals; });
    std::uint64_t const hotBytes = db.size(tier::Hot);
    db.markQueued(0);
    db.removeOldestFile(tier::Hot);
    db.joinNl();
    // The copy in progress finishes the removal; until then the files and their bytes stay.
    EXPECT_EQ(filenums(db.getTables()), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(signals, 0);
    EXPECT_TRUE(fs::exists(tmp.sub("a") + "/" + testStoreName(1)));
    EXPECT_TRUE(fs::exists(tmp.sub("a") + "/" + testStoreName(1) + "index"));
    EXPECT_EQ(db.size(tier::Hot), hotBytes);
}

// The write file counts in the totals only from its roll on: removed before that, it takes nothing
// out of them. Here the files before it wait for a copy, so their bytes still count.
TEST(DatabaseTrimTest, RemovedWriteFileTakesOutNoBytesItNeverAdded)
{
    DbTempDir tmp;
    QueuedCopyDatabase db;
    db.setFactory(std::make_unique<DbTestFactory>());
    ASSERT_TRUE(db.open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(db, 3);
    std::uint64_t const hotBytes = db.size(tier::Hot);
    std::uint64_t const recorded = db.size(true);
    ASSERT_GT(hotBytes, 0u);
    ASSERT_GT(db.getNewestTable(tier::Hot)->sizeOnDisk, 0u);
    db.markQueued(0);
    db.markQueued(1);
    db.removeOldestFile(tier::Hot);
    db.removeOldestFile(tier::Hot);
    db.removeOldestFile(tier::Hot); // the write file
    db.joinNl();
    EXPECT_EQ(db.getFileCount(), 0u);
    EXPECT_EQ(db.size(tier::Hot), hotBytes);
    EXPECT_EQ(db.size(true), recorded);
}

TEST(DatabaseTrimTest, RemoveFilesOlderThanTakesFrontFilesAndKeepsOneWhenAsked)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 4);
    auto const front = db->getTables().front()->fileCreationTime;
    // A front file created exactly at the time stays and stops the walk.
    EXPECT_EQ(db->removeFilesOlderThan(front, false), 0u);
    EXPECT_EQ(db->getFileCount(), 4u);
    // With keep-one the newest file stays whatever its age.
    auto const later = front + boost::posix_time::hours(24);
    EXPECT_EQ(db->removeFilesOlderThan(later, true), 3u);
    EXPECT_EQ(filenums(db->getTables()), std::vector<std::uint32_t>{4});
    expectAll(*db, 301, 400);
    // Without it the database empties, the write file included.
    EXPECT_EQ(db->removeFilesOlderThan(later, false), 1u);
    EXPECT_EQ(db->getFileCount(), 0u);
    EXPECT_EQ(db->total(), 0u);
    db->joinNl();
    EXPECT_FALSE(fs::exists(tmp.sub("a") + "/" + testStoreName(4)));
}

// A folder on another file system than the temporary folder, so that renames into it fail and
// the copy path runs; removed again at the end.
class ForeignDir {
public:
    explicit ForeignDir(std::string const& near)
    {
        struct stat a {};
        struct stat b {};
        if (::stat(near.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
            return;
        std::random_device rd;
        _path = fs::path("/dev/shm") / ("zt-cold-" + std::to_string(rd()) + std::to_string(rd()));
        if (!fs::create_directories(_path))
            _path.clear();
    }
    ~ForeignDir()
    {
        std::error_code ec;
        if (!_path.empty())
            fs::remove_all(_path, ec);
    }
    bool usable() const { return !_path.empty(); }
    std::string path() const { return _path.string(); }

private:
    fs::path _path;
};

std::string dayDirectory(boost::posix_time::ptime const& time)
{
    auto const d = time.date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", int(d.year()), int(d.month()), int(d.day()));
    return text;
}

TEST(DatabaseTrimTest, ColdStorageTemplateReceivesTheOldestFile)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 2);
    db->setColdStorage(tmp.sub("cold") + "/%y%m%d");
    auto const oldest = db->getOldestTable(tier::Hot);
    std::string const target = tmp.sub("cold") + "/" + dayDirectory(oldest->fileCreationTime);
    std::string const bytes = readFile(oldest->pathname.getPathnameString());
    db->removeOldestFile(tier::Hot);
    db->joinNl();
    EXPECT_FALSE(fs::exists(oldest->pathname.getPathnameString()));
    EXPECT_EQ(readFile(target + "/" + testStoreName(1)), bytes);
    EXPECT_TRUE(fs::exists(target + "/" + testStoreName(1) + "index"));
    auto const stats = db->getStats();
    ASSERT_TRUE(stats.lastColdMove.second);
    EXPECT_EQ(stats.lastColdMove.second->tier, tier::Cold);
    EXPECT_EQ(stats.lastColdMove.second->pathname.getPathnameString(), target + "/" + testStoreName(1));
    EXPECT_FALSE(stats.lastColdMove.first.is_special());
    EXPECT_NO_THROW(db->throwOnWriteError());
}

TEST(DatabaseTrimTest, ColdCopyTrustsOnlyAnIdenticalFileAlreadyThere)
{
    DbTempDir tmp;
    ForeignDir cold(tmp.path());
    if (!cold.usable())
        GTEST_SKIP() << "no second file system to make a rename fail";
    struct Case {
        char const* what;
        bool sameBytes;
    } const cases[] = {
        {"identical file already there: source deleted", true},
        {"same size, other bytes: source kept, error stored", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        DbTempDir local;
        auto db = makeDatabase();
        ASSERT_TRUE(db->open(hotDirs(local, "a"), "test", "ztdb"));
        writeTrimFiles(*db, 2);
        std::string const dir = cold.path() + "/" + (c.sameBytes ? "same" : "other");
        db->setColdStorage(dir);
        fs::create_directories(dir);
        std::string const source = local.sub("a") + "/" + testStoreName(1);
        std::string bytes = readFile(source);
        if (!c.sameBytes)
            bytes[bytes.size() / 2] ^= 0x5A;
        writeFile(dir + "/" + testStoreName(1), bytes);
        db->removeOldestFile(tier::Hot);
        db->joinNl();
        EXPECT_EQ(readFile(dir + "/" + testStoreName(1)), bytes); // never replaced
        EXPECT_EQ(fs::exists(source), !c.sameBytes);
        if (c.sameBytes) {
            EXPECT_NO_THROW(db->throwOnWriteError());
            EXPECT_TRUE(fs::exists(dir + "/" + testStoreName(1) + "index")); // copied across
        } else {
            EXPECT_THROW(db->throwOnWriteError(), std::exception);
        }
    }
}

TEST(DatabaseTrimTest, ManifestsOfRemovedFilesAreCopiedWithoutOverwriting)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 3);
    std::string const dir = tmp.sub("a") + "/";
    std::string const store = tmp.sub("manifests");
    fs::create_directories(store);
    writeFile(dir + testStoreName(1) + ".manifest", "manifest one");
    writeFile(dir + testStoreName(2) + ".manifest", "manifest two");
    writeFile(store + "/" + testStoreName(2) + ".manifest", "kept copy");
    db->setManifestStorage(store);
    EXPECT_EQ(db->getManifestStorage(), store);
    db->removeOldestFile(tier::Hot);
    db->removeOldestFile(tier::Hot);
    db->joinNl();
    EXPECT_EQ(readFile(store + "/" + testStoreName(1) + ".manifest"), "manifest one");
    EXPECT_EQ(readFile(store + "/" + testStoreName(2) + ".manifest"), "kept copy");
    EXPECT_FALSE(fs::exists(dir + testStoreName(1) + ".manifest"));
    EXPECT_FALSE(fs::exists(dir + testStoreName(2) + ".manifest"));
    EXPECT_NO_THROW(db->throwOnWriteError()); // a failed manifest copy is only logged
}

// ---- queries -----------------------------------------------------------------------------------

TEST(DatabaseTrimTest, IdQueriesAcrossAGap)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    {
        auto db = makeDatabase();
        ASSERT_TRUE(db->open(locations, "test", "ztdb"));
        writeTrimFiles(*db, 3); // ids 1-100, 101-200, 201-300
    }
    fs::remove(tmp.sub("a") + "/" + testStoreName(2));
    fs::remove(tmp.sub("a") + "/" + testStoreName(2) + "index");
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    struct Row {
        std::uint64_t id;
        bool valid;
        std::uint64_t next;
        std::uint64_t prev;
    } const rows[] = {
        {0, false, 0, 0},       // 0 is never an id
        {1, true, 2, 0},        // first id: nothing before it
        {50, true, 51, 49},     // inside the first file
        {100, true, 201, 99},   // last id before the gap: next jumps it
        {101, false, 201, 100}, // first id of the gap
        {150, false, 201, 100}, // inside the gap
        {201, true, 202, 100},  // first id after the gap
        {300, true, 0, 299},    // last id
        {301, false, 0, 300},   // beyond the last id
        {1000, false, 0, 300},  // far beyond
    };
    for (auto const& r : rows) {
        EXPECT_EQ(db->isValidObjectNumber(r.id), r.valid) << r.id;
        EXPECT_EQ(db->getNextValidObjectNumber(r.id), r.next) << r.id;
        EXPECT_EQ(db->getPrevValidObjectNumber(r.id), r.prev) << r.id;
    }
}

TEST(DatabaseTrimTest, FileCountsFreeSpaceAndDirectoriesInUse)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    std::uint64_t space = 7;
    File volume("untouched");
    EXPECT_FALSE(db->getMinFreeSpace(space, volume, tier::Any)); // no directories: outputs kept
    EXPECT_EQ(space, 7u);
    EXPECT_EQ(volume.getPathnameString(), "untouched");
    ASSERT_TRUE(db->open(trimWithWarm(tmp, "a;b", "w"), "test", "ztdb"));
    EXPECT_EQ(db->getFileCount(tier::Hot, 0), 0u);
    writeTrimFiles(*db, 3);
    struct Row {
        tier::TieredStorage which;
        unsigned limit;
        std::size_t count;
    } const rows[] = {
        {tier::Hot, 0, 1},  // a limit of 0 still counts the first file
        {tier::Hot, 2, 2},  // stops at the limit
        {tier::Hot, 5, 3},  // fewer files than the limit
        {tier::Warm, 5, 0}, // empty tier
        {tier::Any, 9, 3},
    };
    for (auto const& r : rows)
        EXPECT_EQ(db->getFileCount(r.which, r.limit), r.count) << tier::toString(r.which) << " " << r.limit;

    ASSERT_TRUE(db->getMinFreeSpace(space, volume, tier::Hot));
    EXPECT_GT(space, 0u);
    EXPECT_LT(space, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(volume.getPathnameString(), tmp.sub("a")); // the first of equals wins
    ASSERT_TRUE(db->getMinFreeSpace(space, volume, tier::Warm));
    EXPECT_EQ(volume.getPathnameString(), tmp.sub("w"));

    std::set<std::string> used;
    for (auto const& t : db->getTables())
        used.insert(t->pathname.getParentDirectory().getPathnameString());
    for (auto const& d : db->getStorage(tier::Any))
        EXPECT_EQ(db->isDbDirBeingUsed(d), used.count(d.dir.getPathnameString()) == 1) << d.dir.getPathnameString();
    EXPECT_FALSE(db->isDbDirBeingUsed(DbDir(File(tmp.sub("w")), 0, tier::Warm)));
}

// ---- fault injection -----------------------------------------------------------------------------

std::map<std::string, std::string> snapshot(std::string const& dir)
{
    std::map<std::string, std::string> files;
    for (auto const& e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            files[e.path().filename().string()] = readFile(e.path().string());
    return files;
}

TEST(DatabaseTrimTest, CorruptIsRefusedUnlessAllowed)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 3);
    db->flush();
    auto const before = snapshot(tmp.sub("a"));
    EXPECT_THROW(db->corrupt(StringParams("truncateChance=100 corruptDataChance=100")), LogicError);
    EXPECT_EQ(snapshot(tmp.sub("a")), before);
}

TEST(DatabaseTrimTest, CorruptDamagesEveryFileButTheNewestAndRestoresWithChancesZero)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    std::string const dir = tmp.sub("a") + "/";
    auto db = makeDatabase();
    db->setAllowFaultInjection(true);
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    writeTrimFiles(*db, 4);
    db->close(); // files closed, so the bytes on disk are final
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    auto const original = snapshot(tmp.sub("a"));

    // A chance above 100 never takes effect: the first run only makes the untouched copies.
    db->corrupt(StringParams("truncateChance=101"));
    for (std::uint32_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(readFile(dir + testStoreName(n) + ".uncorrupted"), original.at(testStoreName(n))) << n;
        EXPECT_EQ(readFile(dir + testStoreName(n) + "index.uncorrupted"), original.at(testStoreName(n) + "index")) << n;
    }
    EXPECT_FALSE(fs::exists(dir + testStoreName(4) + ".uncorrupted")); // the newest is left alone

    db->corrupt(StringParams("truncateChance=100 corruptDataChance=100"));
    for (std::uint32_t n = 1; n <= 3; ++n) {
        std::string const damaged = readFile(dir + testStoreName(n));
        EXPECT_NE(damaged, original.at(testStoreName(n))) << n;
        EXPECT_FALSE(fs::exists(dir + testStoreName(n) + "index")) << n; // rebuilt at the next open
    }
    EXPECT_EQ(readFile(dir + testStoreName(4)), original.at(testStoreName(4)));
    EXPECT_EQ(readFile(dir + testStoreName(4) + "index"), original.at(testStoreName(4) + "index"));

    // Truncation alone cuts at most a quarter and keeps the index.
    db->corrupt(StringParams("truncateChance=100"));
    for (std::uint32_t n = 1; n <= 3; ++n) {
        std::string const cut = readFile(dir + testStoreName(n));
        std::string const& whole = original.at(testStoreName(n));
        EXPECT_LT(cut.size(), whole.size()) << n;
        EXPECT_GE(cut.size(), whole.size() - whole.size() / 4) << n;
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << n;
        EXPECT_TRUE(fs::exists(dir + testStoreName(n) + "index")) << n;
    }

    // Both chances 0: every handled file is back as it was; the copies stay.
    db->corrupt(StringParams("truncateChance=0 corruptDataChance=0"));
    for (std::uint32_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(readFile(dir + testStoreName(n)), original.at(testStoreName(n))) << n;
        EXPECT_EQ(readFile(dir + testStoreName(n) + "index"), original.at(testStoreName(n) + "index")) << n;
    }
    EXPECT_TRUE(fs::exists(dir + testStoreName(1) + ".uncorrupted"));
    EXPECT_TRUE(db->isOpen());
    expectAll(*db, 1, 400);
}

TEST(DatabaseTrimTest, CorruptLeavesADatabaseOfOneFileAlone)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->setAllowFaultInjection(true);
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    writeTrimFiles(*db, 1);
    db->flush();
    auto const before = snapshot(tmp.sub("a"));
    db->corrupt(StringParams("truncateChance=100 corruptDataChance=100"));
    EXPECT_EQ(snapshot(tmp.sub("a")), before);
}

} // namespace
} // namespace zt::test
