// The storage road on real databases: sessions in pages numbered by the session id stage and
// written by the session write stage, read back after the databases are reopened.

#include "PcsTestPools.h"
#include "support/TestSupport.h"
#include "../support/LogCapture.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtStream/File.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/SessionIdWork.h"
#include "ZtDecoderShared/SessionWriteWork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;
using test::SessionShape;

constexpr time_t STAGES_BASE_TIME = 1700000000;

Meta sessionIdMeta()
{
    Meta meta(0, "sessionid", 0);
    meta.setValue(uint64_t(0));
    return meta;
}

Meta stagesTimeMeta(time_t time)
{
    Meta meta(0, "time", 0);
    meta.setTime(time);
    return meta;
}

/// A parsed log session's items: its id item, its time and the given text items.
std::vector<Meta> logMetas(std::vector<std::pair<char const*, std::string>> const& items, uint32_t transientAt = ~0u)
{
    std::vector<Meta> metas{sessionIdMeta(), stagesTimeMeta(STAGES_BASE_TIME)};
    for (size_t i = 0; i < items.size(); ++i) {
        metas.push_back(test::textMeta(items[i].first, items[i].second,
                                       i + 2 == transientAt ? Meta::FLAG_TRANSIENT : 0u));
    }
    return metas;
}

class StorageStagesTest : public ::testing::Test {
protected:
    StorageStagesTest() : _pools(16, 64, 2048) { openDatabase(); }

    void openDatabase(std::string const& hash = "")
    {
        _db = std::make_unique<AssemblerDatabase>();
        if (!hash.empty()) {
            _db->setHash(hash, "session,meta,packet", File(_tmp.file("hashes")));
        }
        auto dirs = [&](char const* name) {
            return DbDirectory::parseLocations(_tmp.file(name), "MB", tier::Hot);
        };
        _db->open(dirs("packet"), dirs("meta"), dirs("session"), false);
        _collection = std::make_unique<DataCollection>("default", _db.get(), nullptr);
        _collections = DataCollectionMap();
        _collections.assign_and_push("default", _collection.get());
    }

    void reopenDatabase()
    {
        _db->close();
        openDatabase();
    }

    /// The stages started on a new, empty database in the same folder.
    void startOnEmptyDatabase(std::string const& hash = "")
    {
        _db->close();
        std::filesystem::remove_all(_tmp.path());
        std::filesystem::create_directories(_tmp.path());
        openDatabase(hash);
        startStages();
    }

    /// Both stages bound to the pipelines the capture system gives them, started on the database.
    void startStages(CaptureMode mode = CaptureMode::LOGS)
    {
        _idWork = std::make_unique<SessionIdWork>(mode);
        _idWork->setManager(&_pools.manager);
        _idWork->setPipelines(PCS::SESSION_PARSED, PCS::SESSION_ID);
        _idWork->setDatabase(_db.get());
        _idWork->validate();
        _idWork->start();
        _writeWork = std::make_unique<SessionWriteWork>();
        _writeWork->setManager(&_pools.manager);
        _writeWork->setPipelines(PCS::SESSION_WRITE, PCS::SESSION_INDEX);
        _writeWork->setDataCollectionMap(_collections);
        _writeWork->init(&_pools.manager.getState());
        _writeWork->start();
    }

    /// A parsed session with its log event, queued in "parsed".
    SessionHeader* addParsed(SessionShape const& shape, std::vector<Meta> const& metas)
    {
        auto pages = _pools.buildSession(shape, metas);
        SessionHeader* header = pages.front()->header<SessionHeader>();
        if (!shape.correlationResult) {
            MemPage* packetPage = _pools.packetPage({{&header->session}});
            _packetPages.push_back(packetPage);
            header->session.first = PcsTestPools::packet(packetPage, 0);
        }
        _pools.queue(pages, PCS::SESSION_PARSED);
        return header;
    }

    static void runUntilIdle(PcsWork& work)
    {
        while (work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
    }

    /// What lies between the two stages (export, assembler, collection id, correlation) only
    /// moves the sessions on, in order.
    void moveIdToWrite()
    {
        while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ID, 0, 0)) {
            ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_WRITE, page));
        }
    }

    void writeEmptySessions(int count)
    {
        for (int i = 0; i < count; ++i) {
            Session s;
            s.zeroize();
            _db->write(s);
        }
    }

    void openSecondDatabase(AssemblerDatabase& second)
    {
        auto dirs = [&](char const* name) {
            return DbDirectory::parseLocations(_tmp.file(std::string("second-") + name), "MB", tier::Hot);
        };
        second.open(dirs("packet"), dirs("meta"), dirs("session"), false);
    }

    void runRoad()
    {
        runUntilIdle(*_idWork);
        moveIdToWrite();
        runUntilIdle(*_writeWork);
    }

    test::TempDir _tmp;
    PcsTestPools _pools;
    std::unique_ptr<AssemblerDatabase> _db;
    std::unique_ptr<DataCollection> _collection;
    DataCollectionMap _collections;
    std::unique_ptr<SessionIdWork> _idWork;
    std::unique_ptr<SessionWriteWork> _writeWork;
    std::vector<MemPage*> _packetPages;
};

struct RoadCase {
    char const* what;
    uint32_t flags;
    bool withMeta;
    uint32_t transientAt; // index of a transient item, ~0u for none
    uint64_t expectedId;  // 0: takes no id and is not stored
};

TEST_F(StorageStagesTest, SessionsFromPagesAreNumberedStoredAndReadBackAfterReopening)
{
    std::vector<RoadCase> const cases{
        {"first stored session takes id 1", 0, true, ~0u, 1},
        {"a filtered session takes no id", Session::FILTER, true, ~0u, 0},
        {"a session without meta takes no id", 0, false, ~0u, 0},
        {"ids go on without a gap", 0, true, ~0u, 2},
        {"a transient item is kept out of the database", 0, true, 3, 3},
        {"a session spread over several pages", 0, true, ~0u, 4},
    };
    startStages();
    std::vector<SessionHeader*> headers;
    std::vector<std::vector<Meta>> written;
    for (RoadCase const& c : cases) {
        std::vector<std::pair<char const*, std::string>> items{{"alias.host", std::string("host-") + c.what},
                                                                {"msg.id", "event"},
                                                                {"device.type", "linux"}};
        if (std::string(c.what).find("several pages") != std::string::npos) {
            std::string const filler(30, 'x');
            for (int i = 0; i < 40; ++i) {
                items.push_back({"alias.host", filler + std::to_string(i)});
            }
        }
        std::vector<Meta> metas = c.withMeta ? logMetas(items, c.transientAt) : std::vector<Meta>{};
        written.push_back(metas);
        headers.push_back(addParsed(SessionShape{0, c.flags, 0, STAGES_BASE_TIME}, metas));
    }
    runRoad();
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_INDEX), _pools.totalPages(PCS::SESSION_POOL) -
                                                                       _pools.size(PCS::SESSION_POOL, PCS::SESSION_EMPTY));
    EXPECT_TRUE(_writeWork->getWriteError().empty());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(headers[i]->session.id, cases[i].expectedId);
        if (cases[i].expectedId != 0) {
            // The log event carries its session's id for the collection-id stage.
            EXPECT_EQ(PcsPacket::getSessionId(headers[i]->session.first), cases[i].expectedId);
        }
    }
    EXPECT_EQ(_db->lastSessionNumber(), 5u);

    reopenDatabase();
    EXPECT_EQ(_db->lastSessionNumber(), 5u);
    uint64_t nextMetaId = 1;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (cases[i].expectedId == 0) {
            continue;
        }
        std::vector<Meta> expected;
        for (Meta const& m : written[i]) {
            if (PersistedMetaFilter::shouldPersist(m)) {
                expected.push_back(m);
            }
        }
        SessionData session;
        std::vector<Meta> metas;
        ASSERT_EQ(_db->readSession(cases[i].expectedId, session, metas), expected.size());
        EXPECT_EQ(session.id, cases[i].expectedId);
        EXPECT_EQ(session.metaId1, nextMetaId);
        ASSERT_EQ(metas.size(), expected.size());
        EXPECT_EQ(session.metaId2, nextMetaId + expected.size() - 1);
        for (size_t k = 0; k < metas.size(); ++k) {
            EXPECT_EQ(metas[k].getId(), nextMetaId + k);
            EXPECT_EQ(metas[k].getSession(), cases[i].expectedId);
            EXPECT_EQ(metas[k].getType(), expected[k].getType());
            if (k == 0) {
                EXPECT_EQ(metas[k].getValue().getUInt64(), cases[i].expectedId);
            } else {
                EXPECT_EQ(metas[k].getValue().compare(expected[k].getValue()), 0) << k;
            }
        }
        nextMetaId += expected.size();
    }
}

TEST_F(StorageStagesTest, IdsContinueTheDatabaseAfterARestart)
{
    startStages();
    for (int i = 0; i < 2; ++i) {
        addParsed(SessionShape{0, 0, 0, STAGES_BASE_TIME}, logMetas({{"alias.host", "before"}}));
    }
    runRoad();
    reopenDatabase();

    startStages();
    SessionHeader* filtered = addParsed(SessionShape{0, Session::FILTER, 0, STAGES_BASE_TIME}, logMetas({{"alias.host", "f"}}));
    SessionHeader* next = addParsed(SessionShape{0, 0, 0, STAGES_BASE_TIME}, logMetas({{"alias.host", "after"}}));
    runRoad();
    EXPECT_EQ(filtered->session.id, 0u);
    EXPECT_EQ(next->session.id, 3u);
    EXPECT_EQ(next->session.metaId1, 7u);
    reopenDatabase();
    SessionData session;
    std::vector<Meta> metas;
    ASSERT_EQ(_db->readSession(3, session, metas), 3u);
    EXPECT_EQ(metas[0].getId(), 7u);
    EXPECT_EQ(metas[2].getValue().compare(test::textMeta("alias.host", "after").getValue()), 0);
}

TEST_F(StorageStagesTest, IdStageNumbersCorrelationResultsWithoutAPacket)
{
    // The database's newest session is 41.
    for (int i = 0; i < 41; ++i) {
        Session s;
        s.zeroize();
        _db->write(s);
    }
    startStages();
    SessionHeader* a = addParsed(SessionShape{}, logMetas({{"alias.host", "a"}}));
    SessionHeader* none = addParsed(SessionShape{}, {});
    SessionHeader* result = addParsed(SessionShape{0, 0, 0, STAGES_BASE_TIME, true}, logMetas({{"alias.host", "r"}}));
    SessionHeader* b = addParsed(SessionShape{}, logMetas({{"alias.host", "b"}}));
    runUntilIdle(*_idWork);
    EXPECT_EQ(a->session.id, 42u);
    EXPECT_EQ(none->session.id, 0u);
    EXPECT_EQ(result->session.id, 43u);
    EXPECT_EQ(result->session.first, nullptr);
    EXPECT_EQ(b->session.id, 44u);
    EXPECT_EQ(_idWork->nextSessionId(), 45u);
    EXPECT_EQ(_idWork->work(nullptr), WorkUnit::NOTHING_DONE);
}

// With several collections each numbers against its own session database: numbered against
// the default one, a session of another collection did not continue its database and stopped
// the write path.
TEST_F(StorageStagesTest, EachCollectionIsNumberedAndStoredAgainstItsOwnDatabase)
{
    writeEmptySessions(5);
    AssemblerDatabase second;
    openSecondDatabase(second);
    DataCollection secondCollection("second", &second, nullptr);
    _collections.assign_and_push("second", &secondCollection);

    startStages();
    _idWork->setDataCollectionMap(_collections);
    _idWork->start();
    SessionHeader* a = addParsed(SessionShape{0, 0, 1, STAGES_BASE_TIME}, logMetas({{"alias.host", "a"}}));
    SessionHeader* b = addParsed(SessionShape{0, 0, 0, STAGES_BASE_TIME}, logMetas({{"alias.host", "b"}}));
    SessionHeader* c = addParsed(SessionShape{0, 0, 1, STAGES_BASE_TIME}, logMetas({{"alias.host", "c"}}));
    SessionHeader* unknown = addParsed(SessionShape{0, 0, 7, STAGES_BASE_TIME}, logMetas({{"alias.host", "u"}}));
    runRoad();
    EXPECT_TRUE(_writeWork->getWriteError().empty()) << _writeWork->getWriteError();
    EXPECT_EQ(a->session.id, 1u);
    EXPECT_EQ(b->session.id, 6u);
    EXPECT_EQ(c->session.id, 2u);
    EXPECT_EQ(PcsPacket::getSessionId(c->session.first), 2u);
    EXPECT_EQ(unknown->session.id, 0u);
    EXPECT_NE(unknown->session.flags & Session::FILTER, 0u);
    EXPECT_EQ(_idWork->getUnknownCollectionCount(), 1u);
    EXPECT_EQ(_idWork->nextSessionId(1), 3u);
    EXPECT_EQ(second.lastSessionNumber(), 3u);
    EXPECT_EQ(_db->lastSessionNumber(), 7u);

    SessionData session;
    std::vector<Meta> metas;
    ASSERT_EQ(second.readSession(2, session, metas), 3u);
    EXPECT_EQ(metas[2].getValue().compare(test::textMeta("alias.host", "c").getValue()), 0);
    second.close();
}

// In network capture the assemblers number packets in one sequence against the default
// database, and another collection's packet database numbers its records by position: a session
// the rules put there had its packets stored under other numbers than their ids. Such a session
// now stays in the default collection, on every one of its pages.
TEST_F(StorageStagesTest, ANetworkSessionStaysInTheDefaultCollection)
{
    writeEmptySessions(5);
    AssemblerDatabase second;
    openSecondDatabase(second);
    DataCollection secondCollection("second", &second, nullptr);
    _collections.assign_and_push("second", &secondCollection);

    startStages(CaptureMode::NETWORK);
    _idWork->setDataCollectionMap(_collections);
    _idWork->start();
    std::string const longText(900, 'x');
    auto pages = _pools.buildSession(
        SessionShape{0, 0, 1, STAGES_BASE_TIME},
        logMetas({{"alias.host", longText}, {"alias.host", longText}, {"alias.host", longText}}));
    ASSERT_GT(pages.size(), 1u);
    SessionHeader* header = pages.front()->header<SessionHeader>();
    MemPage* packetPage = _pools.packetPage({{&header->session}});
    _packetPages.push_back(packetPage);
    header->session.first = PcsTestPools::packet(packetPage, 0);
    _pools.queue(pages, PCS::SESSION_PARSED);
    SessionHeader* other = addParsed(SessionShape{0, 0, 0, STAGES_BASE_TIME}, logMetas({{"alias.host", "b"}}));

    test::LogCapture log;
    runRoad();
    _idWork->sync();
    EXPECT_TRUE(_writeWork->getWriteError().empty()) << _writeWork->getWriteError();
    for (MemPage* page : pages) {
        EXPECT_EQ(page->header<SessionHeader>()->handle, 0u);
        EXPECT_EQ(page->header<SessionHeader>()->session.collectionHandle, 0u);
    }
    EXPECT_EQ(header->session.id, 6u);
    EXPECT_EQ(other->session.id, 7u);
    EXPECT_EQ(_idWork->getKeptInDefaultCount(), 1u);
    EXPECT_TRUE(log.contains("Decoder", "1 network sessions were kept in the default collection"));
    EXPECT_EQ(_db->lastSessionNumber(), 8u);
    EXPECT_EQ(second.lastSessionNumber(), 0u);

    SessionData session;
    std::vector<Meta> metas;
    ASSERT_EQ(_db->readSession(6, session, metas), 5u);
    EXPECT_EQ(session.id, 6u);
    second.close();
}

TEST_F(StorageStagesTest, IdStageRefusesAClosedDatabase)
{
    SessionIdWork work(CaptureMode::NETWORK);
    work.setDatabase(_db.get());
    EXPECT_NO_THROW(work.validate());
    _db->close();
    work.setDatabase(_db.get());
    EXPECT_THROW(work.validate(), LogicError);
}

// A database write that fails stops the write path with the error kept: before, the exception
// was dropped, the session went on as if written, and the next session hit an assertion on its
// id. Now the failed session and every later one go on filtered and counted, and nothing more
// is written.
TEST_F(StorageStagesTest, AFailedWriteStopsTheWritePathAndLosesNothingSilently)
{
    for (std::string const failing : {"meta", "session"}) {
        SCOPED_TRACE(failing);
        reopenDatabase();
        startOnEmptyDatabase();
        test::LogCapture logs;
        std::vector<SessionHeader*> headers;
        for (int i = 0; i < 4; ++i) {
            headers.push_back(addParsed(SessionShape{}, logMetas({{"alias.host", "h" + std::to_string(i)}})));
        }
        runUntilIdle(*_idWork);
        // The first session is written, then the database fails before the others arrive.
        ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_WRITE,
                                       _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_ID, 0, 0)));
        ASSERT_NE(_writeWork->work(nullptr), WorkUnit::NOTHING_DONE);
        if (failing == "meta") {
            _db->getMetaDatabase().close();
        } else {
            _db->getSessionDatabase().close();
        }
        moveIdToWrite();
        runUntilIdle(*_writeWork);

        EXPECT_TRUE(_writeWork->writesStopped());
        EXPECT_FALSE(_writeWork->getWriteError().empty());
        EXPECT_EQ(_writeWork->getUnwrittenSessions(), 3u);
        EXPECT_EQ(headers[0]->session.flags & Session::FILTER, 0u);
        for (int i = 1; i < 4; ++i) {
            EXPECT_NE(headers[i]->session.flags & Session::FILTER, 0u) << i;
        }
        // Every session went on to the index pipeline.
        EXPECT_EQ(_pools.drainSessions(PCS::SESSION_INDEX).size(), 4u);
        _writeWork->sync();
        EXPECT_FALSE(logs.find("Session and meta writes are stopped after a database error").empty());
        EXPECT_FALSE(logs.find("3 sessions with their meta were not written").empty());

        reopenDatabase();
        EXPECT_EQ(_db->lastSessionNumber(), 2u);
        // Meta stored for a session that was not is trimmed when the databases open.
        EXPECT_EQ(_db->lastMetaNumber(), 4u);
        while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_INDEX, 0, 0)) {
            ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page));
        }
    }
}

// A session whose id does not continue the collection's session database (numbered against
// another database) is an error of the write path, not the end of the process.
TEST_F(StorageStagesTest, ASessionIdThatDoesNotContinueTheDatabaseIsNotWritten)
{
    startStages();
    addParsed(SessionShape{}, logMetas({{"alias.host", "a"}}));
    runUntilIdle(*_idWork);
    moveIdToWrite();
    _db->write(*std::make_unique<Session>(Session{}));
    runUntilIdle(*_writeWork);
    EXPECT_TRUE(_writeWork->writesStopped());
    EXPECT_NE(_writeWork->getWriteError().find("does not continue the session database"), std::string::npos);
    EXPECT_EQ(_db->lastMetaNumber(), 0u);
}

// One pass writes its sessions together: a session in the middle whose id does not continue the
// database stops the write path there, the sessions before it are stored whole with their meta,
// and neither it nor a later one leaves a record behind.
TEST_F(StorageStagesTest, APassStoresTheSessionsBeforeOneThatDoesNotContinueTheDatabase)
{
    for (size_t const wrongAt : {size_t(0), size_t(2), size_t(3)}) {
        SCOPED_TRACE(wrongAt);
        reopenDatabase();
        startOnEmptyDatabase();
        std::vector<SessionHeader*> headers;
        for (int i = 0; i < 4; ++i) {
            headers.push_back(addParsed(SessionShape{}, logMetas({{"alias.host", "h" + std::to_string(i)}})));
        }
        runUntilIdle(*_idWork);
        headers[wrongAt]->session.id += 40;
        moveIdToWrite();
        ASSERT_NE(_writeWork->work(nullptr), WorkUnit::NOTHING_DONE);
        EXPECT_EQ(_writeWork->work(nullptr), WorkUnit::NOTHING_DONE);

        EXPECT_NE(_writeWork->getWriteError().find("does not continue the session database"), std::string::npos);
        EXPECT_EQ(_writeWork->getUnwrittenSessions(), 4u - wrongAt);
        for (size_t i = 0; i < headers.size(); ++i) {
            EXPECT_EQ((headers[i]->session.flags & Session::FILTER) != 0, i >= wrongAt) << i;
        }
        EXPECT_EQ(_pools.drainSessions(PCS::SESSION_INDEX).size(), 4u);

        reopenDatabase();
        // An empty database answers 0, one with sessions its next id.
        EXPECT_EQ(_db->lastSessionNumber(), wrongAt == 0 ? 0u : wrongAt + 1);
        EXPECT_EQ(_db->lastMetaNumber(), wrongAt == 0 ? 0u : 3 * wrongAt + 1);
        for (size_t i = 0; i < wrongAt; ++i) {
            SessionData session;
            std::vector<Meta> metas;
            ASSERT_EQ(_db->readSession(i + 1, session, metas), 3u) << i;
            EXPECT_EQ(session.metaId1, 3 * i + 1);
            EXPECT_EQ(session.metaId2, 3 * i + 3);
            EXPECT_EQ(metas[0].getValue().getUInt64(), i + 1);
            EXPECT_EQ(metas[2].getValue().compare(test::textMeta("alias.host", "h" + std::to_string(i)).getValue()),
                      0);
        }
        while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_INDEX, 0, 0)) {
            ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page));
        }
    }
}

TEST_F(StorageStagesTest, WriteStageCountsMetaBytesSinceStartWhileIdsContinue)
{
    startStages();
    addParsed(SessionShape{}, logMetas({{"alias.host", "abcd"}}, ~0u));
    runRoad();
    unsigned int sessionPages = 0;
    unsigned int metaPages = 0;
    unsigned long metaBytes = 0;
    _writeWork->sync();
    _writeWork->stats(sessionPages, metaPages, metaBytes);
    // sessionid (8) + time (8) + "abcd" (4), each with 8 bytes more.
    EXPECT_EQ(metaBytes, 8u + 8u + 4u + 3u * 8u);
    _writeWork->start();
    _writeWork->sync();
    _writeWork->stats(sessionPages, metaPages, metaBytes);
    EXPECT_EQ(metaBytes, 0u);
    addParsed(SessionShape{}, logMetas({{"alias.host", "x"}}));
    runRoad();
    EXPECT_EQ(_db->lastSessionNumber(), 3u);
}

// With hashing configured, every store file the stages wrote gets a side file whose digest is
// the one the system's tools compute over the file as it was closed.
TEST_F(StorageStagesTest, HashSideFilesOfTheWrittenDatabasesAgreeWithTheDigestTools)
{
    struct Case {
        char const* algorithm;
        char const* tool;
    } const cases[] = {{"sha256", "sha256sum"}, {"sha1", "sha1sum"}, {"md5", "md5sum"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.algorithm);
        startOnEmptyDatabase(c.algorithm);
        for (int i = 0; i < 3; ++i) {
            addParsed(SessionShape{}, logMetas({{"alias.host", "host" + std::to_string(i)}}));
        }
        runRoad();
        _db->close();

        std::regex const record(R"re(hexHash="([0-9A-F]+)" sourcePathname="([^"]+)")re");
        size_t checked = 0;
        for (auto const& entry : std::filesystem::directory_iterator(_tmp.file("hashes"))) {
            std::string const text = test::readFile(entry.path().string());
            auto last = std::sregex_iterator(text.begin(), text.end(), record);
            ASSERT_NE(last, std::sregex_iterator()) << text;
            for (auto it = last; it != std::sregex_iterator(); ++it) {
                last = it;
            }
            std::string hex = (*last)[1];
            std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
            std::string const source = (*last)[2];
            std::string const line = test::runCommand(std::string(c.tool) + " '" + source + "'");
            EXPECT_EQ(hex, line.substr(0, line.find(' '))) << source;
            ++checked;
        }
        // The meta and session stores at least; the packet database got nothing to hold.
        EXPECT_GE(checked, 2u);
        openDatabase();
    }
}

} // namespace
} // namespace zt
