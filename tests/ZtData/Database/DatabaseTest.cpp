#include "DbTestFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace zt::test {
namespace {

// Reads n bytes from a pipe, giving up after `seconds` without data; false on end of file too.
bool readWithin(int fd, void* buffer, std::size_t n, int seconds)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) != 1)
        return false;
    return ::read(fd, buffer, n) == static_cast<ssize_t>(n);
}

TEST(DatabaseTest, IdsContiguousOverRolledFilesInTwoDirectoriesAndSameAfterReopen)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a=4;b=4");
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    db->setFileMaxSize(0); // every batch rolls to a new file
    // A 0 MB limit would be lowered by the directory choice anyway; keep files small.
    std::uint64_t next = 1;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(appendRange(*db, next, 50), next);
        next += 50;
    }
    auto tables = db->getTables();
    ASSERT_GT(tables.size(), 10u);
    std::set<std::string> dirs;
    for (std::size_t i = 1; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i]->start, tables[i - 1]->start + tables[i - 1]->total);
        EXPECT_EQ(tables[i]->filenum, tables[i - 1]->filenum + 1);
        dirs.insert(tables[i]->pathname.getParentDirectory().getPathnameString());
    }
    EXPECT_EQ(dirs.size(), 2u);
    EXPECT_EQ(tables.front()->pathname.getName(), "test-000000001.ztdb");
    expectAll(*db, 1, next - 1);
    db->close();

    // Reopen (the state file is used for the older tables) and read everything again.
    ASSERT_TRUE(std::filesystem::exists(tmp.sub("a") + "/test-database.state"));
    auto again = makeDatabase();
    ASSERT_TRUE(again->open(locations, "test", "ztdb"));
    EXPECT_EQ(again->getTables().size(), tables.size());
    EXPECT_EQ(again->total(), next - 1);
    expectAll(*again, 1, next - 1);
    // The first append after open starts a new file and continues the ids.
    EXPECT_EQ(appendRange(*again, next, 5), next);
    EXPECT_EQ(again->getTables().back()->filenum, tables.back()->filenum + 1);
    EXPECT_TRUE(again->getTables().back()->flags & ObjectStoreFlags::NEW_FILE_GROUP);
}

TEST(DatabaseTest, OldestFilesDeletedWhenDirectoriesFill)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a=1;b=1");
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    // 1 MiB per directory: the file limit drops to a tenth of it.
    std::uint64_t next = 1;
    std::vector<std::uint64_t> removedFirst;
    db->removalSignal().connect([&](auto table, auto) { removedFirst.push_back(table->start); });
    for (int i = 0; i < 400; ++i) {
        appendRange(*db, next, 100);
        next += 100;
    }
    EXPECT_LE(db->getFileMaxSize(), (1u << 20) / 10);
    EXPECT_FALSE(removedFirst.empty());
    EXPECT_EQ(removedFirst.front(), 1u);
    auto tables = db->getTables();
    EXPECT_GT(tables.front()->start, 1u);
    EXPECT_EQ(tables.back()->start + tables.back()->total - 1, next - 1);
    for (std::size_t i = 1; i < tables.size(); ++i)
        EXPECT_EQ(tables[i]->start, tables[i - 1]->start + tables[i - 1]->total);
    EXPECT_LT(db->size(tier::Hot), 2u << 20);
    // Deleted ids read as nothing; the kept ones read back.
    DbRecord r;
    EXPECT_EQ(db->read(1, r), 0u);
    expectAll(*db, tables.front()->start, next - 1);
    db->close();
    for (auto const& t : tables)
        EXPECT_TRUE(t->pathname.exists());
    EXPECT_FALSE(std::filesystem::exists(tmp.sub("a") + "/test-000000001.ztdb"));
}

TEST(DatabaseTest, LockHeldByAnotherProcessFailsAtOnce)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        DbDir dir(File(tmp.sub("a")), 0, tier::Hot);
        try {
            std::filesystem::create_directories(tmp.sub("a"));
            dir.lock("test", "test");
        } catch (...) {
            code = 1;
        }
        char c = static_cast<char>('0' + code);
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1); // hold the lock until the parent has tried
        ::_exit(code);
    }
    ChildProcess child(pid);
    // Only the child writes to the parent and reads from it: a child that dies shows as an end of file.
    ::close(toParent[1]);
    ::close(toChild[0]);
    struct Fds {
        int a, b;
        ~Fds()
        {
            ::close(a);
            ::close(b);
        }
    } const fds{toParent[0], toChild[1]};
    char c = 0;
    ASSERT_TRUE(readWithin(toParent[0], &c, 1, 60)) << "the child neither locked nor failed";
    ASSERT_EQ(c, '0');
    auto db = makeDatabase();
    EXPECT_THROW(db->open(locations, "test", "ztdb"), DatabaseLockError);
    EXPECT_FALSE(db->isOpen());
    c = 'x';
    ASSERT_EQ(::write(toChild[1], &c, 1), 1);
    int const status = child.waitFor(60);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Released with the other process: the open now works.
    EXPECT_NO_THROW(db->open(locations, "test", "ztdb"));
}

TEST(DatabaseTest, SameDirectoryTwiceInOneProcessIsRefused)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    auto first = makeDatabase();
    ASSERT_TRUE(first->open(locations, "test", "ztdb"));
    auto second = makeDatabase();
    EXPECT_THROW(second->open(locations, "test", "ztdb"), DatabaseLockError);
    first->close();
    EXPECT_NO_THROW(second->open(locations, "test", "ztdb"));
}

TEST(DatabaseTest, DamagedStateFileIsDiscardedAndDirectoryRescanned)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    std::uint64_t next = 1;
    {
        auto db = makeDatabase();
        db->open(locations, "test", "ztdb");
        db->setFileMaxSize(0);
        for (int i = 0; i < 15; ++i, next += 10)
            appendRange(*db, next, 10);
    }
    std::string const state = tmp.sub("a") + "/test-database.state";
    ASSERT_TRUE(std::filesystem::exists(state));
    struct Damage {
        char const* what;
        std::function<void(std::string&)> apply;
    };
    std::string const original = [&] {
        std::ifstream in(state, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    std::vector<Damage> damages = {
        {"wrong magic", [](std::string& s) { s[0] = 0x12; }},
        {"truncated", [](std::string& s) { s.resize(s.size() / 2); }},
        {"directory record of another path", [](std::string& s) {
             auto at = s.find("/a");
             if (at != std::string::npos) s[at + 1] = 'z';
         }},
        {"table in a foreign directory", [](std::string& s) {
             auto at = s.rfind("/a/");
             if (at != std::string::npos) s[at + 1] = 'q';
         }},
        {"huge counts", [](std::string& s) { s[8] = '\xff'; s[9] = '\xff'; s[10] = '\xff'; }},
    };
    for (auto const& damage : damages) {
        std::string bytes = original;
        damage.apply(bytes);
        {
            std::ofstream out(state, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        auto db = makeDatabase();
        ASSERT_NO_THROW(db->open(locations, "test", "ztdb")) << damage.what;
        EXPECT_EQ(db->total(), next - 1) << damage.what;
        expectAll(*db, 1, next - 1);
    }
}

TEST(DatabaseTest, ReadSkipsGapsStopsPastTheEndAndRewritesInPlace)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    auto db = makeDatabase();
    db->open(locations, "test", "ztdb");
    EXPECT_EQ(appendRange(*db, 1, 0), 0u); // empty batch: nothing, no file
    EXPECT_EQ(db->getFileCount(), 0u);
    db->setFileMaxSize(0);
    appendRange(*db, 1, 10);
    appendRange(*db, 11, 10);
    EXPECT_EQ(db->lastObjectNumber(), 21u);
    std::vector<std::uint64_t> ids = {3, 4, 5, 9, 15, 25, 26};
    std::vector<DbRecord> out(ids.size());
    auto it = out.begin();
    std::vector<unsigned long> seen;
    EXPECT_EQ(db->read(ids.begin(), ids.end(), [&](unsigned long id, DbRecord&) { seen.push_back(id); }, it), 5u);
    EXPECT_EQ(seen, (std::vector<unsigned long>{3, 4, 5, 9, 15}));
    // Rewrite an object of a closed file and of the write file.
    DbRecord changed = makeDbRecord(1);
    changed.text.assign(changed.text.size(), 'Z');
    EXPECT_EQ(db->write(1, changed), 1u);
    EXPECT_EQ(db->write(99, changed), 0u);
    DbRecord r;
    ASSERT_EQ(db->read(1, r), 1u);
    EXPECT_EQ(r, changed);
    EXPECT_EQ(db->getTable(1)->start, 1u);
}

TEST(DatabaseTest, BackgroundFlushModeRecyclesBuffersAndKeepsContents)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    auto db = std::make_unique<TestDatabase>();
    auto factory = std::make_unique<DbTestFactory>();
    factory->writeCacheSize = 0xFFFFFFFF;
    db->setFactory(std::move(factory));
    db->open(locations, "test", "ztdb");
    db->setFileMaxSize(1);
    std::uint64_t next = 1;
    for (int i = 0; i < 20; ++i, next += 2000)
        appendRange(*db, next, 2000);
    expectAll(*db, 1, next - 1);
    db->close();
    auto again = makeDatabase();
    again->open(locations, "test", "ztdb");
    expectAll(*again, 1, next - 1);
}

// Background flushes record the sizes of the files they close while state saves and table copies
// read them; the ThreadSanitizer build checks the sharing. Afterwards the totals add up.
TEST(DatabaseTest, BackgroundFlushWhileTheStateIsSaved)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a;b");
    auto db = std::make_unique<TestDatabase>();
    auto factory = std::make_unique<DbTestFactory>();
    factory->writeCacheSize = 0xFFFFFFFF;
    db->setFactory(std::move(factory));
    ASSERT_TRUE(db->open(locations, "test", "ztdb"));
    db->setFileMaxSize(0); // every batch rolls and queues a flush of the previous file
    std::atomic<bool> done{false};
    std::thread saver([&] {
        while (!done) {
            db->saveState();
            db->getTables();
        }
    });
    std::uint64_t next = 1;
    for (int i = 0; i < 40; ++i, next += 20)
        appendRange(*db, next, 20);
    done = true;
    saver.join();
    db->joinNl();
    auto const tables = db->getTables();
    std::uint64_t closed = 0;
    for (std::size_t i = 0; i + 1 < tables.size(); ++i) {
        EXPECT_GT(tables[i]->fileSize, 0u);
        closed += tables[i]->sizeOnDisk;
    }
    EXPECT_EQ(db->size(true), closed);
    EXPECT_EQ(db->size(tier::Any), closed);
    expectAll(*db, 1, next - 1);
}

// The reader limit, read-ahead and logging settings may change while reads, removals and their
// background tasks use them; the ThreadSanitizer build checks the sharing.
TEST(DatabaseTest, SettingsChangeWhileReadsAndRemovalsRun)
{
    DbTempDir tmp;
    auto db = makeDatabase();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    db->setFileMaxSize(0);
    std::uint64_t next = 1;
    for (int i = 0; i < 12; ++i, next += 20)
        appendRange(*db, next, 20);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (bool on = false; !done; on = !on) {
            db->setMaxReaders(on ? 2 : 5);
            db->setReverseReadCache(on);
            db->setAllowLogging(true);
        }
    });
    std::uint64_t first = 1;
    for (int i = 0; i < 6; ++i, first += 20) {
        expectAll(*db, first, next - 1);
        db->removeOldestFile(tier::Hot);
    }
    done = true;
    setter.join();
    db->joinNl();
    EXPECT_EQ(db->getFirstId(tier::Any), first);
    expectAll(*db, first, next - 1);
}

// An index file that claims no entries while its store holds objects is rebuilt from the store
// when the database loads the file: the file and its objects stay.
TEST(DatabaseTest, IndexWithoutEntriesDoesNotEmptyItsStore)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a");
    std::uint64_t next = 1;
    {
        auto db = makeDatabase();
        ASSERT_TRUE(db->open(locations, "test", "ztdb"));
        db->setFileMaxSize(0);
        for (int i = 0; i < 3; ++i, next += 20)
            appendRange(*db, next, 20);
        db->close();
    }
    // Without the state file every file is opened and checked.
    std::filesystem::remove(tmp.sub("a") + "/test-database.state");
    std::filesystem::resize_file(tmp.sub("a") + "/test-000000001.ztdbindex", 14);
    auto again = makeDatabase();
    ASSERT_TRUE(again->open(locations, "test", "ztdb"));
    EXPECT_TRUE(std::filesystem::exists(tmp.sub("a") + "/test-000000001.ztdb"));
    EXPECT_EQ(again->getTables().size(), 3u);
    EXPECT_EQ(again->total(), next - 1);
    expectAll(*again, 1, next - 1);
}

TEST(DatabaseTest, SetFileMaxSizeKeeps64Bits)
{
    auto db = makeDatabase();
    db->setFileMaxSize(4096);
    EXPECT_EQ(db->getFileMaxSize(), 4096ull << 20);
    db->setFlags(0xFFFFFFFF);
    EXPECT_EQ(db->getFlags(), 0xFFFFFFE1u);
}

// Exposes the lock and the checkpoint queue so that the last-hour figures can be driven by
// explicit times.
class RateProbe : public TestDatabase {
public:
    using TestDatabase::_lock;
    using TestDatabase::_statsMutex;
    using TestDatabase::_velocityCheckpoints;

    std::size_t checkpoints()
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        return _velocityCheckpoints.size();
    }
    boost::posix_time::ptime oldestCheckpoint()
    {
        boost::lock_guard<boost::mutex> guard(_statsMutex);
        return _velocityCheckpoints.front().time;
    }
};

std::unique_ptr<RateProbe> makeRateProbe()
{
    auto db = std::make_unique<RateProbe>();
    db->setFactory(std::make_unique<DbTestFactory>());
    return db;
}

TEST(DatabaseTest, LastHourFiguresCountNewFilesWholeAndAnOlderFileByItsGrowth)
{
    using boost::posix_time::minutes;
    DbTempDir tmp;
    auto db = makeRateProbe();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    appendRange(*db, 1, 10);
    auto first = db->getTables().back();
    auto const created = first->fileCreationTime;
    ASSERT_FALSE(created.is_special());

    // Created ten minutes ago: the whole file.
    ASSERT_TRUE(db->updateLastHourStats(created + minutes(10)));
    EXPECT_EQ(db->getStats().bytesWrittenLastHour, first->sizeOnDisk.load());
    EXPECT_EQ(db->getStats().objectsWrittenLastHour, 10u);

    // Seventy minutes on, the file is older than the hour and has not grown since the checkpoint.
    ASSERT_TRUE(db->updateLastHourStats(created + minutes(70)));
    EXPECT_EQ(db->getStats().bytesWrittenLastHour, 0u);
    EXPECT_EQ(db->getStats().objectsWrittenLastHour, 0u);

    // It grows; two hours after creation only the growth since the checkpoint of minute 70 counts.
    appendRange(*db, 11, 20);
    auto grown = db->getTables().back();
    ASSERT_EQ(grown->filenum, first->filenum);
    ASSERT_TRUE(db->updateLastHourStats(created + minutes(120)));
    EXPECT_EQ(db->getStats().bytesWrittenLastHour, grown->sizeOnDisk.load() - first->sizeOnDisk.load());
    EXPECT_EQ(db->getStats().objectsWrittenLastHour, 20u);

    // No checkpoint of the hour but the one just taken: nothing written.
    ASSERT_TRUE(db->updateLastHourStats(created + minutes(240)));
    EXPECT_EQ(db->getStats().bytesWrittenLastHour, 0u);
    EXPECT_EQ(db->getStats().objectsWrittenLastHour, 0u);
    EXPECT_EQ(db->checkpoints(), 1u);

    // A file rolled within the hour counts whole, and the older file (also created within the
    // hour here) is not counted a second time through its checkpoint.
    db->setFileMaxSize(0);
    appendRange(*db, 31, 5);
    auto tables = db->getTables();
    ASSERT_EQ(tables.size(), 2u);
    ASSERT_TRUE(db->updateLastHourStats(tables.back()->fileCreationTime + minutes(10)));
    EXPECT_EQ(db->getStats().bytesWrittenLastHour, tables[0]->sizeOnDisk.load() + tables[1]->sizeOnDisk.load());
    EXPECT_EQ(db->getStats().objectsWrittenLastHour, 35u);
}

TEST(DatabaseTest, VelocityCheckpointsOnePerSecondAndAtMostAnHour)
{
    using boost::posix_time::milliseconds;
    using boost::posix_time::seconds;
    DbTempDir tmp;
    auto db = makeRateProbe();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    appendRange(*db, 1, 3);
    auto const t = db->getTables().back()->fileCreationTime;
    ASSERT_TRUE(db->updateLastHourStats(t));
    ASSERT_TRUE(db->updateLastHourStats(t + milliseconds(500))); // same whole second
    EXPECT_EQ(db->checkpoints(), 1u);
    for (int i = 1; i <= 3600; ++i)
        ASSERT_TRUE(db->updateLastHourStats(t + seconds(i)));
    // The checkpoint of second 0 is still within the hour but is the 3601st: it goes.
    EXPECT_EQ(db->checkpoints(), 3600u);
    EXPECT_EQ(db->oldestCheckpoint(), t + seconds(1));
}

TEST(DatabaseTest, CheckpointSkippedWithoutWriteStoreAndRetriedWhileLockIsBusy)
{
    DbTempDir tmp;
    auto db = makeRateProbe();
    ASSERT_TRUE(db->open(hotDirs(tmp, "a"), "test", "ztdb"));
    auto const now = boost::posix_time::second_clock::universal_time();
    EXPECT_TRUE(db->updateLastHourStats(now)); // nothing written in this session
    EXPECT_EQ(db->checkpoints(), 0u);
    appendRange(*db, 1, 3);
    {
        boost::unique_lock<boost::shared_mutex> exclusive(db->_lock);
        EXPECT_FALSE(db->updateLastHourStats(now));
    }
    EXPECT_EQ(db->checkpoints(), 0u);
    {
        boost::shared_lock<boost::shared_mutex> shared(db->_lock); // readers do not hold it up
        EXPECT_TRUE(db->updateLastHourStats(now));
    }
    EXPECT_EQ(db->checkpoints(), 1u);
}

// A child appends in a loop and reports each id after a flush; it is killed at a random moment.
// Every reopen must succeed and every reported object must read back. Every third child is killed
// at once, wherever it is (opening included); the others only once they have reported their first
// flush, so that a slow child (a loaded machine, a sanitizer build) is still killed while appending.
TEST(DatabaseTest, SurvivesKillsWhileAppending)
{
    ZT_SKIP_THREADED_CHILD_UNDER_TSAN();
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a;b");
    std::mt19937 random(12345);
    std::uint64_t reported = 0;
    for (int round = 0; round < 50; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            try {
                auto db = makeDatabase();
                db->open(locations, "test", "ztdb");
                db->setFileMaxSize(1);
                std::uint64_t next = db->lastObjectNumber() == 0 ? 1 : db->lastObjectNumber();
                while (true) {
                    auto records = batch(next, 7);
                    std::uint64_t const got = db->write(records.begin(), records.end());
                    if (got != next)
                        ::_exit(3);
                    db->flush();
                    next += 7;
                    std::uint64_t const done = next - 1;
                    if (::write(fds[1], &done, sizeof(done)) != sizeof(done))
                        ::_exit(4);
                }
            } catch (...) {
                ::_exit(2);
            }
        }
        ChildProcess child(pid);
        ::close(fds[1]);
        std::uint64_t done = 0;
        if (round % 3 != 0) {
            ASSERT_TRUE(readWithin(fds[0], &done, sizeof(done), 60)) << "round " << round << ": no first flush";
            reported = std::max(reported, done);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + random() % 60));
        int const status = child.kill();
        while (::read(fds[0], &done, sizeof(done)) == sizeof(done))
            reported = std::max(reported, done);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

        auto db = makeDatabase();
        ASSERT_NO_THROW(db->open(locations, "test", "ztdb")) << "round " << round;
        if (reported > 0) {
            ASSERT_GE(db->lastObjectNumber(), reported + 1) << "round " << round;
        }
        if (reported > 0)
            expectAll(*db, std::max<std::uint64_t>(1, reported > 200 ? reported - 200 : 1), reported);
    }
    // Children that never got to append (one stuck at open, say) would make the checks above empty.
    ASSERT_GT(reported, 0u);
    auto db = makeDatabase();
    db->open(locations, "test", "ztdb");
    expectAll(*db, 1, reported);
}

TEST(DatabaseTest, OneWriterRollingWhileEightReadersReadSortedLists)
{
    DbTempDir tmp;
    auto locations = hotDirs(tmp, "a;b");
    auto db = makeDatabase();
    db->open(locations, "test", "ztdb");
    db->setFileMaxSize(0);
    appendRange(*db, 1, 100);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> written{100};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        std::uint64_t next = 101;
        for (int i = 0; i < 120; ++i, next += 25) {
            appendRange(*db, next, 25);
            written = next + 24;
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r)
        readers.emplace_back([&, r] {
            std::mt19937 random(r);
            while (!stop) {
                std::uint64_t const top = written.load();
                std::vector<std::uint64_t> ids;
                std::uint64_t id = 1 + random() % 10;
                while (id <= top && ids.size() < 200) {
                    ids.push_back(id);
                    id += 1 + random() % 5;
                }
                std::vector<DbRecord> out(ids.size());
                auto it = out.begin();
                std::vector<std::uint64_t> got;
                std::uint32_t const n =
                    db->read(ids.begin(), ids.end(), [&](unsigned long i, DbRecord&) { got.push_back(i); }, it);
                if (n != ids.size())
                    ++failures;
                for (std::size_t i = 0; i < n; ++i)
                    if (!(out[i] == makeDbRecord(got[i])) || got[i] != ids[i])
                        ++failures;
            }
        });
    writer.join();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    expectAll(*db, 1, written.load());
}

} // namespace
} // namespace zt::test
