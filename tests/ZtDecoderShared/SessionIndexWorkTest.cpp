// The session index stage gives every written session, with its persisted meta, to its
// collection's index, and passes every session on to "stream".

#include "PcsTestPools.h"
#include "../support/LogCapture.h"

#include "ZtData/Language/Language.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/MetaIndexEngine.h"
#include "ZtDecoderShared/SessionIndexWork.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::PcsTestPools;
using test::SessionShape;
using T = LanguageToken;

constexpr time_t INDEX_BASE_TIME = 1700000090;

Meta idMeta(uint64_t id)
{
    Meta meta(0, "sessionid", 0);
    meta.setValue(id);
    return meta;
}

Meta indexTimeMeta()
{
    Meta meta(0, "time", 0);
    meta.setTime(INDEX_BASE_TIME);
    return meta;
}

class SessionIndexWorkTest : public ::testing::Test {
protected:
    SessionIndexWorkTest()
    {
        _language.addToken(LanguageKey("time"), ztTimeT, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
        _language.addToken(LanguageKey("alias.host"), ztText, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
        _language.addToken(LanguageKey("msg.id"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0, T::none, 1.0, 256);
        _engine = std::make_shared<MetaIndexEngine>(_language);
        _collection = std::make_unique<DataCollection>("default", std::shared_ptr<AssemblerDatabase>(), &_language,
                                                       _engine);
        _map.assign_and_push("default", _collection.get());
        _work.setManager(&_pools.manager);
        _work.setPipelines(PCS::SESSION_INDEX, PCS::SESSION_STREAM);
        _work.setDataCollectionMap(_map);
        _work.start();
    }

    void add(uint64_t id, std::vector<Meta> metas, uint32_t flags = 0)
    {
        uint64_t metaId = id * 10;
        for (Meta& meta : metas) {
            meta.setValues(metaId++, id);
        }
        _pools.addSession(SessionShape{id, flags}, metas, PCS::SESSION_INDEX);
    }

    void runUntilIdle()
    {
        while (_work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
    }

    std::set<uint64_t> hosts(std::string const& value) const
    {
        return _engine->sessionsFor(LanguageKey("alias.host"), value);
    }

    PcsTestPools _pools;
    Language _language;
    std::shared_ptr<MetaIndexEngine> _engine;
    std::unique_ptr<DataCollection> _collection;
    DataCollectionMap _map;
    SessionIndexWork _work;
};

TEST_F(SessionIndexWorkTest, WrittenSessionsReachTheIndexAndEverySessionGoesOn)
{
    struct Case {
        char const* what;
        uint64_t id;
        std::vector<Meta> metas;
        uint32_t flags;
        bool indexed;
        char const* log; // failure logged for the session, if any
    };
    std::vector<Case> const cases{
        {"a written session", 1, {idMeta(1), indexTimeMeta(), test::textMeta("alias.host", "h")}, 0, true, nullptr},
        {"only its id item", 2, {idMeta(2)}, 0, false, "Session 2 does not have time meta"},
        {"a text where the time belongs",
         3,
         {idMeta(3), test::textMeta("alias.host", "h"), test::textMeta("alias.host", "h")},
         0,
         false,
         "Session 3 session time is in the incorrect format"},
        {"marked noindex", 4, {idMeta(4), indexTimeMeta(), test::textMeta("alias.host", "h")}, 0x100, false, nullptr},
        {"filtered (or not written)", 5, {idMeta(5), indexTimeMeta(), test::textMeta("alias.host", "h")}, Session::FILTER,
         false, nullptr},
        {"transient items stay out",
         6,
         {idMeta(6), indexTimeMeta(), test::textMeta("alias.host", "h", Meta::FLAG_TRANSIENT),
          test::textMeta("alias.host", "kept")},
         0,
         true,
         nullptr},
    };
    test::LogCapture logs;
    for (Case const& c : cases) {
        add(c.id, c.metas, c.flags);
    }
    runUntilIdle();
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_STREAM).size(), cases.size());
    std::set<uint64_t> const withH = hosts("h");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withH.count(c.id) != 0, c.indexed && c.id != 6);
        if (c.log != nullptr) {
            EXPECT_FALSE(logs.find(c.log).empty());
        }
    }
    EXPECT_EQ(hosts("kept"), std::set<uint64_t>{6});
    // A key that is not indexed reaches no package.
    EXPECT_TRUE(_engine->sessionsFor(LanguageKey("msg.id"), "x").empty());
    EXPECT_EQ(_engine->sessionsFor(LanguageKey("time"), std::to_string(INDEX_BASE_TIME - INDEX_BASE_TIME % 60)),
              (std::set<uint64_t>{1, 6}));
    EXPECT_EQ(_engine->lastSession(), 6u);
    EXPECT_EQ(_engine->sessionsSinceSave(), 2u);
    _work.flush();
    EXPECT_EQ(_engine->sessionsSinceSave(), 0u);
}

TEST_F(SessionIndexWorkTest, ACollectionWithoutAnIndexPassesSessionsOn)
{
    _collection->setIndex(nullptr);
    add(1, {idMeta(1), indexTimeMeta(), test::textMeta("alias.host", "h")});
    runUntilIdle();
    EXPECT_EQ(_pools.drainSessions(PCS::SESSION_STREAM).size(), 1u);
    EXPECT_TRUE(hosts("h").empty());
}

TEST(IndexUpdate, HintsHoldOnlyValidSpans)
{
    struct Case {
        uint64_t id1, id2;
        bool kept;
    } const cases[] = {{1, 1, true}, {3, 9, true}, {0, 5, false}, {5, 0, false}, {9, 3, false}};
    for (Case const& c : cases) {
        Hint const hint(c.id1, c.id2, 1, 100, 2);
        EXPECT_EQ(hint.id1, c.kept ? c.id1 : 0u);
        EXPECT_EQ(hint.id2, c.kept ? c.id2 : 0u);
        EXPECT_EQ(hint.size, c.kept ? 100u : 0u);
        EXPECT_EQ(hint.packets, c.kept ? 2u : 0u);
    }
}

TEST(IndexUpdate, AShortValueDoesNotListAnNGramPackageNorLeaveAnythingBehind)
{
    Language language;
    language.addToken(LanguageKey("time"), ztTimeT, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    language.addToken(LanguageKey("alias.host"), ztText, "", T::IndexValues, 0, 0, 0, 64, 4, T::edge, 1.0, 256);
    IndexUpdate update;
    update.setLanguage(language);
    SessionData session;
    session.id = 7;
    Meta id = idMeta(7);
    Meta time = indexTimeMeta();
    Meta shortValue = test::textMeta("alias.host", "ab");
    update.add(session, {&id, &time, &shortValue});
    // The time package and the plain value package; the n-gram package got a value too short.
    ASSERT_EQ(update.touched().size(), 2u);
    for (IndexUpdatePackage const* package : update.touched()) {
        EXPECT_FALSE(package->isNGram());
    }
    update.reset();
    session.id = 8;
    Meta longValue = test::textMeta("alias.host", "abcdef");
    update.add(session, {&id, &time, &longValue});
    for (IndexUpdatePackage const* package : update.touched()) {
        // Nothing of session 7 carried over into this update.
        for (auto const& [text, offset] : package->values()) {
            EXPECT_NE(text, "ab");
            EXPECT_EQ(offset, 0u);
        }
    }
    EXPECT_EQ(update.touched().size(), 3u);
}

} // namespace
} // namespace zt
