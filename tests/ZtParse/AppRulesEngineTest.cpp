// Application and collection rules over a session's values: which actions take effect, in which
// order the rules are evaluated, and what the statistics say about each configured rule.

#include "ZtParse/AppRulesEngine.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtParse/MetaCallbackOptions.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zt::test {
namespace {

// host (Text) and port (UInt16) of one session.
struct AppRulesSession {
    Language lang;
    std::deque<Variant> store;
    TokenValues values;
    SessionData session;
    AppRulesEngine engine;
    std::vector<std::pair<std::string, std::uint32_t>> emitted; // rule name, meta options

    AppRulesSession()
    {
        for (auto const& [name, format] : {std::pair{"host", ztText}, std::pair{"port", ztUInt16}})
            lang.addToken(LanguageKey(name), format, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0, LanguageToken::none,
                          1.0, 256);
        values.reset(lang, 5);
        session.zeroize();
        session.flags = 0;
        put("host", "alpha");
        put("port", "514");
        engine.setMetaOutputHandler([this](PacketRuleHelp const& rule, MetaCallbackOptions const& options) {
            emitted.emplace_back(rule.name, options.flags);
        });
    }
    void put(char const* name, std::string const& text)
    {
        auto const token = lang.getToken(LanguageKey(name));
        store.emplace_back(text, token->format());
        values.add(token->id(), store.back());
    }
    void rules(std::vector<std::string> const& texts)
    {
        AppRulesEngine::RuleList list;
        for (std::size_t i = 0; i < texts.size(); ++i)
            list.emplace_back(i, texts[i]);
        engine.setAppRules(list, &lang);
    }
    std::pair<std::uint32_t, std::uint32_t> run() { return engine.runAppRules(session, &values); }
    std::vector<std::string> emittedNames() const
    {
        std::vector<std::string> names;
        for (auto const& entry : emitted)
            names.push_back(entry.first);
        return names;
    }
};

TEST(AppRulesEngine, WithoutRulesTheSessionIsUnchanged)
{
    AppRulesSession s;
    s.session.flagsNoSave = 0x40000012;
    s.session.flags = 0x31000;
    EXPECT_TRUE(s.engine.empty());
    EXPECT_EQ(s.run(), std::make_pair(0x40000012u, 0x31000u));
    EXPECT_EQ(s.engine.runCollectionRules(s.session, &s.values), "");
}

// The actions are run-time flags; the stored flags hold other things in the same bits (a partial,
// corrupt or split session) and keep them, with the decision of the rules in their own group.
TEST(AppRulesEngine, StoredFlagsAreNoActions)
{
    using R = PacketRuleHelp;
    std::uint32_t const stored = Session::PARTIAL | Session::CORRUPT | 0x4000000 | 0x8000000 | Session::ASSEMBLED;
    struct Case {
        char const* what;
        std::string rule;
        std::uint32_t actions;
        std::uint32_t record;
    };
    Case const cases[] = {
        {"a rule that only alerts", "name=a rule=\"*\" alert=alert", 0, stored | R::KEEP},
        {"notify", "name=n rule=\"*\" notify", R::NOTIFY, stored | R::KEEP},
        {"filter replaces the network rules' keep", "name=f rule=\"*\" filter", 0, stored | R::FILTER},
        {"skip export", "name=s rule=\"*\" skipexport", 0, stored | R::KEEP | R::SKIPEXPORT},
    };
    for (Case const& c : cases) {
        AppRulesSession s;
        s.session.flags = stored | R::KEEP;
        s.rules({c.rule});
        EXPECT_EQ(s.run(), std::make_pair(c.actions, c.record)) << c.what;
    }
}

// A truncation with a size shares it among the session's packets in session order: each keeps
// what is left of it, packets without payload take none, and the rest keep nothing.
TEST(AppRulesEngine, TruncationSizeMarksWhatEachPacketKeeps)
{
    struct Case {
        char const* what;
        std::string rule;
        std::vector<std::uint16_t> payloads;
        std::vector<std::uint16_t> kept;
    };
    Case const cases[] = {
        {"2000 over three full packets", "truncate=2000", {1500, 1500, 1500}, {1500, 500, 0}},
        {"an empty packet in between", "truncate=1600", {1000, 0, 1000, 1000}, {1000, 0, 600, 0}},
        {"more than the session holds", "truncate=9000", {10, 20}, {10, 20}},
        {"truncate without a size leaves the packets", "truncate", {1500, 1500}, {7, 7}},
    };
    for (Case const& c : cases) {
        AppRulesSession s;
        std::deque<PacketData> packets;
        std::vector<std::uint8_t> const bytes(2000, 'x');
        for (std::uint16_t payload : c.payloads) {
            PacketData& packet = packets.emplace_back();
            packet.setData(bytes.data(), 40 + payload, true);
            packet.setPayloadOffsetAndSize(40);
            packet.setAppSize(7); // what a parser found as the application header
            if (s.session.first != nullptr)
                s.session.last->setSessionNext(&packet);
            else
                s.session.first = &packet;
            s.session.last = &packet;
        }
        s.rules({"name=t rule=\"*\" " + c.rule});
        s.run();
        std::vector<std::uint16_t> kept;
        for (PacketData const& packet : packets)
            kept.push_back(packet.getAppSize());
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

// Which actions of the matching rules take effect, and which meta each one adds.
TEST(AppRulesEngine, ActionsOfMatchingRules)
{
    using O = MetaCallbackOptions;
    using R = PacketRuleHelp;
    struct Case {
        char const* what;
        std::vector<std::string> rules;
        std::uint32_t actions;                                      // processing flags
        std::uint32_t record;                                       // record flags
        std::vector<std::pair<std::string, std::uint32_t>> emitted; // rule name, meta options
    };
    Case const cases[] = {
        {"a real-time alert marks the session and its alert",
         {"name=a rule=\"host='alpha'\" alert=alert realtime"},
         R::REALTIME,
         0,
         {{"a", O::REALTIME}}},
        {"\"realtime\" without \"alert\" does nothing", {"name=a rule=\"host='alpha'\" realtime"}, 0, 0, {}},
        {"a transient forwarded alert", {"name=a rule=\"*\" alert=alert transient forward"}, R::FORWARD, 0,
         {{"a", O::TRANSIENT | O::FORWARD}}},
        {"forward alone", {"name=a rule=\"*\" forward"}, R::FORWARD, 0, {{"a", O::FORWARD | O::TRANSIENT}}},
        {"notify and stream", {"name=a rule=\"*\" notify stream"}, R::NOTIFY | R::STREAM, 0,
         {{"a", O::NOTIFY | O::TRANSIENT}}},
        {"a rule that does not match", {"name=a rule=\"host='beta'\" alert=alert realtime"}, 0, 0, {}},
        // The first deciding rule ends the evaluation; what came before it stays.
        {"filter before alert",
         {"name=f rule=\"*\" filter order=1", "name=a rule=\"*\" alert=alert order=2"},
         0,
         R::FILTER,
         {}},
        {"alert before filter",
         {"name=f rule=\"*\" filter order=2", "name=a rule=\"*\" alert=alert order=1"},
         0,
         R::FILTER,
         {{"a", 0}}},
        {"skip export and keep", {"name=k rule=\"*\" keep skipexport"}, 0, R::KEEP | R::SKIPEXPORT, {}},
        {"truncate with a size", {"name=t rule=\"*\" truncate=100"}, 0, R::TRUNCATE | R::TRUNCATE_SIZE, {}},
    };
    for (Case const& c : cases) {
        AppRulesSession s;
        s.rules(c.rules);
        EXPECT_EQ(s.run(), std::make_pair(c.actions, c.record)) << c.what;
        EXPECT_EQ(s.emitted, c.emitted) << c.what;
    }
}

// Lower order first; equal orders by id, that is by list position among the compiled rules.
TEST(AppRulesEngine, EvaluationOrder)
{
    AppRulesSession s;
    s.rules({"name=late rule=\"*\" alert=alert order=5", "name=early rule=\"*\" alert=alert order=1",
             "name=second rule=\"port=514\" alert=alert order=1"});
    s.run();
    EXPECT_EQ(s.emittedNames(), (std::vector<std::string>{"early", "second", "late"}));
}

// Every configured rule has a statistics entry under its list index; a disabled rule and one that
// does not compile stay inactive and give up their id to the next rule, which still matches.
TEST(AppRulesEngine, StatisticsOfDisabledAndFailingRules)
{
    AppRulesSession s;
    s.rules({"name=off rule=\"*\" alert=alert disable", "name=broken rule=\"((\" alert=alert",
             "name=hit rule=\"host='alpha'\" alert=alert", "name=miss rule=\"host='beta'\" alert=alert"});
    s.run();
    s.run();
    EXPECT_EQ(s.emittedNames(), (std::vector<std::string>{"hit", "hit"}));
    std::vector<AppRuleStats> const& stats = s.engine.getStats();
    ASSERT_EQ(stats.size(), 4u);
    struct Expected {
        bool active;
        std::uint64_t matches;
    };
    Expected const expected[] = {{false, 0}, {false, 0}, {true, 2}, {true, 0}};
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].ruleListIndex, i);
        EXPECT_EQ(stats[i].active, expected[i].active) << i;
        EXPECT_EQ(stats[i].matches, expected[i].matches) << i;
    }
}

// A definition that cannot be read stops the list there: the rules before it stay.
TEST(AppRulesEngine, UnreadableDefinitionThrowsAfterTheRulesBeforeIt)
{
    AppRulesSession s;
    EXPECT_THROW(s.rules({"name=a rule=\"*\" alert=alert", "name=b rule=\"*\" alert=alert severity=11",
                          "name=c rule=\"*\" alert=alert"}),
                 Exception);
    s.run();
    EXPECT_EQ(s.emittedNames(), (std::vector<std::string>{"a"}));
}

// Among the matching collection rules the first in order that names a collection decides.
TEST(AppRulesEngine, CollectionRules)
{
    AppRulesSession s;
    s.engine.setCollectionRules({{0, "name=n rule=\"*\" order=1"},
                                 {1, "name=late rule=\"*\" collection=late order=3"},
                                 {2, "name=miss rule=\"host='beta'\" collection=miss order=1"},
                                 {3, "name=first rule=\"port=514\" collection=first order=2"}},
                                &s.lang);
    EXPECT_FALSE(s.engine.empty());
    EXPECT_EQ(s.engine.runCollectionRules(s.session, &s.values), "first");
}

} // namespace
} // namespace zt::test
