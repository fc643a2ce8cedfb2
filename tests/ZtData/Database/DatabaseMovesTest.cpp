#include "DbTestFactory.h"
#include "support/LogCapture.h"

#include "ZtStream/AsynchronousRemove.h"
#include "ZtUtils/Progress.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zt::test {
namespace {

// Reaches the protected parts a test needs: the warm roll under the lock, the background queue
// and the recorded size of a file.
class MovesDatabase : public TestDatabase {
public:
    MovesDatabase() { setFactory(std::make_unique<DbTestFactory>()); }

    void moveOldestToWarm()
    {
        Lock lock(_lock);
        moveToWarmNl();
    }
    // Keeps the background queue busy until the returned promise is set.
    std::promise<void> holdBackground()
    {
        std::promise<void> release;
        auto future = std::make_shared<std::shared_future<void>>(release.get_future().share());
        std::promise<void> started;
        auto running = started.get_future();
        _background->schedule([future, &started] {
            started.set_value();
            future->wait();
        });
        running.wait();
        return release;
    }
    void setRecordedFileSize(std::uint32_t filenum, std::uint64_t size)
    {
        Lock lock(_lock);
        for (auto& t : _tables)
            if (t->filenum == filenum)
                t->fileSize = size;
    }
    void waitForMoves()
    {
        joinNl();
        AsynchronousRemove::wait();
    }
};

// Records every description and percentage it is given.
class RecordingProgress : public Progress {
public:
    void reportWarning(std::string const&) override {}
    void setDescription(std::string const& text) override
    {
        Progress::setDescription(text);
        std::lock_guard guard(_mutex);
        _descriptions.push_back(text);
    }
    void setPercentComplete(int percent) override
    {
        Progress::setPercentComplete(percent);
        std::lock_guard guard(_mutex);
        _percents.push_back(percent);
    }
    std::vector<std::string> descriptions() const
    {
        std::lock_guard guard(_mutex);
        return _descriptions;
    }
    std::vector<int> percents() const
    {
        std::lock_guard guard(_mutex);
        return _percents;
    }
    std::vector<std::string> startingWith(std::string const& prefix) const
    {
        std::vector<std::string> out;
        for (auto const& d : descriptions())
            if (d.rfind(prefix, 0) == 0)
                out.push_back(d);
        return out;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _descriptions;
    std::vector<int> _percents;
};

DbStorageLocations movesWithWarm(DbTempDir const& tmp, std::string const& hot, std::string const& warm)
{
    auto locations = hotDirs(tmp, hot);
    for (auto const& entry : hotDirs(tmp, warm))
        DbDirectory::parseLocations(entry.getDirectory().getPathnameString(), locations, "MB", tier::Warm);
    return locations;
}

std::uint64_t lastId(TestDatabase const& db)
{
    return db.getLastId(tier::Any);
}

// Writes `files` store files of `perFile` objects each, one batch per file.
void writeMoveFiles(TestDatabase& db, int files, std::size_t perFile = 40)
{
    db.setFileMaxSize(0);
    std::uint64_t next = lastId(db) + 1;
    for (int i = 0; i < files; ++i, next += perFile)
        appendRange(db, next, perFile);
}

// Every file in a directory (lock files aside) with its size.
std::map<std::string, std::uint64_t> listing(std::string const& dir)
{
    std::map<std::string, std::uint64_t> out;
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find("db.lock") == std::string::npos)
            out[entry.path().filename().string()] = entry.file_size();
    return out;
}

std::uint64_t diskSize(std::string const& path)
{
    return File(path).getSizeOnDisk();
}

TEST(DatabaseMovesTest, WarmRollMovesEveryFileOfTheBaseNameAndCountsStoreAndIndex)
{
    DbTempDir tmp;
    MovesDatabase db;
    ASSERT_TRUE(db.open(movesWithWarm(tmp, "a", "w"), "test", "ztdb"));
    writeMoveFiles(db, 3);
    // A side file that moves along but is not part of the file's size.
    std::string const manifest = tmp.sub("a") + "/" + testStoreName(1) + ".manifest";
    std::ofstream(manifest) << "{\"manifest\": true}";
    std::uint64_t const hotBytesBefore = db.getStorage(tier::Hot).front().bytesInUse;
    std::uint64_t const oldSizeOnDisk = db.getTables().front()->sizeOnDisk;

    db.removeOldestFile(tier::Hot);
    db.waitForMoves();

    auto const oldest = db.getTables().front();
    EXPECT_EQ(oldest->tier, tier::Warm);
    EXPECT_FALSE(oldest->queuedForCopy);
    EXPECT_EQ(oldest->pathname.getPathnameString(), tmp.sub("w") + "/" + testStoreName(1));
    std::string const moved = tmp.sub("w") + "/" + testStoreName(1);
    EXPECT_EQ(oldest->sizeOnDisk, diskSize(moved) + diskSize(moved + "index"));
    EXPECT_TRUE(std::filesystem::exists(moved + ".manifest"));
    for (auto const& name : listing(tmp.sub("a")))
        EXPECT_NE(name.first.rfind("test-000000001.", 0), 0u) << name.first << " left in the hot directory";
    EXPECT_EQ(db.getStorage(tier::Warm).front().bytesInUse, oldest->sizeOnDisk);
    EXPECT_EQ(db.getStorage(tier::Hot).front().bytesInUse, hotBytesBefore - oldSizeOnDisk);
    // Reads follow the file, and writing goes on.
    expectAll(db, 1, lastId(db));
    EXPECT_NO_THROW(appendRange(db, lastId(db) + 1, 5));
    db.close();

    // The moved file is found in the warm directory at the next open.
    MovesDatabase again;
    ASSERT_TRUE(again.open(movesWithWarm(tmp, "a", "w"), "test", "ztdb"));
    EXPECT_EQ(again.getTables().front()->tier, tier::Warm);
    expectAll(again, 1, lastId(again));
}

TEST(DatabaseMovesTest, WarmRollsQueueTheOldestFilesInTurnAndWarnAboveTwoWaiting)
{
    DbTempDir tmp;
    LogCapture log;
    MovesDatabase db;
    ASSERT_TRUE(db.open(movesWithWarm(tmp, "a", "w"), "test", "ztdb"));
    writeMoveFiles(db, 5);
    std::string const warning = "Pending background operations that are queued currently stands at";
    {
        auto release = db.holdBackground();
        db.moveOldestToWarm();
        db.moveOldestToWarm();
        EXPECT_FALSE(log.contains(db.getDatabaseName(), warning));
        auto tables = db.getTables();
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(tables[i]->tier, tier::Warm) << i;
            EXPECT_TRUE(tables[i]->queuedForCopy) << i;
            // Still read where they were until the copy is done.
            EXPECT_EQ(tables[i]->pathname.getParentDirectory().getPathnameString(), tmp.sub("a"));
        }
        EXPECT_EQ(tables[2]->tier, tier::Hot);
        db.moveOldestToWarm();
        EXPECT_TRUE(log.contains(db.getDatabaseName(), warning + std::string(" 3")));
        release.set_value();
    }
    db.waitForMoves();
    auto tables = db.getTables();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(tables[i]->pathname.getPathnameString(), tmp.sub("w") + "/" + testStoreName(tables[i]->filenum));
    expectAll(db, 1, lastId(db));
}

TEST(DatabaseMovesTest, RefusedWarmRollLeavesTheFileHotAndUnqueued)
{
    struct Row {
        char const* what;
        int files;
        char const* warm;
        std::uint32_t maxMb; // file size limit set before the roll (0: unchanged)
        char const* error;   // start of the error's text
    };
    Row const rows[] = {
        // The only hot file is the one being written.
        {"write file only", 1, "w", 0, "Unable to locate a file that isn't already in a queue to be copied to the warm"},
        // The second warm directory lacks 4 x the file size limit: the directory choice fails.
        {"no warm room", 3, "w;w2", 0xFFFFFFFF, "There is not enough free space"},
    };
    for (auto const& row : rows) {
        DbTempDir tmp;
        MovesDatabase db;
        ASSERT_TRUE(db.open(movesWithWarm(tmp, "a", row.warm), "test", "ztdb")) << row.what;
        writeMoveFiles(db, row.files);
        if (row.maxMb)
            db.setFileMaxSize(row.maxMb);
        try {
            db.moveOldestToWarm();
            ADD_FAILURE() << row.what << ": no error";
        } catch (ObjectStoreError const& e) {
            EXPECT_EQ(std::string(e.what()).rfind(row.error, 0), 0u) << row.what << ": " << e.what();
        }
        auto const oldest = db.getTables().front();
        EXPECT_EQ(oldest->tier, tier::Hot) << row.what;
        EXPECT_FALSE(oldest->queuedForCopy) << row.what;
        EXPECT_NO_THROW(appendRange(db, lastId(db) + 1, 5)) << row.what;
    }
}

TEST(DatabaseMovesTest, FileRemovedWhileCopiedIsDeletedAtItsNewPlace)
{
    DbTempDir tmp;
    MovesDatabase db;
    ASSERT_TRUE(db.open(movesWithWarm(tmp, "a", "w"), "test", "ztdb"));
    writeMoveFiles(db, 3);
    {
        auto release = db.holdBackground();
        db.moveOldestToWarm();
        db.removeOldestFile(tier::Warm); // the queued file leaves the table list
        EXPECT_EQ(db.getTables().front()->filenum, 2u);
        release.set_value();
    }
    db.waitForMoves();
    for (auto const& dir : {tmp.sub("a"), tmp.sub("w")})
        for (auto const& name : listing(dir))
            EXPECT_NE(name.first.rfind("test-000000001.", 0), 0u) << dir << "/" << name.first;
    EXPECT_EQ(db.getStorage(tier::Warm).front().bytesInUse, 0u);
    EXPECT_NO_THROW(appendRange(db, lastId(db) + 1, 5));
}

TEST(DatabaseMovesTest, FailedCopyIsStoredAsWriteErrorAndLeavesTheFileInPlace)
{
    DbTempDir tmp;
    MovesDatabase db;
    ASSERT_TRUE(db.open(movesWithWarm(tmp, "a", "w"), "test", "ztdb"));
    writeMoveFiles(db, 3);
    // A directory in the way of the store file's copy.
    std::filesystem::create_directories(tmp.sub("w") + "/" + testStoreName(1) + "/keep");
    db.removeOldestFile(tier::Hot);
    db.waitForMoves();
    auto const oldest = db.getTables().front();
    EXPECT_TRUE(oldest->queuedForCopy);
    EXPECT_EQ(oldest->pathname.getPathnameString(), tmp.sub("a") + "/" + testStoreName(1));
    EXPECT_TRUE(oldest->pathname.exists());
    expectAll(db, 1, lastId(db));
    EXPECT_ANY_THROW(appendRange(db, lastId(db) + 1, 5));
}

// Four closed files in directory a, then opened over hot directories a and b.
class StaggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            MovesDatabase first;
            ASSERT_TRUE(first.open(hotDirs(tmp, "a"), "test", "ztdb"));
            writeMoveFiles(first, 4);
        }
        ASSERT_TRUE(db.open(hotDirs(tmp, "a;b"), "test", "ztdb"));
        // The stagger wants 4 x 2 file sizes free on each volume: at the default 4 GiB a file, the
        // outcome would hang on the test machine's free space.
        db.setFileMaxSize(1);
        ASSERT_EQ(db.getTables().size(), 4u);
        lastWritten = lastId(db);
    }

    std::map<std::string, std::uint64_t> both() const
    {
        auto out = listing(tmp.sub("a"));
        for (auto const& entry : listing(tmp.sub("b")))
            out["b/" + entry.first] = entry.second;
        return out;
    }

    DbTempDir tmp;
    MovesDatabase db;
    std::uint64_t lastWritten = 0;
};

TEST_F(StaggerTest, DealsFilesInTurnAndMovesOnlyThoseInTheWrongDirectory)
{
    LogCapture log;
    RecordingProgress progress;
    ASSERT_TRUE(db.stagger(progress, false));
    db.waitForMoves();

    auto tables = db.getTables();
    ASSERT_EQ(tables.size(), 4u);
    for (auto const& t : tables) {
        std::string const dir = t->filenum % 2 == 1 ? tmp.sub("a") : tmp.sub("b");
        EXPECT_EQ(t->pathname.getPathnameString(), dir + "/" + testStoreName(t->filenum));
        EXPECT_TRUE(t->pathname.exists()) << t->filenum;
        EXPECT_EQ(t->tier, tier::Hot);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("a") + "/" + testStoreName(2)));
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("a") + "/" + testStoreName(4)));
    auto storage = db.getStorage(tier::Hot);
    EXPECT_EQ(storage[0].bytesInUse, tables[0]->sizeOnDisk + tables[2]->sizeOnDisk);
    EXPECT_EQ(storage[1].bytesInUse, tables[1]->sizeOnDisk + tables[3]->sizeOnDisk);

    // Files 1 and 3 already lie in a and count as done first: the two moves report 3 and 4 of 4.
    auto moved = progress.startingWith("Moved ");
    ASSERT_EQ(moved.size(), 2u);
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved[0].rfind("Moved " + testStoreName(2) + " (", 0), 0u);
    EXPECT_NE(moved[0].find(" from " + tmp.sub("a") + " to " + tmp.sub("b") + " in "), std::string::npos);
    EXPECT_EQ(moved[1].rfind("Moved " + testStoreName(4) + " (", 0), 0u);
    auto percents = progress.percents();
    EXPECT_NE(std::find(percents.begin(), percents.end(), 75), percents.end());
    EXPECT_EQ(progress.getDescription(), "Successfully staggered 4 files across 2 volumes");
    EXPECT_EQ(progress.startingWith("Staggered files will be partitioned with \"" + tmp.sub("a") + "\" having 2 files")
                  .size(),
              1u);
    EXPECT_TRUE(log.contains(db.getDatabaseName(), "100%  Successfully staggered 4 files across 2 volumes"));

    expectAll(db, 1, lastWritten);
    EXPECT_NO_THROW(appendRange(db, lastWritten + 1, 5));
}

TEST_F(StaggerTest, DryRunReportsThePlanAndChangesAndLogsNothing)
{
    auto const before = both();
    RecordingProgress progress;
    {
        LogCapture log;
        ASSERT_TRUE(db.stagger(progress, true));
        db.waitForMoves();
        for (auto const& e : log.entries())
            EXPECT_NE(e.module, db.getDatabaseName()) << e.text;
    }
    EXPECT_EQ(both(), before);
    auto const d = progress.descriptions();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(std::find(d.begin(), d.end(), "Performing staggered file dry run, no files will actually be moved"),
              d.end());
    auto moved = progress.startingWith("Moved ");
    ASSERT_EQ(moved.size(), 2u);
    for (auto const& m : moved)
        EXPECT_NE(m.find(" in 0 secs"), std::string::npos) << m;
    EXPECT_EQ(d.back(), "Staggered dry run is complete");
    for (auto const& t : db.getTables())
        EXPECT_EQ(t->pathname.getParentDirectory().getPathnameString(), tmp.sub("a"));
}

// Runs that refuse: each ends with its message, returns false and moves nothing.
struct Refusal {
    char const* what;
    char const* hot;       // hot directories at the stagger
    std::uint32_t maxMb;   // file size limit set before the stagger (0: unchanged)
    bool dryRun;
    bool cancel;
    char const* message;   // the last description, up to its first placeholder
};

class StaggerRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(StaggerRefusalTest, RefusesAndMovesNothing)
{
    Refusal const& row = GetParam();
    DbTempDir tmp;
    {
        MovesDatabase first;
        ASSERT_TRUE(first.open(hotDirs(tmp, "a"), "test", "ztdb"));
        writeMoveFiles(first, 3, 200);
    }
    std::filesystem::create_directories(tmp.sub("b"));
    MovesDatabase db;
    ASSERT_TRUE(db.open(hotDirs(tmp, row.hot), "test", "ztdb"));
    if (row.maxMb)
        db.setFileMaxSize(row.maxMb);
    auto const before = listing(tmp.sub("a"));
    RecordingProgress progress;
    if (row.cancel)
        progress.setCancel(true, "test");
    EXPECT_FALSE(db.stagger(progress, row.dryRun));
    db.waitForMoves();
    EXPECT_EQ(listing(tmp.sub("a")), before);
    EXPECT_TRUE(listing(tmp.sub("b")).empty());
    EXPECT_TRUE(progress.startingWith("Moved ").empty());
    if (row.message[0] == '\0')
        EXPECT_TRUE(progress.descriptions().empty());
    else
        EXPECT_EQ(progress.getDescription().rfind(row.message, 0), 0u) << progress.getDescription();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaggerRefusalTest,
    ::testing::Values(
        // One hot directory: nothing to spread.
        Refusal{"one hot directory", "a", 0, false, false, "Nothing to do, only one mount point found"},
        // Byte limits below one file: the first two files fit, the third finds no room in 3 attempts.
        Refusal{"limits too small", "a=100B;b=100B", 0, false, false,
                "Not enough allocated space on mount points for all files, operation canceled"},
        // A file size limit no volume has 4 x 2 times free; a dry run checks it too.
        Refusal{"free space", "a;b", 0xFFFFFFFF, false, false, "Free space on volume "},
        Refusal{"free space, dry run", "a;b", 0xFFFFFFFF, true, false, "Free space on volume "},
        // Cancelled before the plan is carried out: nothing is reported after the plan.
        Refusal{"cancelled", "a;b", 0, false, true, ""}));

TEST(DatabaseMovesTest, StaggerRefusedWhileAWarmRollIsQueued)
{
    DbTempDir tmp;
    MovesDatabase db;
    ASSERT_TRUE(db.open(movesWithWarm(tmp, "a;b", "w"), "test", "ztdb"));
    writeMoveFiles(db, 4);
    {
        auto release = db.holdBackground();
        db.moveOldestToWarm();
        RecordingProgress progress;
        EXPECT_FALSE(db.stagger(progress, false));
        EXPECT_EQ(progress.getDescription(), "Files are currently being copied, operation canceled");
        EXPECT_EQ(progress.getPercentComplete(), 100);
        release.set_value();
    }
    db.waitForMoves();
    EXPECT_TRUE(listing(tmp.sub("b")).empty());
}

TEST_F(StaggerTest, WarmFilesStayWarm)
{
    db.close();
    MovesDatabase warm;
    ASSERT_TRUE(warm.open(movesWithWarm(tmp, "a;b", "w"), "test", "ztdb"));
    warm.setFileMaxSize(1);
    warm.removeOldestFile(tier::Hot);
    warm.waitForMoves();
    ASSERT_EQ(warm.getTables().front()->tier, tier::Warm);
    RecordingProgress progress;
    ASSERT_TRUE(warm.stagger(progress, false));
    warm.waitForMoves();
    auto tables = warm.getTables();
    EXPECT_EQ(tables[0]->pathname.getPathnameString(), tmp.sub("w") + "/" + testStoreName(1));
    EXPECT_EQ(tables[0]->tier, tier::Warm);
    // The three hot files are dealt a, b, a.
    EXPECT_EQ(tables[1]->pathname.getParentDirectory().getPathnameString(), tmp.sub("a"));
    EXPECT_EQ(tables[2]->pathname.getParentDirectory().getPathnameString(), tmp.sub("b"));
    EXPECT_EQ(tables[3]->pathname.getParentDirectory().getPathnameString(), tmp.sub("a"));
    EXPECT_EQ(progress.getDescription(), "Successfully staggered 3 files across 2 volumes");
    expectAll(warm, 1, lastWritten);
}

TEST_F(StaggerTest, MoveWithoutRoomIsRetriedUntilTheRepetitionsRunOut)
{
    LogCapture log;
    // File 2 claims a size no volume can take four times over; file 4 still moves.
    db.setRecordedFileSize(2, std::uint64_t(1) << 60);
    RecordingProgress progress;
    EXPECT_FALSE(db.stagger(progress, false));
    db.waitForMoves();
    auto tables = db.getTables();
    EXPECT_EQ(tables[1]->pathname.getParentDirectory().getPathnameString(), tmp.sub("a"));
    EXPECT_EQ(tables[3]->pathname.getParentDirectory().getPathnameString(), tmp.sub("b"));
    EXPECT_EQ(progress.getDescription(), "Staggering operation for 4 files across 2 volumes was canceled");
    EXPECT_TRUE(log.contains(db.getDatabaseName(), "Maximum retry count exceeded, stagger operation only partially "
                                                   "finished"));
    EXPECT_TRUE(log.contains(db.getDatabaseName(), "Retrying the move for 1 files because of free space issues: " +
                                                       tmp.sub("a") + " ("));
    expectAll(db, 1, lastWritten);
}

struct OrderRow {
    char const* what;
    std::vector<std::uint32_t> tableDirs; // dbDirNum of each table, oldest first
    std::vector<std::size_t> expected;    // indexes of the ordered hot directories
};

TEST(DatabaseMovesTest, DetermineOrderStartsWithTheOldestFilesDirectories)
{
    // Directories 0, 1 and 3 are hot, 2 is warm.
    std::vector<DbDir> dirs = {DbDir(File("/d/a"), 0, tier::Hot), DbDir(File("/d/b"), 0, tier::Hot),
                               DbDir(File("/d/w"), 0, tier::Warm), DbDir(File("/d/c"), 0, tier::Hot)};
    for (auto& d : dirs)
        d.bytesInUse = 1000;
    std::vector<OrderRow> const rows = {
        {"first reached first, unused last", {1, 1, 0}, {1, 0, 3}},
        {"warm directories skipped", {2, 3, 2}, {3, 0, 1}},
        {"no tables: configuration order", {}, {0, 1, 3}},
        {"every hot directory used", {3, 0, 1, 3}, {3, 0, 1}},
    };
    for (auto const& row : rows) {
        std::vector<std::shared_ptr<TestDatabase::Table>> tables;
        for (auto dir : row.tableDirs) {
            tables.push_back(std::make_shared<TestDatabase::Table>());
            tables.back()->dbDirNum = dir;
        }
        std::vector<std::pair<DbDir, std::size_t>> ordered;
        detail::determineOrder(3, tables, dirs, ordered);
        std::vector<std::size_t> indexes;
        for (auto const& entry : ordered) {
            indexes.push_back(entry.second);
            EXPECT_EQ(entry.first.dir, dirs[entry.second].dir) << row.what;
            EXPECT_EQ(entry.first.bytesInUse, 0u) << row.what;
        }
        EXPECT_EQ(indexes, row.expected) << row.what;
    }
    EXPECT_EQ(dirs[0].bytesInUse, 1000u); // the copies are counted, not the originals
}

} // namespace
} // namespace zt::test
