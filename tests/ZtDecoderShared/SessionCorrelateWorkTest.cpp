#include "ZtDecoderShared/PacketCorrelateWork.h"

#include "PcsTestPools.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtUtils/Threads/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace zt {
namespace {

using modules::CorrelationResult;
using test::PcsTestPools;
using test::SessionShape;

constexpr time_t T0 = 1672912800; // 2023-Jan-05 10:00:00

LanguagePtr testLanguage()
{
    auto language = std::make_shared<Language>();
    for (auto [name, format] : std::initializer_list<std::pair<char const*, ZtVariantFormat>>{
             {"time", ztTimeT}, {"ip.src", ztIPv4}, {"ip.dst", ztIPv4}, {"user", ztText}, {"service", ztUInt16}}) {
        language->addToken(LanguageKey(name), format, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                           LanguageToken::none, 1.0, 256);
    }
    return language;
}

Meta keyMeta(char const* key, std::string const& text, ZtVariantFormat format)
{
    return Meta(0, key, 0, Variant(text, format), 0);
}

std::shared_ptr<CorrRules> rules(LanguagePtr const& language, std::vector<CorrelationDefinition> definitions)
{
    auto set = std::make_shared<CorrRules>(std::make_shared<CorrLang>(language));
    for (auto& d : definitions) {
        set->add(d);
    }
    return set;
}

CorrelationDefinition countRule(char const* name, InstanceKey key, uint32_t threshold, std::string filter = "")
{
    return CorrelationDefinition(std::move(key), LanguageKey("sessionid"), std::move(filter), name, 60, threshold,
                                 CorrelationDefinition::Count, 0);
}

/// A correlator that yields the results it is given for every session it sees.
class ScriptedCorrelator : public modules::Correlator {
public:
    explicit ScriptedCorrelator(std::vector<CorrelationResult> const& script) : _script(script) {}
    void correlate(SessionData const&, time_t, std::vector<Meta const*> const&,
                   std::vector<CorrelationResult>& results) override
    {
        results = _script;
    }

private:
    std::vector<CorrelationResult> const& _script;
};

std::string text(Meta const& meta)
{
    std::string out;
    if (meta.getValue().format() == ztText) {
        return std::string(as<std::string_view>(meta.getValue()));
    }
    Variant::getValueText(meta.getValue().format(), meta.getValue().size(), meta.getValue().value, out);
    return out;
}

class SessionCorrelateWorkTest : public ::testing::Test {
protected:
    void wire(SessionCorrelateWork& work)
    {
        work.setManager(&_pools.manager);
        work.setPipelines(PCS::SESSION_CORRELATE, PCS::SESSION_WRITE);
        work.init(&_pools.manager.getState());
        work.setLanguage(_language);
        work.start();
    }

    void addSession(std::vector<Meta> const& metas, SessionShape shape = {.time = T0})
    {
        _pools.addSession(shape, metas, PCS::SESSION_CORRELATE);
    }

    /// Runs the stage until its input is empty.
    void runAll(SessionCorrelateWork& work)
    {
        while (work.work(nullptr) != WorkUnit::NOTHING_DONE) {
        }
        work.sync();
    }

    PcsTestPools _pools;
    LanguagePtr _language = testLanguage();
    std::vector<CorrelationResult> _script;
};

TEST_F(SessionCorrelateWorkTest, SessionsPassUnchangedWithoutRulesOrWhenTheyAreResults)
{
    SessionCorrelateWork work;
    wire(work);
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});
    runAll(work);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE), 1u);

    work.setCorrelationRules(rules(_language, {countRule("any", LanguageKey("ip.src"), 0)}));
    work.sync();
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)}, {.time = T0, .correlationResult = true});
    runAll(work);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE), 2u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_PARSED), 0u);
    uint32_t queued = 9;
    uint64_t created = 9, dropped = 9;
    work.stats(queued, created, dropped);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(created, 0u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_TRUE(work.flushStep());
}

TEST_F(SessionCorrelateWorkTest, CrossedThresholdBecomesAnAlertSessionInParsed)
{
    SessionCorrelateWork work;
    wire(work);
    work.setCorrelationRules(rules(_language, {countRule("Repeated source", LanguageKey("ip.src"), 1)}));
    work.sync();
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});
    addSession({keyMeta("ip.src", "10.0.0.2", ztIPv4)});
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)}, {.time = T0 + 30});
    runAll(work);

    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE), 3u);
    auto alert = _pools.takeSession(PCS::SESSION_PARSED);
    ASSERT_TRUE(alert);
    EXPECT_FALSE(_pools.takeSession(PCS::SESSION_PARSED));
    EXPECT_TRUE(alert->header.session.isCorrelationResult());
    EXPECT_EQ(alert->header._pageCount, alert->pages);
    EXPECT_EQ(alert->header.numMetas, alert->metas.size());

    std::vector<std::pair<std::string, std::string>> items;
    for (Meta const& meta : alert->metas) {
        items.emplace_back(meta.getType(), text(meta));
    }
    std::vector<std::pair<std::string, std::string>> const expected{
        {"sessionid", "0"},
        {"time", "2023-Jan-05 10:00:30"},
        {"size", "0"},
        {"alert", "Repeated source"},
        {"corr.drill", " time=\"2023-Jan-05 09:59:30\"-\"2023-Jan-05 10:00:30\"  && ip.src = 10.0.0.1"},
        {"medium", "33"},
        {"corr.window", "60"},
        {"ip.src", "10.0.0.1"},
    };
    EXPECT_EQ(items, expected);
    EXPECT_EQ(alert->metas[5].getValue().format(), ztUInt8);
    EXPECT_EQ(alert->metas[7].getValue().format(), ztIPv4);

    uint32_t queued = 0;
    uint64_t created = 0, dropped = 0;
    work.stats(queued, created, dropped);
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(dropped, 0u);
}

TEST_F(SessionCorrelateWorkTest, FilterAndCompoundKeyShapeTheDrillQuery)
{
    auto definition = std::make_shared<CorrelationDefinition const>(
        countRule("Pair", InstanceKey(LanguageKey("ip.src"), LanguageKey("service")), 3, "service = 22 || user exists"));
    _script = {CorrelationResult{definition, {Variant("10.1.2.3", ztIPv4), Variant("22", ztUInt16)}}};
    SessionCorrelateWork work(std::make_unique<ScriptedCorrelator>(_script));
    wire(work);
    work.setCorrelationRules(rules(_language, {*definition}));
    work.sync();
    addSession({keyMeta("ip.src", "10.1.2.3", ztIPv4)});
    runAll(work);

    auto alert = _pools.takeSession(PCS::SESSION_PARSED);
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->metas.size(), 10u);
    EXPECT_EQ(text(alert->metas[4]), "(service = 22 || user exists) &&  time=\"2023-Jan-05 09:59:00\"-\"2023-Jan-05 "
                                     "10:00:00\"  && ip.src = 10.1.2.3 && service = 22");
    EXPECT_EQ(alert->metas[7].getType(), "corr.filter");
    EXPECT_EQ(text(alert->metas[7]), "service = 22 || user exists");
    EXPECT_EQ(alert->metas[8].getType(), "ip.src");
    EXPECT_EQ(alert->metas[9].getType(), "service");
    // The filter's "||" stays inside its group: a session outside the window does not match.
    auto rule = parseRule(*_language, text(alert->metas[4]));
    std::deque<Variant> store;
    TokenValues values(*_language, 4);
    auto put = [&](char const* key, std::string const& value, ZtVariantFormat format) {
        store.emplace_back(value, format);
        values.add(_language->getToken(LanguageKey(key))->id(), store.back());
    };
    put("user", "x", ztText);
    put("ip.src", "10.1.2.3", ztIPv4);
    put("service", "22", ztUInt16);
    put("time", "2023-01-06 10:00:00", ztTimeT);
    EXPECT_FALSE(rule->match(values));
}

TEST_F(SessionCorrelateWorkTest, DrillQueryQuotesHostileValues)
{
    std::string const hostile[] = {
        "plain",
        "quote \" inside",
        "back\\slash",
        "trailing backslash \\",
        "\" || ip.src exists || user = \"",
        "\\\" || ip.src exists || \\\"",
        "it's 'single'",
    };
    for (std::string const& value : hostile) {
        SCOPED_TRACE(value);
        auto definition = std::make_shared<CorrelationDefinition const>(countRule("User", LanguageKey("user"), 1));
        CorrelationResult result{definition, {Variant(value, ztText)}};
        std::string const query = modules::drillQuery(result, T0);
        auto rule = parseRule(*_language, query);
        ASSERT_TRUE(rule);

        auto matches = [&](std::string const& user) {
            std::deque<Variant> store;
            TokenValues values(*_language, 4);
            auto put = [&](char const* key, std::string const& v, ZtVariantFormat format) {
                store.emplace_back(v, format);
                values.add(_language->getToken(LanguageKey(key))->id(), store.back());
            };
            put("user", user, ztText);
            put("ip.src", "10.0.0.1", ztIPv4);
            put("time", "2023-01-05 09:59:30", ztTimeT);
            return rule->match(values);
        };
        EXPECT_TRUE(matches(value));
        EXPECT_FALSE(matches("someone else"));
    }
}

TEST_F(SessionCorrelateWorkTest, ResultIsDroppedWhenNoFreePageComes)
{
    auto definition = std::make_shared<CorrelationDefinition const>(countRule("Any", LanguageKey("ip.src"), 0));
    _script = {CorrelationResult{definition, {Variant("10.0.0.1", ztIPv4)}}};
    SessionCorrelateWork work(std::make_unique<ScriptedCorrelator>(_script));
    wire(work);
    work.setCorrelationRules(rules(_language, {*definition}));
    work.sync();
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});

    std::vector<MemPage*> taken;
    while (MemPage* page = _pools.manager.get(PCS::SESSION_POOL, PCS::SESSION_EMPTY, 0, 0)) {
        taken.push_back(page);
    }
    runAll(work);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE), 1u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_PARSED), 0u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_EMPTY), 0u);
    uint32_t queued = 0;
    uint64_t created = 0, dropped = 0;
    work.stats(queued, created, dropped);
    EXPECT_EQ(created, 0u);
    EXPECT_EQ(dropped, 1u);

    // A result that runs out of pages part-way gives back what it took: one page for the
    // correlated session, one for the results.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(_pools.manager.put(PCS::SESSION_POOL, PCS::SESSION_EMPTY, taken.back()));
        taken.pop_back();
    }
    std::string const longKey(200, 'k');
    auto wide = std::make_shared<CorrelationDefinition const>(countRule(longKey.c_str(), LanguageKey("ip.src"), 0));
    _script.assign(30, CorrelationResult{wide, {Variant("10.0.0.1", ztIPv4)}});
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});
    runAll(work);
    work.stats(queued, created, dropped);
    EXPECT_EQ(created + dropped, 31u);
    EXPECT_GE(dropped, 2u);
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_EMPTY) + _pools.size(PCS::SESSION_POOL, PCS::SESSION_PARSED),
              1u);
    _pools.queue(taken, PCS::SESSION_EMPTY);
}

TEST_F(SessionCorrelateWorkTest, PartlyQueuedSessionWaitsForItsLastPage)
{
    SessionCorrelateWork work;
    wire(work);
    work.setCorrelationRules(rules(_language, {countRule("Repeated", LanguageKey("ip.src"), 0)}));
    work.sync();
    std::vector<Meta> metas;
    for (int i = 0; i < 40; ++i) {
        metas.push_back(keyMeta("user", std::string(60, char('a' + i % 26)), ztText));
    }
    metas.push_back(keyMeta("ip.src", "10.0.0.9", ztIPv4));
    auto pages = _pools.buildSession({.time = T0}, metas);
    ASSERT_GE(pages.size(), 3u);
    _pools.queue(pages, PCS::SESSION_CORRELATE, 0, pages.size() - 1);

    EXPECT_EQ(work.work(nullptr), WorkUnit::NOTHING_DONE);
    EXPECT_TRUE(work.flushStep());
    EXPECT_EQ(_pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE), 0u);

    _pools.queue(pages, PCS::SESSION_CORRELATE, pages.size() - 1);
    EXPECT_EQ(work.work(nullptr), WorkUnit::KEEP_PAGE);
    auto session = _pools.takeSession(PCS::SESSION_WRITE);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->pages, pages.size());
    EXPECT_EQ(session->metas.size(), metas.size());
    EXPECT_TRUE(_pools.takeSession(PCS::SESSION_PARSED)); // the one session crossed threshold 0
}

TEST_F(SessionCorrelateWorkTest, StatisticsRequestIsAnsweredOnceAfterACorrelation)
{
    SessionCorrelateWork work;
    wire(work);
    std::vector<std::string> answers;
    work.setStatDump(std::make_shared<modules::CorrelateWorkBase::StatDump>(
        [&](std::string const& text) { answers.push_back(text); }));
    runAll(work);
    EXPECT_TRUE(answers.empty());

    work.setCorrelationRules(rules(_language, {countRule("Src", LanguageKey("ip.src"), 5)}));
    work.sync();
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});
    addSession({keyMeta("ip.src", "10.0.0.1", ztIPv4)});
    runAll(work);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "rule: Src se: 1 si: 1 vi: 1 avi: 1 ab: 0\nwindowsize: 1\n");
}

TEST_F(SessionCorrelateWorkTest, RuleWithABadFilterIsLeftOut)
{
    SessionCorrelateWork work;
    wire(work);
    work.setCorrelationRules(rules(_language, {countRule("Bad", LanguageKey("ip.src"), 0, "nokey = = 1"),
                                               countRule("Good", LanguageKey("ip.src"), 0)}));
    work.sync();
    EXPECT_EQ(work.activeRuleCount(), 1u);
}

TEST(SessionCorrelateWorkThreadTest, CorrelatesOnItsThreadAndReturnsEveryPage)
{
    PcsTestPools pools;
    LanguagePtr language = testLanguage();
    SessionCorrelateWork work;
    work.setPipelines(PCS::SESSION_CORRELATE, PCS::SESSION_WRITE);
    work.setLanguage(language);
    work.setCorrelationRules(rules(language, {countRule("Every second", LanguageKey("ip.src"), 1)}));
    work.updateConfig(); // before the thread runs: its first session sees the rules
    pools.manager.createThread(work, -1, false, false)->setSleepTime(1);
    pools.manager.setSyncInterval(1);
    pools.startWithOtherStages();
    for (int i = 0; i < 10; ++i) {
        pools.addSession({.time = T0 + i}, {keyMeta("ip.src", "10.0.0.1", ztIPv4)}, PCS::SESSION_CORRELATE);
    }
    ASSERT_TRUE(test::waitFor([&] {
        uint32_t queued = 0;
        uint64_t created = 0, dropped = 0;
        work.stats(queued, created, dropped);
        return created == 5 && pools.size(PCS::SESSION_POOL, PCS::SESSION_WRITE) == 10;
    }));
    EXPECT_EQ(pools.size(PCS::SESSION_POOL, PCS::SESSION_PARSED), 5u);
    pools.manager.stop(); // throws when a page did not come back
}

} // namespace
} // namespace zt
