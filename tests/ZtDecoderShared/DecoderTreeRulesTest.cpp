// Rule alerts of "/decoder", published by the statistics update in the order raised, and the
// correlation statistics dump.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderTreeHarness.h"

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

} // namespace
} // namespace zt::test
