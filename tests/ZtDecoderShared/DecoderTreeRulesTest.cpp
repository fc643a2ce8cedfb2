// Rule alerts of "/decoder", published by the statistics update in the order raised, the rule
// folders' statistics dumps, and the rules and alerts that the node's initialisation wires.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderTreeHarness.h"
#include "support/ScopedDataRoot.h"

#include "ZtData/Rules/AppRuleStats.h"
#include "ZtDecoderShared/AmqpServiceNode.h"
#include "ZtDecoderShared/PacketStreamWork.h"
#include "ZtDecoderShared/RulesFolder.h"
#include "ZtStream/File.h"

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::test {
namespace {

class DecoderRuleAlerts : public DecoderNodeWithDecoder {
protected:
    void SetUp() override { makeAttached(); }

    void raise(std::uint64_t sessionId, Variant const& value)
    {
        SessionData session;
        session.id = sessionId;
        _tree->node->onRuleAlert(session, Meta(0, "alert", sessionId, value, 0));
    }
};

TEST_F(DecoderRuleAlerts, AlertsArePublishedOnceInTheOrderRaised)
{
    StatNodePtr const alert = _tree->stat("rule.alert.session");
    std::vector<std::string> published;
    auto const connection = alert->changeSignal().connect(
        [&](ServerNodePtr const&, std::uint32_t) { published.push_back(alert->getValue()); });
    raise(7, Variant(std::string("first rule"), ztText));
    raise(8, Variant(std::uint32_t(5), ztUInt32)); // not a text: dropped
    raise(9, Variant(std::string("second"), ztText));
    auto const update = [&](std::uint32_t tick) {
        _tree->node->invokeUpdateStats(_tree->root, tick, boost::posix_time::second_clock::universal_time());
    };
    update(1);
    EXPECT_EQ(published, (std::vector<std::string>{"sid=7 rule=\"first rule\"", "sid=9 rule=second"}));
    update(2);
    EXPECT_EQ(published.size(), 2u);
    connection.disconnect();
}

TEST_F(DecoderRuleAlerts, CorrelationStatisticsOfAStoppedDecoder)
{
    net::Message response;
    _tree->channel->clear();
    _tree->node->onDumpCorrelationStats(requestFor(*_tree->node, "dump"), response, _tree->channel);
    auto const messages = _tree->channel->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(DecoderTree::text(messages[0]), "No correlation stats are available because the decoder is not active.");
}

// Each rule is answered under its name from the first record of its index; a rule without a
// record has no hits and is not loaded.
TEST(DecoderRuleDump, ApplicationRuleStatisticsByRule)
{
    struct Case {
        char const* what;
        std::vector<AppRuleStats> stats;
        char const* expected;
    };
    Case const cases[] = {
        {"statistics only for the second rule", {{1, true, 7}},
         "a=\"hits=0 loaded=false\" b=\"hits=7 loaded=true\" c=\"hits=0 loaded=false\""},
        {"no statistics at all", {}, "a=\"hits=0 loaded=false\" b=\"hits=0 loaded=false\" c=\"hits=0 loaded=false\""},
        {"a rule that did not compile, and a second record of an index",
         {{0, false, 0}, {2, true, 3}, {2, true, 9}},
         "a=\"hits=0 loaded=false\" b=\"hits=0 loaded=false\" c=\"hits=3 loaded=true\""},
        {"records past the rules are ignored", {{5, true, 1}},
         "a=\"hits=0 loaded=false\" b=\"hits=0 loaded=false\" c=\"hits=0 loaded=false\""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(appRuleDump(c.stats, {"a", "b", "c"}).encode(' '), c.expected) << c.what;
}

// The node's own decoder, built by init, gets the rules and follows the rule folders; its
// real-time alerts reach "rule.alert.session"; the dumps answer. deinit undoes all of it.
TEST_F(DecoderCaptureControl, InitWiresRulesAlertsAndDumpsAndDeinitUndoesThem)
{
    ScopedDataRoot const scoped(_tmp.path().string());
    DecoderTree tree(CaptureMode::LOGS);
    useSmallPools(tree);
    RulesFolderPtr const rules = tree.node->getRules();
    RulesManagementFolderPtr const application = rules->getAppFolder();
    RulesManagementFolderPtr const correlation = rules->getCorrFolder();
    ASSERT_TRUE(application && correlation);
    EXPECT_FALSE(rules->getNetFolder()); // no network rules on a log decoder
    application->addRule("name=first rule=\"*\" alert=alert realtime");
    correlation->addRule("a correlation");

    tree.node->init(_collection.get(), File(_tmp.file("recovery")));
    std::shared_ptr<Decoder> const decoder = tree.node->getDecoder();
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->getCorrelationRules(), (std::vector<std::string>{"a correlation"}));
    correlation->addRule("another");
    EXPECT_EQ(decoder->getCorrelationRules(), (std::vector<std::string>{"a correlation", "another"}));

    auto const dump = [&](RulesManagementFolderPtr const& folder) {
        tree.channel->clear();
        net::Message response;
        folder->onMessage(requestFor(*folder, "statdump"), response, tree.channel);
        auto const messages = tree.channel->messages();
        return messages.empty() ? net::Message() : messages.back();
    };
    application->addRule("name=second rule=\"*\"");
    net::Message const hits = dump(application);
    ASSERT_FALSE(hits.isError()) << hits.getErrorString();
    StringParams perRule;
    hits.getResponse(perRule);
    ASSERT_EQ(perRule.size(), 2u);
    EXPECT_EQ(perRule.name(0), "1");
    EXPECT_EQ(perRule.name(1), "2");
    EXPECT_EQ(StringParams(perRule.value(1))["hits"], "0");
    EXPECT_EQ(DecoderTree::text(dump(correlation)),
              "No correlation stats are available because the decoder is not active.");

    StatNodePtr const alert = tree.stat("rule.alert.session");
    auto const raise = [&](std::uint64_t id) {
        SessionData session;
        session.id = id;
        decoder->getRealTimeAlert()(session, Meta(0, "alert", id, Variant(std::string("first"), ztText), 0));
        tree.node->invokeUpdateStats(tree.root, 1, boost::posix_time::second_clock::universal_time());
    };
    raise(5);
    EXPECT_EQ(alert->getValue(), "sid=5 rule=first");

    tree.node->deinit();
    EXPECT_FALSE(tree.node->getDecoder());
    EXPECT_FALSE(application->hasDumpHandler());
    EXPECT_FALSE(correlation->hasDumpHandler());
    EXPECT_EQ(dump(application).getErrorCode(), 103);
    // The released decoder hears of no rule change and its alerts no longer reach the node.
    correlation->clearRules();
    EXPECT_EQ(decoder->getCorrelationRules(), (std::vector<std::string>{"a correlation", "another"}));
    raise(6);
    EXPECT_EQ(alert->getValue(), "sid=5 rule=first");
}

// From init to deinit the decoder's alert stream follows the AMQP links of "/services": the first
// present in name order, then each one added; a link that leaves is detached.
TEST_F(DecoderCaptureControl, AlertStreamFollowsTheAmqpLinksFromInitToDeinit)
{
    ScopedDataRoot const scoped(_tmp.path().string());
    DecoderTree tree(CaptureMode::LOGS);
    useSmallPools(tree);
    FolderNodePtr const services = tree.root->addChildFolder("services");
    auto const link = [&](char const* name) {
        return services->addChild<AmqpServiceNode>(std::make_shared<AmqpServiceNode>(name));
    };
    link("b");
    AmqpServiceNodePtr const first = link("a");
    tree.node->init(_collection.get(), File(_tmp.file("recovery")));
    std::shared_ptr<Decoder> const decoder = tree.node->getDecoder();
    ASSERT_TRUE(decoder);
    SessionStreamWork* const stage = decoder->getPipelineWorker<SessionStreamWork>();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->service(), first);

    AmqpServiceNodePtr const added = link("c");
    EXPECT_EQ(stage->service(), added);
    services->addChildFolder("plain"); // not a link
    EXPECT_EQ(stage->service(), added);
    services->removeChild(added);
    EXPECT_EQ(stage->service(), nullptr);

    tree.node->deinit();
    link("d");
    EXPECT_EQ(stage->service(), nullptr);
}

} // namespace
} // namespace zt::test
