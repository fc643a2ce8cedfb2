#include "DbTestFactory.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zt::test {
namespace {

// Exposes the read-ahead task so that a test can run it on its own thread, and the reader cache so
// that a test can hold readers and see which ones a table keeps.
class ProbeDatabase : public TestDatabase {
public:
    using TestDatabase::ReadCacheTracker;
    using TestDatabase::readCacheThread;

    // A reader of the file holding id, as a list read gets it; held by the caller until released.
    StoreReaderPtr holdReader(ObjectNumber id)
    {
        UpgradeLock lock(_lock);
        auto it = getTableIteratorNl(id, false);
        EXPECT_NE(it, _tables.end()) << id;
        return getStoreNl(*it, lock);
    }
    std::vector<StoreReaderPtr> readersOf(ObjectNumber id) const
    {
        boost::shared_lock<boost::shared_mutex> lock(_lock);
        auto it = getTableIteratorNl(id, false);
        return it == _tables.end() ? std::vector<StoreReaderPtr>() : (*it)->stores;
    }
};

std::unique_ptr<ProbeDatabase> makeProbe()
{
    auto db = std::make_unique<ProbeDatabase>();
    db->setFactory(std::make_unique<DbTestFactory>());
    return db;
}

// Files of ten objects each: ids 1-10, 11-20, ...; every batch rolls to a new file.
void writeReadFiles(TestDatabase& db, int files)
{
    db.setFileMaxSize(0);
    for (int f = 0; f < files; ++f)
        appendRange(db, 1 + 10 * std::uint64_t(f), 10);
}

TEST(DatabaseReadTest, BoundsOnEmptyDatabaseFail)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(hotDirs(tmp, "a"), "test", "ztdb");
    ObjectNumber id = 99;
    EXPECT_FALSE(db->getLowerBoundPosition(makeDbRecord(5), ByIdLess(), id));
    EXPECT_FALSE(db->getUpperBoundPosition(makeDbRecord(5), ByIdLess(), id));
}

// Keys are record ids; record n is stored at id n, in files of ten.
struct BoundCase {
    std::uint64_t key;
    ObjectNumber lower;
    ObjectNumber upper;
};

TEST(DatabaseReadTest, BoundsByKeyAcrossFiles)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(hotDirs(tmp, "a;b"), "test", "ztdb");
    writeReadFiles(*db, 4);
    ASSERT_EQ(db->getFileCount(), 4u);
    BoundCase const cases[] = {
        {0, 1, 1},   // before every object: the first file's start
        {1, 1, 2},   // the first object
        {10, 10, 11}, // a file's last object stays inside the bounds
        {11, 11, 12}, // a file's first object stays inside the bounds
        {25, 25, 26}, // inside a middle file
        {40, 40, 41}, // the last object
        {41, 41, 41}, // after every object: the last file's start + total
        {500, 41, 41},
    };
    for (auto const& c : cases) {
        ObjectNumber lower = 0;
        ObjectNumber upper = 0;
        EXPECT_TRUE(db->getLowerBoundPosition(DbRecord{c.key, ""}, ByIdLess(), lower)) << c.key;
        EXPECT_TRUE(db->getUpperBoundPosition(DbRecord{c.key, ""}, ByIdLess(), upper)) << c.key;
        EXPECT_EQ(lower, c.lower) << "lower bound of " << c.key;
        EXPECT_EQ(upper, c.upper) << "upper bound of " << c.key;
    }
    // Same answers once the tables come from the state file, with their last objects unloaded.
    db->close();
    db = makeDatabase();
    db->open(hotDirs(tmp, "a;b"), "test", "ztdb");
    for (auto const& c : cases) {
        ObjectNumber lower = 0;
        ObjectNumber upper = 0;
        db->getLowerBoundPosition(DbRecord{c.key, ""}, ByIdLess(), lower);
        db->getUpperBoundPosition(DbRecord{c.key, ""}, ByIdLess(), upper);
        EXPECT_EQ(lower, c.lower) << "after reopen, lower bound of " << c.key;
        EXPECT_EQ(upper, c.upper) << "after reopen, upper bound of " << c.key;
    }
}

TEST(DatabaseReadTest, ConsecutiveRunsStopAtGapsRepeatsAndLimit)
{
    struct Case {
        std::vector<ObjectNumber> ids;
        ObjectNumber limit;
        std::vector<std::uint32_t> runs;
    } const cases[] = {
        {{5, 6, 7, 9}, 100, {3, 1}},   // a gap ends a run
        {{5, 5}, 100, {1, 1}},         // a repeated id ends a run
        {{5, 6, 7, 8}, 7, {2, 2}},     // the limit (a file's end) ends a run; 7 starts the next file
        {{1}, 100, {1}},
    };
    for (auto const& c : cases) {
        std::vector<std::uint32_t> runs;
        auto it = c.ids.begin();
        while (it != c.ids.end()) {
            ObjectNumber const limit = *it < c.limit ? c.limit : ~ObjectNumber(0);
            runs.push_back(TestDatabase::getConsecutiveCount(it, c.ids.end(), limit));
        }
        EXPECT_EQ(runs, c.runs) << c.ids.size() << " ids, limit " << c.limit;
    }
}

// The task binds a reader of each later file to the reading thread, so the list read then finds
// them through its fast path (a stream hit); files the reader has reached are left to it.
TEST(DatabaseReadTest, ReadAheadBindsReadersOfLaterFilesToTheReadingThread)
{
    struct Case {
        ObjectNumber readerAt; // an id of the file the reader is in
        std::uint64_t hits;    // stream hits of the list read afterwards
    } const cases[] = {
        {1, 5},  // reader in the first of six files: the five later ones are loaded
        {31, 2}, // reader in the fourth: files five and six
        {60, 0}, // reader in the last file read: the task stops at once
    };
    for (auto const& c : cases) {
        DbTempDir tmp;
        auto db = makeProbe();
        db->open(hotDirs(tmp, "a"), "test", "ztdb");
        writeReadFiles(*db, 6);
        appendRange(*db, 61, 1); // the write file, never read ahead
        auto tracker = std::make_shared<ProbeDatabase::ReadCacheTracker>();
        tracker->threadId = std::this_thread::get_id();
        tracker->filenum = db->getTable(c.readerAt)->filenum;
        for (ObjectNumber id = 3; id <= 60; id += 2)
            tracker->ids.push_back(id);
        db->readCacheThread(tracker);

        std::vector<DbRecord> out(tracker->ids.size());
        auto it = out.begin();
        ASSERT_EQ(db->read(tracker->ids.begin(), tracker->ids.end(), {}, it), tracker->ids.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], makeDbRecord(tracker->ids[i]));
        EXPECT_EQ(db->getStreamHits(), c.hits) << "reader at id " << c.readerAt;
    }
}

// Which readers the open-store cache drops when it is full: always one of the table entered
// earliest (a use does not move its entry), that table's last reader, never the write file's store.
// With the reverse read cache on, read-ahead enters the later files backwards, so the farthest
// files are the first to go.
TEST(DatabaseReadTest, ReaderCacheEvictsTheEarliestEnteredFirst)
{
    struct Step {
        char kind;      // 'R' read id, 'L' list read of ids 1-60, 'H' hold a reader of id's file,
                        // 'A' read-ahead from id's file over ids 1-60
        ObjectNumber id;
    };
    struct Case {
        char const* what;
        bool reverseReadCache;
        std::uint16_t limit;                // open-store limit
        std::vector<Step> steps;
        std::vector<std::size_t> readers;   // readers of files 1-6 afterwards
        std::uint64_t hits;                 // stream hits of the reads
    } const cases[] = {
        {"files 1-4 in order: file 1 goes", false, 3, {{'R', 1}, {'R', 11}, {'R', 21}, {'R', 31}}, {0, 1, 1, 1, 0, 0}, 0},
        {"a use does not refresh an entry", false, 3, {{'R', 1}, {'R', 11}, {'R', 21}, {'R', 5}, {'R', 31}},
         {0, 1, 1, 1, 0, 0}, 1},
        {"entered earliest, not the lowest file", false, 3, {{'R', 21}, {'R', 1}, {'R', 11}, {'R', 41}},
         {1, 1, 0, 0, 1, 0}, 0},
        {"the write file's store is never cached", false, 3, {{'R', 1}, {'R', 11}, {'R', 21}, {'R', 61}},
         {1, 1, 1, 0, 0, 0}, 1},
        {"two readers of file 1: its last one goes", false, 3, {{'H', 1}, {'H', 1}, {'R', 11}, {'R', 21}},
         {1, 1, 1, 0, 0, 0}, 0},
        {"list read forwards keeps the last files", false, 3, {{'L', 0}}, {0, 0, 0, 1, 1, 1}, 0},
        {"limit above the files: none go", false, 20, {{'L', 0}}, {1, 1, 1, 1, 1, 1}, 0},
        {"read-ahead backwards: files 6 and 5 go first", true, 3, {{'A', 1}}, {0, 1, 1, 1, 0, 0}, 0},
        {"read-ahead then the list read", true, 3, {{'A', 1}, {'L', 0}}, {0, 0, 0, 1, 1, 1}, 2},
        {"read-ahead from file 4 loads 6 and 5 only", true, 3, {{'R', 1}, {'A', 31}}, {1, 0, 0, 0, 1, 1}, 0},
        {"read-ahead under a high limit keeps all", true, 20, {{'A', 1}, {'L', 0}}, {1, 1, 1, 1, 1, 1}, 5},
    };
    std::vector<ObjectNumber> all;
    for (ObjectNumber id = 1; id <= 60; ++id)
        all.push_back(id);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        DbTempDir tmp;
        auto db = makeProbe();
        db->open(hotDirs(tmp, "a"), "test", "ztdb");
        writeReadFiles(*db, 6);
        appendRange(*db, 61, 1); // the write file
        db->setMaxStoreCacheSize(c.limit);
        db->setReverseReadCache(c.reverseReadCache);
        std::vector<TestDatabase::StoreReaderPtr> held;
        for (Step const& step : c.steps) {
            switch (step.kind) {
            case 'R': expectAll(*db, step.id, step.id); break;
            case 'L': expectAll(*db, 1, 60); break;
            case 'H': held.push_back(db->holdReader(step.id)); break;
            case 'A': {
                auto tracker = std::make_shared<ProbeDatabase::ReadCacheTracker>();
                tracker->threadId = std::this_thread::get_id();
                tracker->filenum = db->getTable(step.id)->filenum;
                tracker->ids = all;
                db->readCacheThread(tracker);
                break;
            }
            }
        }
        std::vector<std::size_t> readers;
        std::size_t sum = 0;
        for (ObjectNumber id = 1; id <= 60; id += 10) {
            readers.push_back(db->readersOf(id).size());
            sum += readers.back();
        }
        EXPECT_EQ(readers, c.readers);
        EXPECT_EQ(db->getStoreCacheSize(), sum);
        EXPECT_EQ(db->getStreamHits(), c.hits);
        if (held.size() == 2) {
            // The entry named file 1; the reader dropped is the file's last, and it stays usable
            // (open) for its holder until let go.
            auto const kept = db->readersOf(1);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept.front(), held.front());
            EXPECT_TRUE(held.back()->store.isOpen());
        }
    }
}

// Long lists with read-ahead on, from several threads, over many files, read every object right.
TEST(DatabaseReadTest, LongListsWithReadAheadReadEveryObject)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    db->open(hotDirs(tmp, "a;b"), "test", "ztdb");
    db->setFileMaxSize(0);
    for (std::uint64_t first = 1; first <= 4000; first += 250)
        appendRange(*db, first, 250);
    db->setReverseReadCache(true);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::vector<ObjectNumber> ids;
                for (ObjectNumber id = 1 + t; id <= 4000; id += 2)
                    ids.push_back(id);
                std::vector<DbRecord> out(ids.size());
                auto it = out.begin();
                if (db->read(ids.begin(), ids.end(), {}, it) != ids.size())
                    ++failures;
                for (std::size_t i = 0; i < ids.size(); ++i)
                    if (!(out[i] == makeDbRecord(ids[i])))
                        ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace zt::test
