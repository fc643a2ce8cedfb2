#include "support/ParseFixture.h"

#include "ZtContent/ScanResult.h"
#include "ZtContent/ScanToken.h"
#include "ZtContent/support/ContentSupport.h"
#include "ZtParse/PostParser.h"
#include "ZtParse/TokenLexer.h"

#include <typeinfo>

namespace zt::test {
namespace {

using ParsePassTest = ManagerFixture;

/// Records the keys whose callbacks reached it.
FakeHooks listenerOf(std::vector<std::string> keys, std::shared_ptr<std::vector<std::string>> seen)
{
    FakeHooks hooks;
    hooks.init = [keys](ParserManager& m, Parser& self) {
        for (auto const& key : keys) {
            auto token = m.getLanguageKey(m.registerMeta(key, ztText, nullptr));
            if (token == nullptr) {
                m.registerMeta(key, ztUInt32, nullptr);
            }
        }
        for (auto const& key : keys) {
            auto const& entries = m.metaEntries();
            for (auto const& entry : entries) {
                if (entry.meta.getType() == key) {
                    m.registerCallback(key, entry.token, 0, &self);
                    break;
                }
            }
        }
    };
    hooks.found = [seen](ParserManager&, Meta* meta, PacketData const* packet) {
        seen->push_back(meta->getType() + (packet == nullptr ? "" : "@packet"));
    };
    return hooks;
}

TEST_F(ParsePassTest, DelayedCallbacksSkipTheRootItemsByIdentity)
{
    struct Case {
        char const* disabled;
        std::vector<std::string> expected;
    };
    // With the root's "time" key disabled the fourth item is "did": a count of three skipped it.
    Case const cases[] = {
        {"", {"did", "service"}},
        {"system:time", {"did", "service"}},
        {"system:time,system:size", {"did", "service"}},
    };
    for (Case const& c : cases) {
        auto seen = std::make_shared<std::vector<std::string>>();
        add<FakeToken>("listener", listenerOf({"did", "service", "sessionid"}, seen));
        load(c.disabled);
        auto metas = _pool.collection();
        parse(metas);
        EXPECT_EQ(*seen, c.expected) << c.disabled;
        _manager.unloadParsers();
    }
}

TEST_F(ParsePassTest, FailuresBecomeAlertsAndTheSessionIsFinished)
{
    struct Case {
        char const* why;
        std::function<void()> raise;
        std::string alert;
    };
    Case const cases[] = {
        {"system error", [] { ThrowException(Exception("bad", "Parse", 7), "f", 1); }, "Parse: Failure"},
        {"bad cast", [] { throw std::bad_cast(); }, "Parse: Failure bad_cast"},
        {"standard error", [] { throw std::runtime_error("x"); }, "Parse: Failure"},
        {"anything else", [] { throw 5; }, "Parse: Unknown"},
    };
    for (Case const& c : cases) {
        auto ran = std::make_shared<std::vector<std::string>>();
        add<FakePre>("thrower", FakeHooks{{}, [&](ParserManager&, SessionData const&) { c.raise(); }});
        add<FakePost>("p1", FakeHooks{{}, [ran](ParserManager&, SessionData const&) { ran->push_back("p1"); }});
        add<FakePost>("p2", FakeHooks{{}, [ran](ParserManager&, SessionData const&) {
                                          ran->push_back("p2");
                                          throw std::runtime_error("second");
                                      }});
        add<FakePost>("p3", FakeHooks{{}, [ran](ParserManager&, SessionData const&) { ran->push_back("p3"); }});
        load();
        auto metas = _pool.collection();
        uint64_t const count = parse(metas);
        EXPECT_EQ(count, metas.size()) << c.why;
        // The pre-session failure skipped nothing after it but ran every post-session parser
        // at finalisation; p2's own failure is swallowed there and p3 still runs.
        EXPECT_EQ(*ran, (std::vector<std::string>{"p1", "p2", "p3"})) << c.why;
        auto const items = describe(metas);
        EXPECT_NE(std::find(items.begin(), items.end(), "alert=" + c.alert), items.end()) << c.why;
        EXPECT_EQ(_manager.getSession(), nullptr);
        _manager.unloadParsers();
    }
}

TEST_F(ParsePassTest, APostParserThatThrowsIsNotCalledAgain)
{
    auto ran = std::make_shared<std::vector<std::string>>();
    add<FakePost>("p1", FakeHooks{{}, [ran](ParserManager&, SessionData const&) { ran->push_back("p1"); }});
    add<FakePost>("p2", FakeHooks{{}, [ran](ParserManager&, SessionData const&) {
                                      ran->push_back("p2");
                                      throw std::runtime_error("second");
                                  }});
    add<FakePost>("p3", FakeHooks{{}, [ran](ParserManager&, SessionData const&) { ran->push_back("p3"); }});
    load();
    auto metas = _pool.collection();
    parse(metas);
    EXPECT_EQ(*ran, (std::vector<std::string>{"p1", "p2", "p3"}));
}

TEST_F(ParsePassTest, RunningOutOfPagesTruncatesAndCleansUp)
{
    MetaPool small(2, 4096);
    auto handle = std::make_shared<uint32_t>(0);
    add<FakePre>("flood", FakeHooks{[=](ParserManager& m, Parser& self) {
                                        *handle = m.registerMeta("flood", ztText, &self);
                                    },
                                    [=](ParserManager& m, SessionData const&) {
                                        for (int i = 0; i < 1000; ++i) {
                                            m.addMeta(*handle, std::string(200, 'f'));
                                        }
                                    }});
    load();
    auto metas = small.collection();
    EXPECT_THROW(parse(metas), MemPageCollectionV<Meta>::PoolException);
    auto const items = describe(metas);
    EXPECT_EQ(items.back(), "alert=Parse: Truncate");
    // Every page still begins with the session-id item, and nothing of the session stays behind.
    for (auto page = metas.page_begin(); page != metas.page_end(); ++page) {
        EXPECT_TRUE((*page)->read<Meta>(0)->isType("sessionid"));
    }
    EXPECT_EQ(_manager.getSession(), nullptr);
    EXPECT_EQ(_manager.getStream(), nullptr);
}

TEST_F(ParsePassTest, ASessionWithoutPayloadParsingRunsTheSessionParsersOnly)
{
    auto* port = add<FakeToken>("port", FakeHooks{}, TokenParser::PORTS | TokenParser::ALWAYS, std::vector<uint32_t>{80});
    load();
    auto metas = _pool.collection();
    ParserManager::_blowOffValve = true;
    parse(metas);
    ParserManager::_blowOffValve = false;
    EXPECT_EQ(port->begins, 0);
    EXPECT_EQ(_manager.blowOffCount(), 1u);
    EXPECT_FALSE(describe(metas).empty());

    auto second = _pool.collection();
    parse(second, ParserManager::SESSION_PARSE_PAYLOAD | ParserManager::SESSION_TWO_STREAMS);
    EXPECT_EQ(port->begins, 2); // once per stream
    EXPECT_EQ(port->ends, 2);
}

/// A token parser of one scan token that adds a meta item for every hit.
class Scanner : public FakeToken {
public:
    Scanner() : FakeToken("scanner", {}, TokenParser::TOKENS, {}, 80) {}
    void init(ParserManager* manager) override
    {
        FakeToken::init(manager);
        _handle = manager->registerMeta("action", ztText, this);
    }
    ScanToken* getToken(uint32_t index) override { return index == 0 ? &_token : nullptr; }
    void foundToken(ScanToken const&) override
    {
        ++hits;
        _manager->addMeta(_handle, std::string("get"));
    }
    int hits = 0;

private:
    ScanResult _result;
    ScanToken _token{7, 1, std::string_view("GET "), 0, &_result};
    uint32_t _handle = 0;
};

TEST_F(ParsePassTest, TheTokenScanFindsTokensAcrossPacketsAndSetsTheApplicationType)
{
    auto* scanner = add<Scanner>();
    load();
    EXPECT_EQ(_manager.tokenGroupParsers().count(7), 1u);
    SessionData& session = newSession();
    PacketChain chain("xxGE" "T /a HTTP/1.1\r\nGET /b", {4, 100}, &session);
    session.streams[0].first = const_cast<PacketData*>(chain.first());
    session.streams[0].payloadBytes = static_cast<uint32_t>(chain.bytes().size());
    auto metas = _pool.collection();
    _manager.parse(session, metas);
    EXPECT_EQ(scanner->hits, 2);
    EXPECT_EQ(scanner->begins, 1);
    EXPECT_EQ(session.applicationType, 80u);
    EXPECT_EQ(_manager.parserStats().at(scanner->getHandle()).tokenCallbacksCount, 2u);
    uint64_t seen = 0;
    uint64_t parsed = 0;
    _manager.getParsingStats(seen, parsed);
    EXPECT_EQ(seen, chain.bytes().size());
    EXPECT_GT(parsed, 0u);
    EXPECT_LE(parsed, seen);
}

TEST(AdjustLexerTest, LimitsPerServiceAndStep)
{
    struct Lexer : IdleTokenLexer {
        uint64_t truePosition() const override { return 1000; }
    };
    struct Case {
        uint16_t service;
        uint32_t defaultLimit;
        bool step;
        uint32_t limit;
    };
    Case const cases[] = {
        {80, 8192, false, 4096}, {80, 8192, true, 5096}, {25, 8192, false, 8192},
        {25, 8192, true, 9192},  {25, 0, true, 0},       {22, 8192, true, 0}, // an entry of 0: no limit
    };
    for (Case const& c : cases) {
        Lexer lexer;
        ParserManager::ScanConfig config{{{80, 4096}, {22, 0}}, c.step};
        adjustLexer(lexer, config, c.service, c.defaultLimit);
        EXPECT_EQ(lexer.byteLimit(), c.limit) << c.service << " " << c.step;
    }

    // Far into a long stream a step limit does not wrap round to a small one.
    struct FarLexer : IdleTokenLexer {
        uint64_t truePosition() const override { return 0xFFFFF000u; }
    };
    FarLexer far;
    adjustLexer(far, ParserManager::ScanConfig{{}, true}, 25, 8192);
    EXPECT_EQ(far.byteLimit(), 0xFFFFFFFFu);
}

} // namespace
} // namespace zt::test
