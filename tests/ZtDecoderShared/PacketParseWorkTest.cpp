// The parse stage over a real session pool with a scripted parser manager: where a session's
// pages go, what their headers say, and what happens when parsing fails or pages run out.

#include "support/ParseStageFixture.h"

#include "ZtCore/Exception.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/ParserManager.h"
#include "ZtUtils/Values/Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace zt::test {
namespace {

Variant textValue(std::string const& text)
{
    Variant v;
    v.setText(text);
    return v;
}

class ParseStageTest : public ParseStageFixture {
protected:
    void allocate(ParserManagerFactories::ParseScript script = {})
    {
        _factories->parseScript = std::move(script);
        _work->allocateParsers(_factories);
    }
};

TEST_F(ParseStageTest, SessionTravelsToParsedWithItsSessionIdAndThreadMeta)
{
    allocate();
    _work->start();
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 1u);
    SessionHeader const& h = header(pages[0]);
    EXPECT_EQ(h.session.id, 0u);
    EXPECT_NE(h.session.flags & Session::PARSED, 0u);
    EXPECT_FALSE(h.session.isDiscarded());
    EXPECT_EQ(h.pageNumber, 1u);
    EXPECT_EQ(h._pageCount, 1u);
    // The built-in parsers' session meta, then the thread's session source.
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < pages[0]->size(); ++i) {
        keys.push_back(pages[0]->read<Meta>(i)->getType());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionid", "time", "size", "service", "zar_thread"}));
    EXPECT_EQ(h.numMetas, keys.size());
    EXPECT_EQ(as<std::string>(pages[0]->read<Meta>(4)->getValue()), "0");
    EXPECT_EQ(pagesEverywhere(), PAGES);
}

TEST_F(ParseStageTest, NameAndStateEntriesCarryTheInstance)
{
    EXPECT_EQ(_work->getName(), "Parse Work 1");
    StateManager& state = _manager.getState();
    std::vector<std::string> names;
    for (uint64_t handle = 1; handle <= state.size(); ++handle) {
        names.push_back(state.get(handle)->getName());
    }
    for (char const* key : {"assem.parser.maxbytes0", "assem.parser.maxentries0", "assem.parser.minbytes0",
                            "assem.parser.filetype0", "assem.parser.total0", "assem.parser.bytes0",
                            "assem.parser.stats0", "assem.voting.weights0", "assem.vozo.limit0",
                            "assem.lua.disable0", "assem.lua.limit0", "assem.trans.mode0"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), key), names.end()) << key;
    }
}

// A parse that fails before writing any meta: the session's page must still satisfy the header
// and hand-over checks (each page starts with a session-id meta) and travel on, because its packet
// and its assembler refer to it. It is marked discarded and counted.
struct ThrowCase {
    char const* name;
    std::function<void()> raise;
};

class ParseFailureTest : public ParseStageTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ParseFailureTest, SessionWithoutMetaTravelsOnDiscardedAndCounted)
{
    auto raise = GetParam().raise;
    allocate([raise](ParserManager&, SessionData&, MemPageCollectionV<Meta>&) -> uint64_t {
        raise();
        return 0;
    });
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 1u);
    SessionHeader const& h = header(pages[0]);
    EXPECT_TRUE(h.session.isDiscarded());
    EXPECT_NE(h.session.flags & Session::PARSED, 0u);
    EXPECT_EQ(h.numMetas, 1u);
    EXPECT_EQ(h._pageCount, 1u);
    EXPECT_TRUE(pages[0]->read<Meta>(0)->isType("sessionid"));
    EXPECT_EQ(_work->discardedSessions(), 1u);
    EXPECT_EQ(_work->truncatedSessions(), 0u);
    EXPECT_EQ(pagesEverywhere(), PAGES);

    // The stage keeps working: the next session parses normally.
    _factories->parseScript = {};
    auto const next = parseOne();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(header(next[0]).session.isDiscarded());
    EXPECT_EQ(_work->discardedSessions(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Throws, ParseFailureTest,
    ::testing::Values(ThrowCase{"SystemException", [] { ThrowException(Exception("bad", "Parse", 7), "f", 1); }},
                      ThrowCase{"StdException", [] { throw std::runtime_error("bad"); }},
                      ThrowCase{"Unknown", [] { throw 42; }}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ParseStageTest, FailureAfterSomeMetaKeepsTheMetaAndIsNotCounted)
{
    allocate([](ParserManager&, SessionData& session, MemPageCollectionV<Meta>& metas) -> uint64_t {
        Variant id;
        id.setUInt64(session.id);
        ParserManager::addMeta(metas, session, "sessionid", id);
        ParserManager::addMeta(metas, session, "alias.host", textValue("a"));
        throw std::runtime_error("late");
    });
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(header(pages[0]).numMetas, 2u);
    EXPECT_FALSE(header(pages[0]).session.isDiscarded());
    EXPECT_NE(header(pages[0]).session.flags & Session::PARSED, 0u);
    EXPECT_EQ(_work->discardedSessions(), 0u);
}

TEST_F(ParseStageTest, FilteredSessionMayReportNoMeta)
{
    allocate([](ParserManager&, SessionData& session, MemPageCollectionV<Meta>& metas) -> uint64_t {
        Variant id;
        id.setUInt64(session.id);
        ParserManager::addMeta(metas, session, "sessionid", id);
        session.flags |= SessionData::FILTER;
        return 0;
    });
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(header(pages[0]).numMetas, 1u);
    EXPECT_NE(header(pages[0]).session.flags & Session::PARSED, 0u);
}

// Writes meta items of `valueBytes` until `count` items or `pages` pages exist.
ParserManagerFactories::ParseScript bulkMeta(uint32_t count, size_t valueBytes, size_t pages = 1000)
{
    return [=](ParserManager&, SessionData& session, MemPageCollectionV<Meta>& metas) -> uint64_t {
        Variant id;
        id.setUInt64(session.id);
        ParserManager::addMeta(metas, session, "sessionid", id);
        while (metas.size() < count && metas.pageCount() < pages) {
            ParserManager::addMeta(metas, session, "alias.host", textValue(std::string(valueBytes, 'x')));
        }
        return metas.size();
    };
}

TEST_F(ParseStageTest, SessionOverThreePagesGetsIndexesCountAndTotalMeta)
{
    allocate(bulkMeta(100000, 200, 3));
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 3u);
    uint32_t const metas = pages[0]->size() + pages[1]->size() + pages[2]->size();
    uint32_t total = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        SessionHeader const& h = header(pages[i]);
        EXPECT_EQ(h.pageNumber, i + 1);
        EXPECT_EQ(h._pageCount, 3u);
        EXPECT_EQ(h.numMetas, metas);
        EXPECT_EQ(h.session.id, 0u);
        EXPECT_TRUE(pages[i]->read<Meta>(0)->isType("sessionid"));
        total += pages[i]->size();
    }
    EXPECT_EQ(total, metas);
    EXPECT_GT(pages[1]->size(), 1u);
}

TEST_F(ParseStageTest, EveryPageHeaderNamesTheCollectionTheParseChose)
{
    // The storage stages read the collection from the page headers: a session that a collection
    // rule (or an import into a collection) moves must not be stored in the default one.
    allocate([](ParserManager& manager, SessionData& session, MemPageCollectionV<Meta>& metas) {
        uint64_t const count = bulkMeta(100000, 200, 3)(manager, session, metas);
        session.collectionHandle = 2;
        return count;
    });
    auto const pages = parseOne();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(header(pages[0]).session.collectionHandle, 2u);
    for (MemPage* page : pages) {
        EXPECT_EQ(header(page).handle, 2u);
    }
}

TEST_F(ParseStageTest, NoFreePageTruncatesCountsAndKeepsTheMetaSoFar)
{
    _work->setPageWait(2, 1);
    allocate(bulkMeta(1000, 200));
    // Only the session page itself and one more page are free.
    std::vector<MemPage*> held;
    while (_manager.size(PCS::SESSION_POOL, PCS::SESSION_EMPTY) > 2) {
        held.push_back(_manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0));
    }
    auto const pages = parseOne();
    for (MemPage* page : held) {
        _manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, page);
    }
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(_work->truncatedSessions(), 1u);
    EXPECT_EQ(_work->discardedSessions(), 0u);
    SessionHeader const& h = header(pages[0]);
    EXPECT_NE(h.session.flags & Session::PARSED, 0u);
    EXPECT_FALSE(h.session.isDiscarded());
    EXPECT_EQ(h.numMetas, pages[0]->size() + pages[1]->size());
    EXPECT_EQ(pagesEverywhere(), PAGES);

    // The counters reach the state entries at the next sync.
    _work->sync();
    uint64_t truncated = 0;
    StateManager& state = _manager.getState();
    for (uint64_t handle = 1; handle <= state.size(); ++handle) {
        if (state.get(handle)->getName() == "assem.parser.truncated0") {
            state.get(handle, truncated, false);
        }
    }
    EXPECT_EQ(truncated, 1u);
}

TEST_F(ParseStageTest, TemporaryIdGrowsPerSessionAndIsLentOnlyWhileParsing)
{
    std::vector<uint64_t> seen;
    allocate([&seen](ParserManager&, SessionData& session, MemPageCollectionV<Meta>& metas) -> uint64_t {
        seen.push_back(session.id);
        Variant id;
        id.setUInt64(session.id);
        ParserManager::addMeta(metas, session, "sessionid", id);
        return metas.size();
    });
    parseOne();
    parseOne();
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
}

TEST_F(ParseStageTest, FlushStepOnEmptyInputReportsDone)
{
    allocate();
    EXPECT_TRUE(_work->flushStep());
    _manager.put(PCS::SESSION_POOL, PCS::SESSION_ASSEMBLED, newSession());
    EXPECT_FALSE(_work->flushStep());
    EXPECT_EQ(takeParsed().size(), 1u);
    EXPECT_TRUE(_work->flushStep());
}

} // namespace
} // namespace zt::test
