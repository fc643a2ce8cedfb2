// Statistic thresholds: the alerts a crossing value writes, "setLimit" and "getLimit", the size
// rule and the audit of a threshold change.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"

#include "../support/LogCapture.h"
#include "support/ExpectError.h"
#include "support/ParamList.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <vector>

namespace zt::test {
namespace {

using net::Message;
using Format = StatNode::StatFormat;

struct Fixture {
    Fixture() : root(ServerManager::create("test")), folder(root->addChildFolder("a")) {}

    StatNodePtr add(Format format, char const* value = "")
    {
        StatNodePtr node =
            folder->addChildStat(StatNode::Strings("n", "N", "d", value, "everyone", "admins", format));
        node->finalInit();
        return node;
    }
    // The "Threshold" entries written while the action ran.
    std::vector<LogCapture::Entry> alerts(std::function<void()> const& action)
    {
        LogCapture log;
        action();
        std::vector<LogCapture::Entry> found;
        for (auto const& entry : log.entries())
            if (entry.module == "Threshold")
                found.push_back(entry);
        return found;
    }
    std::vector<std::string> alertedValues(StatNodePtr const& node, std::vector<std::string> const& values)
    {
        std::vector<std::string> alerted;
        for (auto const& value : values)
            for (auto const& entry : alerts([&] { node->setValue(value); })) {
                EXPECT_EQ(entry.level, LogLevel::Warning);
                alerted.push_back(value);
            }
        return alerted;
    }

    ServerManagerPtr root;
    FolderNodePtr folder;
};

using Values = std::vector<std::string>;

TEST(StatThreshold, AlertsFollowTheFormatsRules)
{
    struct Case {
        char const* name;
        Format format;
        char const* low;
        char const* high;
        char const* first;
        Values values;
        Values alerted;
    } const cases[] = {
        {"high is edge-triggered", StatNode::FORMAT_BASE10, "", "100", "", {"50", "120", "130", "90", "110"},
         {"120", "110"}},
        {"low on a first value", StatNode::FORMAT_BASE10, "10", "", "", {"5"}, {"5"}},
        {"no low on a first value above", StatNode::FORMAT_BASE10, "10", "", "", {"50"}, {}},
        {"equality counts", StatNode::FORMAT_BASE10, "", "100", "99", {"100"}, {"100"}},
        {"low falling", StatNode::FORMAT_DEGREES, "10", "", "20", {"15", "10", "5", "11", "9"}, {"10", "9"}},
        {"percent", StatNode::FORMAT_PERCENT, "", "80", "79%", {"85%"}, {"85%"}},
        {"percent threshold with its sign", StatNode::FORMAT_PERCENT, "", "80%", "79%", {"80%"}, {"80%"}},
        {"size", StatNode::FORMAT_SIZE, "", "10737418240", "100", {"10737418240"}, {"10737418240"}},
        {"string low list", StatNode::FORMAT_STRING, "down,failed", "", "up", {"down", "failed", "up"},
         {"down", "failed"}},
        {"string high list", StatNode::FORMAT_STRING, "", "up,idle", "up", {"busy", "idle", "busy"}, {"busy", "busy"}},
        {"list items are not trimmed", StatNode::FORMAT_STRING, "a, b", "", "x", {"b", " b"}, {" b"}},
        {"boolean low", StatNode::FORMAT_BOOLEAN, "true", "", "0", {"1", "0", "yes"}, {"1", "yes"}},
        {"datetime never", StatNode::FORMAT_DATETIME, "", "", "", {"2024-Jan-02 03:04:05"}, {}},
        {"no thresholds", StatNode::FORMAT_BASE10, "", "", "", {"1", "1000000"}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        StatNodePtr const node = f.add(c.format, c.first);
        if (c.format != StatNode::FORMAT_DATETIME)
            node->setThreshold(params({{"low", c.low}, {"high", c.high}}), nullptr);
        EXPECT_EQ(f.alertedValues(node, c.values), c.alerted);
    }
}

TEST(StatThreshold, AlertTextNamesPathOldAndNew)
{
    Fixture f;
    StatNodePtr const node = f.add(StatNode::FORMAT_PERCENT, "79%");
    node->setThreshold(params({{"high", "80"}}), nullptr);
    auto const entries = f.alerts([&] { node->setValue(std::string("85%")); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "path=/a/n old=79% new=85%");

    StatNodePtr const fresh = f.folder->addChildStat(StatNode::Strings("m", "M", "d", "", "everyone", "admins",
                                                                       StatNode::FORMAT_BASE10));
    fresh->setThreshold(params({{"low", "10"}, {"high", "5"}}), nullptr);
    auto const both = f.alerts([&] { fresh->setValue(7l); });
    ASSERT_EQ(both.size(), 2u) << "a first value in both zones alerts twice, low first";
    EXPECT_EQ(both[0].text, "path=/a/m old new=7");
}

// A value that is no number crosses no threshold; it is stored and the owner's update goes on.
TEST(StatThreshold, ANonNumericValueIsStoredWithoutAlert)
{
    Fixture f;
    StatNodePtr const node = f.add(StatNode::FORMAT_BASE10, "50");
    node->setThreshold(params({{"high", "100"}}), nullptr);
    EXPECT_TRUE(f.alerts([&] { EXPECT_TRUE(node->setValue(std::string("n/a"))); }).empty());
    EXPECT_EQ(node->getValue(), "n/a");
    // The old text is no number: the next value counts as a first one.
    EXPECT_EQ(f.alertedValues(node, {"120"}), Values{"120"});
}

TEST(StatThreshold, SetValueAndAlertReportsEveryChange)
{
    Fixture f;
    StatNodePtr const node = f.add(StatNode::FORMAT_STRING, "old");
    EXPECT_TRUE(f.alerts([&] { EXPECT_FALSE(node->setValueAndAlert("old", params({{"rule", "r1"}}))); }).empty());
    auto const entries = f.alerts([&] { EXPECT_TRUE(node->setValueAndAlert("new value", params({{"rule", "r1"}}))); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    EXPECT_EQ(entries[0].text, "rule=r1 path=/a/n old=old new=\"new value\"");
    EXPECT_EQ(node->getValue(), "new value");
}

TEST(StatThreshold, SizeThresholdsAreStoredAsByteCounts)
{
    struct Case {
        char const* text;
        char const* stored;
        char const* error;
    } const cases[] = {
        {"10 GB", "10737418240", nullptr},
        {"10gb", "10737418240", nullptr},
        {"10 g", "10737418240", nullptr},
        {" 3 kb trailing", "3072", nullptr},
        {"1 P", "1125899906842624", nullptr},
        {"512", "512", nullptr},
        {"", "", nullptr},
        {"5 KiB", nullptr, "Unrecognized size modifier"},
        {"many", nullptr, "The value provided for the high parameter cannot be converted to  a positive integer"},
        // A sign would wrap to a huge count, and a shifted count must fit.
        {"-5 GB", nullptr, "The value provided for the high parameter cannot be converted to  a positive integer"},
        {"20000 PB", nullptr, "The value provided for the high parameter cannot be converted to  a positive integer"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Fixture f;
        StatNodePtr const node = f.add(StatNode::FORMAT_SIZE);
        node->setThreshold(params({{"high", "7"}}), nullptr);
        if (c.error) {
            expectError([&] { node->setThreshold(params({{"high", c.text}}), nullptr); }, c.error, "Network", 111);
            continue;
        }
        node->setThreshold(params({{"high", c.text}}), nullptr);
        std::string low;
        std::string high;
        node->getThreshold(low, high);
        EXPECT_EQ(high, c.stored);
    }
}

TEST(StatThreshold, SettingThresholds)
{
    Fixture f;
    StatNodePtr const number = f.add(StatNode::FORMAT_BASE10);
    expectError([&] { number->setThreshold(params({{"low", "ten"}}), nullptr); },
                "The value provided for the lower threshold cannot be converted to an integer", "Network", 111);
    expectError([&] { number->setThreshold(params({{"high", "x1"}}), nullptr); },
                "The value provided for the upper threshold cannot be converted to an integer", "Network", 111);
    number->setThreshold(params({{"low", "5 apples"}, {"high", "90"}}), nullptr);
    number->setThreshold(params({{"low", "7"}}), nullptr);
    std::string low;
    std::string high;
    number->getThreshold(low, high);
    EXPECT_EQ(low, "7");
    EXPECT_EQ(high, "90") << "a threshold not named stays";
    number->setThreshold(params({{"low", ""}}), nullptr);
    number->getThreshold(low, high);
    EXPECT_EQ(low, "");
    EXPECT_EQ(high, "90");

    StatNodePtr const flag = f.folder->addChildStat(
        StatNode::Strings("flag", "F", "d", "0", "everyone", "admins", StatNode::FORMAT_BOOLEAN));
    flag->setThreshold(params({{"low", "no"}, {"high", "yes"}}), nullptr);
    flag->setThreshold(params({{"high", "1"}}), nullptr);
    flag->getThreshold(low, high);
    EXPECT_EQ(high, "yes") << "the same meaning changes nothing";
    EXPECT_EQ(low, "no");
    flag->setThreshold(params({{"low", "on"}}), nullptr);
    flag->getThreshold(low, high);
    EXPECT_EQ(low, "on");
    // An empty text is no threshold: a "false" one can be set and cleared.
    flag->setThreshold(params({{"low", ""}, {"high", ""}}), nullptr);
    flag->getThreshold(low, high);
    EXPECT_EQ(low, "");
    EXPECT_EQ(high, "");
    flag->setThreshold(params({{"low", "0"}}), nullptr);
    flag->getThreshold(low, high);
    EXPECT_EQ(low, "0");
    flag->setThreshold(params({{"low", ""}}), nullptr);
    flag->getThreshold(low, high);
    EXPECT_EQ(low, "");

    StatNodePtr const time = f.folder->addChildStat(
        StatNode::Strings("time", "T", "d", "", "everyone", "admins", StatNode::FORMAT_DATETIME));
    expectError([&] { time->setThreshold(params({{"high", "1"}}), nullptr); },
                "Threshold on date and time statistics are not supported", "Network", 111);
}

TEST(StatThreshold, ThresholdChangesNotifyMonitorsAndMakeTheNodeSaved)
{
    Fixture f;
    auto const channel = f.root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
    StatNodePtr const node = f.add(StatNode::FORMAT_BASE10, "1");
    Message response;
    channel->deliver(f.folder, requestFor(*f.folder, "mon", params({{"depth", "1"}})), response);
    channel->clear();
    node->setThreshold(params({{"high", "10"}}), nullptr);
    EXPECT_EQ(channel->notifiedPaths(), std::vector<std::string>{"/a/n"});
    EXPECT_TRUE(node->mustBeSaved());
    channel->clear();
    node->setThreshold(params({{"high", "10"}}), nullptr);
    EXPECT_TRUE(channel->notifiedPaths().empty());
}

// A channel of a session, with the audit details a session gives.
class SessionChannel : public TreeChannel {
public:
    SessionChannel(SecurityContextPtr security, ServerNodePtr session)
        : TreeChannel(std::move(security)), _session(std::move(session))
    {
    }
    ServerNodePtr getSessionNode() const override { return _session; }
    std::string getAuditUserLog() const override { return "User alice (session 9)"; }
    std::string getAuditUserRole() const override { return "admins"; }
    AuditParams getAuditParams() const override
    {
        AuditParams params;
        params.setLogUserHeader("alice", "10.0.0.1", 9);
        return params;
    }

private:
    ServerNodePtr _session;
};

TEST(StatThreshold, LimitMessagesAndTheirAudit)
{
    Fixture f;
    auto const session = f.root->addChildFolder("session");
    auto const channel = f.root->addChild<SessionChannel>(std::make_shared<SessionChannel>(
        std::make_shared<SecurityContext>("alice", "kestrovane", SecurityContext::GroupsSet{},
                                          std::set<std::string>{"admins", "everyone"}),
        session));
    StatNodePtr const node = f.add(StatNode::FORMAT_SIZE);
    auto const call = [&](net::MsgName const& name, StringParams const& p) {
        channel->clear();
        Message response;
        channel->deliver(node, requestFor(*node, name, p), response);
        auto const messages = channel->messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? Message() : messages.back();
    };

    std::string text;
    call(StatNode::GET_LIMIT, {}).getResponse(text);
    EXPECT_EQ(text, "No thresholds set");

    LogCapture log;
    Message const set = call(StatNode::SET_LIMIT, params({{"high", "1 kb"}}));
    EXPECT_FALSE(set.isError()) << set.getErrorString();
    StringParams limits;
    call(StatNode::GET_LIMIT, {}).getResponse(limits);
    EXPECT_EQ(limits.encode(' '), "high=1024 highDesc=bytes");
    auto audits = log.find("has changed");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].module, "Engine");
    EXPECT_EQ(audits[0].text, "User alice (session 9) has changed /a/n high from \"\" to \"1024\"");

    std::string const longText(70, '7');
    node->setStatFormat(StatNode::FORMAT_STRING);
    EXPECT_FALSE(call(StatNode::SET_LIMIT, params({{"low", longText.c_str()}})).isError());
    node->setStatFormat(StatNode::FORMAT_SIZE);
    audits = log.find("has changed /a/n low");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0].text, "User alice (session " + std::to_string(session->getHandle()) +
                                  ") has changed /a/n low from \"\" to \"" + std::string(64, '7') + "...\"");

    Message const refused = call(StatNode::SET_LIMIT, params({{"high", "1 parsec"}}));
    EXPECT_TRUE(refused.isError());
    EXPECT_EQ(refused.getErrorCode(), 111);

    LogCapture quiet;
    node->setThreshold(params({{"high", "5"}}), nullptr);
    EXPECT_TRUE(quiet.find("has changed").empty()) << "no channel, no audit record";

    StatNodePtr const time = f.folder->addChildStat(
        StatNode::Strings("time", "T", "d", "", "everyone", "admins", StatNode::FORMAT_DATETIME));
    time->finalInit();
    channel->clear();
    Message response;
    channel->deliver(time, requestFor(*time, StatNode::GET_LIMIT), response);
    ASSERT_EQ(channel->messages().size(), 1u);
    channel->messages().back().getResponse(text);
    EXPECT_EQ(text, "No thresholds set");
}

} // namespace
} // namespace zt::test
