// The rule folders of the decoder: rules kept in number order, edits announced once with the
// whole list, refused rules leaving the list as it was, stored rules read back.

#include "ZtDecoderShared/RulesFolder.h"

#include "ZtCore/KestrovaneVersion.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/support/TreeChannel.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include "support/TreeRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt::test {
namespace {

class RuleFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        _root = ServerManager::create("logdecoder");
        _rules = std::make_shared<RulesFolder>("../index", true, true, true);
        _root->addChild(_rules);
        auto security = std::make_shared<SecurityContext>("ruth", SecurityContext::AUTH_INTERNAL,
                                                          SecurityContext::GroupsSet{},
                                                          std::set<std::string>{"rules.manage", "everyone"});
        _channel = _root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
        _root->defaultConfigInit(StringParams());
        _root->finalInit();
        _app = _rules->getAppFolder();
        _connection = _app->rulesChanged().connect(
            [this](RulesManagementFolder::NumberedRules const& rules) { _announced.push_back(rules); });
    }

    net::Message send(ServerNodePtr const& target, net::MsgName const& name, StringParams const& params = {})
    {
        _channel->clear();
        net::Message response;
        _channel->deliver(target, requestFor(*target, name, params), response);
        auto const messages = _channel->messages();
        EXPECT_EQ(messages.size(), 1u) << name.name();
        return messages.empty() ? net::Message() : messages.back();
    }

    static std::string rule(char const* name) { return std::string("name=") + name + " rule=\"*\""; }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto const& [index, text] : _app->getRules())
            out.push_back(std::to_string(index) + ":" + StringParams(text)["name"]);
        return out;
    }

    ServerManagerPtr _root;
    RulesFolderPtr _rules;
    RulesManagementFolderPtr _app;
    std::shared_ptr<TreeChannel> _channel;
    std::vector<RulesManagementFolder::NumberedRules> _announced;
    boost::signals2::scoped_connection _connection;
};

TEST_F(RuleFolders, FoldersAndNotificationSettings)
{
    EXPECT_EQ(_rules->getNetFolder()->getName(), "network");
    EXPECT_EQ(_app->getName(), "application");
    EXPECT_EQ(_rules->getCorrFolder()->getName(), "correlation");
    EXPECT_EQ(_rules->getCollectionsFolder()->getName(), "collections");
    EXPECT_TRUE(_rules->getNotifyEnabled());
    EXPECT_EQ(_rules->getNotifyMaxPending(), 1000u);
    EXPECT_EQ(_rules->getNotifyReconnectInterval(), 5u);
    // A folder without network rules.
    auto const logs = std::make_shared<RulesFolder>("../index", false, true, true);
    EXPECT_FALSE(logs->getNetFolder());
}

// "add" places the rule at "atPos" (the end without it), "delete" closes the gap; each edit is
// announced once with the whole list, numbered from 0.
TEST_F(RuleFolders, AddAndDeleteByPosition)
{
    struct Step {
        char const* message;
        char const* params;
        std::vector<std::string> after;
    };
    Step const steps[] = {
        {"add", "name=b rule=*", {"0:b"}},
        {"add", "name=a rule=* atPos=1", {"0:a", "1:b"}},
        {"add", "name=d rule=*", {"0:a", "1:b", "2:d"}},
        {"add", "name=c rule=* atPos=3", {"0:a", "1:b", "2:c", "3:d"}},
        {"delete", "atPos=2", {"0:a", "1:c", "2:d"}},
        {"delete", "atPos=3", {"0:a", "1:c"}},
        {"clear", "", {}},
    };
    for (Step const& step : steps) {
        _announced.clear();
        net::Message const reply = send(_app, step.message, StringParams(step.params));
        ASSERT_FALSE(reply.isError()) << step.params << ": " << reply.getErrorString();
        EXPECT_EQ(names(), step.after) << step.params;
        ASSERT_EQ(_announced.size(), 1u) << step.params;
        EXPECT_EQ(_announced[0], _app->getRules()) << step.params;
    }
}

// Refusals change nothing and announce nothing.
TEST_F(RuleFolders, RefusedEditsLeaveTheList)
{
    _app->addRule(rule("a"));
    _app->addRule(rule("b"));
    _announced.clear();
    struct Case {
        char const* message;
        char const* params;
    };
    Case const cases[] = {
        {"add", "rule=\"name=x\""},                           // no condition
        {"add", "rule=\"rule=*\""},                           // no name
        {"add", "name=x rule=* severity=11"},                 // severity out of range
        {"add", "name=x rule=* atPos=4"},                     // past the end
        {"add", "name=x rule=* atPos=0"},                     // positions start at 1
        {"delete", "atPos=3"},                                // no such rule
        {"delete", "atPos=x"},                                // not a number
    };
    for (Case const& c : cases) {
        net::Message const reply = send(_app, c.message, StringParams(c.params));
        EXPECT_TRUE(reply.isError()) << c.params;
        EXPECT_EQ(names(), (std::vector<std::string>{"0:a", "1:b"})) << c.params;
    }
    EXPECT_TRUE(_announced.empty());
    // A rule's own setting refuses what "add" refuses.
    ConfigNodePtr const first = _app->ruleNodes().at(0);
    EXPECT_TRUE(sendSet(*_channel, first, "rule=*").isError());
    EXPECT_EQ(first->getValue(), rule("a"));
}

// Rules come in number order, so rule 10 follows rule 9; a rule changed through its own setting is
// a change of the list.
TEST_F(RuleFolders, NumberOrderAndChangeThroughASetting)
{
    for (int i = 1; i <= 11; ++i)
        _app->addRule(rule(("r" + std::to_string(i)).c_str()));
    std::vector<ConfigNodePtr> const nodes = _app->ruleNodes();
    ASSERT_EQ(nodes.size(), 11u);
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(nodes[i]->getName(), std::to_string(i + 1));
    EXPECT_EQ(StringParams(std::get<1>(_app->getRules()[9]))["name"], "r10");

    _announced.clear();
    ASSERT_FALSE(sendSet(*_channel, nodes[1], rule("second")).isError());
    ASSERT_EQ(_announced.size(), 1u);
    EXPECT_EQ(StringParams(std::get<1>(_announced[0][1]))["name"], "second");
}

TEST_F(RuleFolders, DefaultFilterRuleIsAppendedOnce)
{
    _app->addRule(rule("a"));
    _app->setLastRuleFilter();
    _app->setLastRuleFilter();
    EXPECT_EQ(_app->getRuleTexts(), (std::vector<std::string>{rule("a"), "name=default_drop rule=\"*\" filter"}));
}

// Stored rules are read back in number order; a gap in the stored numbers is closed; the folder
// announces the list once.
TEST_F(RuleFolders, StoredRulesAreReadBack)
{
    auto doc = XmlDocument::create();
    doc->load(std::string("<folder name=\"application\">"
                          "<config name=\"12\" value=\"name=c rule=*\"/>"
                          "<config name=\"2\" value=\"name=b rule=*\"/>"
                          "<config name=\"1\" value=\"name=a rule=*\"/>"
                          "</folder>"));
    _app->loadXml(*doc->getDocumentElement(), KestrovaneVersion("12.0.0.0"));
    EXPECT_EQ(names(), (std::vector<std::string>{"0:a", "1:b", "2:c"}));
    ASSERT_EQ(_announced.size(), 1u);
    _app->addRule(rule("d"));
    std::vector<std::string> numbers;
    for (ConfigNodePtr const& node : _app->ruleNodes())
        numbers.push_back(node->getName());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"0:a", "1:b", "2:c", "3:d"}));
}

// "statdump" goes to the handler the decoder installed; without one it is refused.
TEST_F(RuleFolders, StatisticsDumpGoesToTheHandler)
{
    net::Message const refused = send(_app, "statdump");
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.getErrorCode(), 103);
    _app->setDumpHandler([](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
        request.reply(response);
        response.setResponse("dumped", net::Flags::FLAG_STRING);
        channel->sendResponse(response);
    });
    EXPECT_TRUE(_app->hasDumpHandler());
    std::string text;
    send(_app, "statdump").getResponse(text);
    EXPECT_EQ(text, "dumped");
    _app->setDumpHandler(nullptr);
    EXPECT_FALSE(_app->hasDumpHandler());
    EXPECT_TRUE(send(_app, "statdump").isError());
}

// Correlation rules need only a text; the other folders read theirs as rule definitions.
TEST_F(RuleFolders, CorrelationRulesAreTexts)
{
    RulesManagementFolderPtr const correlation = _rules->getCorrFolder();
    correlation->addRule("anything the correlation stage reads");
    EXPECT_EQ(correlation->getRuleTexts(), (std::vector<std::string>{"anything the correlation stage reads"}));
    EXPECT_THROW(correlation->addRule(""), Exception);
    EXPECT_THROW(_rules->getNetFolder()->addRule("no definition"), Exception);
}

} // namespace
} // namespace zt::test
