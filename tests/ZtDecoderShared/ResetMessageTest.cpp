// The "reset" message on "/decoder": confirmation, the flags each request turns into, what is
// scheduled, the start-up command line and the audit line.

#include "ZtDecoderShared/DecoderTree.h"
#include "ZtDecoderShared/ResetMessage.h"

#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/support/TreeChannel.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using net::Message;

struct RecordedServices : ResetServices {
    void setRestartCommandLine(std::string const& text) override { commandLine = text; }
    void resetStatsDb() override { calls += "stats "; }
    void resetLogs() override { calls += "logs "; }
    void resetConfig() override { calls += "config "; }
    void restart(std::string const&) override { calls += "restart "; }

    std::string calls;
    std::optional<std::string> commandLine;
};

class RecordingReseter : public ResetMessageHandler<DecoderFolder> {
public:
    RecordingReseter(DecoderFolder& folder, ResetServices& services) : ResetMessageHandler(folder, services) {}
    void resetData(bool data, bool index, bool manifest, StringParams const&) override
    {
        flags = std::string(data ? "D" : "d") + (index ? "I" : "i") + (manifest ? "M" : "m");
    }
    std::string flags;
};

struct ResetTree {
    explicit ResetTree(std::set<std::string> roles = {"decoder.manage", "everyone"})
    {
        root = ServerManager::create("logdecoder");
        node = std::make_shared<DecoderFolder>(CaptureMode::LOGS, "logdecoder");
        root->addChild(node);
        auto security = std::make_shared<SecurityContext>("alice", "kestrovane",
                                                          SecurityContext::GroupsSet{}, std::move(roles));
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
        reseter = std::make_unique<RecordingReseter>(*node, services);
    }
    ~ResetTree() { reseter.reset(); }

    Message send(std::string const& params)
    {
        channel->clear();
        Message response;
        channel->deliver(node, requestFor(*node, "reset", StringParams(params)), response);
        auto const messages = channel->messages();
        return messages.empty() ? Message() : messages.back();
    }
    static std::string text(Message const& message)
    {
        if (message.isError())
            return message.getErrorString();
        std::string value;
        message.getResponse(value);
        return value;
    }

    ServerManagerPtr root;
    DecoderFolderPtr node;
    std::shared_ptr<TreeChannel> channel;
    RecordedServices services;
    std::unique_ptr<RecordingReseter> reseter;
};

constexpr char const* RESTARTING = "The process is being restarted due to data reset";

TEST(ResetMessage, RequestsAndWhatTheySchedule)
{
    struct Case {
        char const* params;
        char const* reply;   // prefix of the reply text
        char const* flags;   // resetData's flags, empty when not called
        char const* calls;
    } const cases[] = {
        {"data=1", "You have requested a data reset.", "", ""},
        {"data=1 force=1", RESTARTING, "DIm", "stats restart "},
        {"index=1", RESTARTING, "dIm", "restart "},
        {"manifest=1", RESTARTING, "diM", "restart "},
        {"data=1 force=1 filesCreatedAfter=\"2015-12-01 14:00:00\"", RESTARTING, "dim", "restart "},
        {"filesCreatedAfter=\"2015-12-01 14:00:00\"", RESTARTING, "dim", "restart "},
        {"log=1 config=1", RESTARTING, "", "logs config restart "},
        {"stats=1", RESTARTING, "", "stats restart "},
        {"parseStats=0", RESTARTING, "dim", "restart "},
        {"", "No operation was selected, nothing performed", "", ""},
        {"index=1 filesCreatedAfter=\"2015-12-01 14:00:00\"",
         "The parameters index and filesCreatedAfter are exclusive to each other", "", ""},
    };
    for (auto const& c : cases) {
        ResetTree tree;
        Message const reply = tree.send(c.params);
        EXPECT_EQ(ResetTree::text(reply).rfind(c.reply, 0), 0u) << c.params << ": " << ResetTree::text(reply);
        EXPECT_EQ(tree.reseter->flags, c.flags) << c.params;
        EXPECT_EQ(tree.services.calls, c.calls) << c.params;
        EXPECT_FALSE(tree.services.commandLine) << c.params;
    }
}

TEST(ResetMessage, TheVerifyCodeOfThePromptConfirmsTheReset)
{
    ResetTree tree;
    std::string const prompt = ResetTree::text(tree.send("data=1"));
    auto const at = prompt.find("verify=");
    ASSERT_NE(at, std::string::npos);
    std::string const code = prompt.substr(at + 7, prompt.find('"', at + 7) - at - 7);
    EXPECT_EQ(ResetTree::text(tree.send("data=1 verify=" + code)), RESTARTING);
    EXPECT_EQ(tree.reseter->flags, "DIm");
}

TEST(ResetMessage, VerifyWindowAcrossTheCounterWrap)
{
    struct Case {
        std::uint32_t verify;
        std::uint32_t now;
        bool inside;
    } const cases[] = {
        {1000, 1000, true},
        {1000, 301000, true},
        {1000, 301001, false},
        {1001, 1000, false},
        {0xFFFFFF00u, 100, true},
        {0xFFFFFF00u - 300000, 100, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ResetMessageBase::verifyInWindow(c.verify, c.now), c.inside) << c.verify << " at " << c.now;
}

// "cl" was stored before any check, also for a refused or unconfirmed reset, by anyone allowed to
// reset data, and the audit line printed it as given.
TEST(ResetMessage, TheCommandLineIsStoredOnlyWithARunningResetAndTheSystemRole)
{
    {
        ResetTree tree({"decoder.manage", "sys.manage"});
        tree.send("data=1 cl=\"a=1\"");
        EXPECT_FALSE(tree.services.commandLine) << "unconfirmed";
        tree.send("index=1 filesCreatedAfter=\"2015-12-01 14:00:00\" cl=\"a=1\"");
        EXPECT_FALSE(tree.services.commandLine) << "refused";
    }
    {
        ResetTree tree({"decoder.manage"});
        Message const refused = tree.send("log=1 cl=\"a=1\"");
        ASSERT_TRUE(refused.isError());
        EXPECT_FALSE(tree.services.commandLine);
        EXPECT_EQ(tree.services.calls, "");
    }
    {
        ResetTree tree({"decoder.manage", "sys.manage"});
        LogCapture log;
        EXPECT_EQ(ResetTree::text(tree.send("log=1 cl=\"a=1 db.password=hunter2\"")), RESTARTING);
        ASSERT_TRUE(tree.services.commandLine);
        EXPECT_EQ(*tree.services.commandLine, "a=1 db.password=hunter2");
        auto const audits = log.find("is performing a data reset");
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0].text.find("hunter2"), std::string::npos) << audits[0].text;
    }
}

} // namespace
} // namespace zt::test
