// Role lists with inherited roles, manual pages and the "help" message's outputs.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"

#include "support/ParamList.h"
#include "support/TestSupport.h"
#include "support/TreeChannel.h"

#include "ZtCore/Log.h"
#include "ZtCore/LogSink.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using net::Message;

class RolesLeaf : public ServerNode {
public:
    explicit RolesLeaf(std::string name) : ServerNode(std::move(name), "", 0x2200000000000ull) {}
    std::string getTypeString() const override { return "leaf"; }
};

void noop(Message const&, Message&, ChannelNodePtr) {}

TEST(InheritedRoles, ResolvedWhenTheNodeJoinsAndEmptyAlternativesDropped)
{
    auto root = ServerManager::create("test");
    auto folder = root->addChildFolder("f");
    folder->addInheritedRoles("leaf", "read", "a,b");
    folder->addInheritedRoles("leaf", "open", "");
    folder->addInheritedRoles("*", "*", "c");

    struct Case {
        char const* message;
        char const* roles;
        char const* resolved;
    } const cases[] = {
        {"read", "#INHERIT", "a,b"},
        {"open", "a,#INHERIT", "a"}, // nothing inherited: role a only, no empty alternative
        {"edit", ",,x,#INHERIT,", "x,c"},
    };
    auto leaf = std::make_shared<RolesLeaf>("leaf");
    for (auto const& c : cases)
        leaf->registerMessage(c.message, c.roles, "", noop, 0);
    EXPECT_EQ(leaf->getRoles("read"), "#INHERIT") << "kept while detached";
    folder->addChild(leaf);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(leaf->getRoles(c.message), c.resolved);
    }
    EXPECT_EQ(leaf->getRoles(), "a,b,c,everyone,x");

    // Registered once attached: resolved at once.
    leaf->registerMessage("late", "#INHERIT,y", "", noop, 0);
    EXPECT_EQ(leaf->getRoles("late"), "c,y");

    // Only role a may send "open": a caller with no roles but a blank one is refused.
    SecurityContext const onlyB("u", "kestrovane", {}, {"b"});
    SecurityContext const onlyA("u", "kestrovane", {}, {"a"});
    EXPECT_FALSE(onlyB.hasRoles(leaf->getRoles("open")));
    EXPECT_TRUE(onlyA.hasRoles(leaf->getRoles("open")));
}

TEST(InheritedRolesDeathTest, ALeftoverPlaceholderAtFinalInitEndsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            auto leaf = std::make_shared<RolesLeaf>("leaf");
            leaf->registerMessage("read", "a,#INHERIT", "", noop, 0);
            leaf->finalInit();
        },
        "");
}

TEST(ManualPages, SectionsPerMessage)
{
    static char const manual[] = "# Title\n\nintro\n\n## info\nabout info\n### sub\nmore\n\n## ls\nlist";
    MessageUsage usage;
    usage.parseManPage(manual, sizeof manual - 1);
    EXPECT_EQ(usage.getManPage(""), "intro");
    EXPECT_EQ(usage.getManPage("INFO"), "about info\n### sub\nmore");
    EXPECT_EQ(usage.getManPage("ls"), "list");
    EXPECT_EQ(usage.getManPage("count"), "");

    static char const lastHeadingCut[] = "# T\n\nx\n## count";
    MessageUsage cut;
    cut.parseManPage(lastHeadingCut, sizeof lastHeadingCut - 1);
    EXPECT_EQ(cut.getManPage(""), "x");
    EXPECT_EQ(cut.getManPage("count"), "");

    static char const own[] = "\r\n  Own text\r\n";
    usage.setManPage("Count", own);
    EXPECT_EQ(usage.getManPage("count"), "Own text");
}

class Help : public testing::Test {
protected:
    Help()
    {
        root = ServerManager::create("test");
        folder = root->addChildFolder("docs");
        folder->loadManPage("# Docs\n\nThe folder of <documents> & more.\n\n## ls\nLists the documents.\n");
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
    }

    std::string help(StringParams const& params)
    {
        channel->clear();
        Message response;
        channel->deliver(folder, requestFor(*folder, "help", params), response);
        auto const messages = channel->messages();
        EXPECT_EQ(messages.size(), 1u);
        if (messages.empty() || messages.back().isError())
            return messages.empty() ? "" : "error: " + messages.back().getErrorString();
        std::string text;
        messages.back().getResponse(text);
        return text;
    }

    static std::string lint(std::string const& options, std::string const& text)
    {
        TempDir dir;
        writeFile(dir.file("doc"), text);
        return runCommand("xmllint " + options + " '" + dir.file("doc") + "' 2>&1 && echo ok");
    }

    ServerManagerPtr root;
    FolderNodePtr folder;
    std::shared_ptr<TreeChannel> channel;
};

TEST_F(Help, OutputsInEachFormat)
{
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    struct Case {
        char const* what;
        StringParams params;
        char const* lintOptions; // nullptr: not XML
    } const cases[] = {
        {"whole node", params({{"format", "xml"}}), "--noout"},
        {"one message", params({{"format", "xml"}, {"msg", "ls"}}), "--noout"},
        {"parameters", params({{"format", "xml"}, {"msg", "ls"}, {"op", "parameters"}}), "--noout"},
        {"roles", params({{"format", "xml"}, {"op", "roles"}}), "--noout"},
        {"values", params({{"format", "xml"}, {"op", "values"}}), "--noout"},
        {"manual in xml", params({{"format", "xml"}, {"op", "manual"}}), "--noout"},
        {"manual in html", params({{"format", "html"}, {"op", "manual"}}), "--html --noout"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const text = help(c.params);
        ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
        EXPECT_EQ(lint(c.lintOptions, text), "ok\n") << text;
    }
    EXPECT_NE(help(params({{"format", "html"}, {"op", "manual"}})).find("&lt;documents&gt; &amp; more"),
              std::string::npos);
}

TEST_F(Help, MarkdownManualAndParameterRules)
{
    EXPECT_EQ(help(params({{"op", "manual"}})).rfind("# /docs\n\nThe folder", 0), 0u);
    EXPECT_EQ(help(params({{"op", "manual"}, {"m", "ls"}})), "# /docs ls\n\nLists the documents.");
    EXPECT_EQ(help(params({{"format", "pdf"}})).rfind("error: Parameter format:", 0), 0u);
    EXPECT_EQ(help(params({{"msg", "no_such"}})).rfind("error: Parameter msg:", 0), 0u);

    struct Case {
        StringParams params;
        char const* name;
    } const cases[] = {
        {params({{"op", "roles"}, {"message", "ls"}, {"m", "info"}}), "ls"},  // "message" wins over "m"
        {params({{"op", "roles"}, {"msg", "count"}, {"message", "ls"}}), "count"}, // "msg" over "message"
    };
    for (auto const& c : cases) {
        channel->clear();
        Message response;
        channel->deliver(folder, requestFor(*folder, "help", c.params), response);
        StringParams roles;
        channel->messages().back().getResponse(roles);
        EXPECT_EQ(roles["message.name"], c.name);
        EXPECT_EQ(roles["security.roles"], "everyone");
    }
}

// Catches the warnings the catalogue writes.
class WarningSink : public LogSink {
public:
    char const* getClassName() const override { return "RolesManualTestSink"; }
    void writeEntry(LogEntry const& entry) override
    {
        if (entry.getLevel() == LogLevel::Warning)
            ++warnings;
    }
    int warnings = 0;
};

TEST(MessageFlags, UnknownParametersAreRefusedSkippedOrWarnedAbout)
{
    auto sink = std::make_shared<WarningSink>();
    Log::get()->addSink(sink);
    struct Case {
        int flags;
        std::uint16_t error;
        int warnings;
    } const cases[] = {
        {MessageUsage::StrictParameterValidation, 111, 0},
        {MessageUsage::NoParameterValidation, 0, 0},
        {0, 0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.flags);
        auto root = ServerManager::create("test");
        auto leaf = root->addChild(std::make_shared<RolesLeaf>("leaf"));
        leaf->registerMessage(
            "do", "everyone", "",
            [&](Message const& request, Message& response, ChannelNodePtr channel) {
                StringParams read;
                leaf->getUsage().validate(request, read, MessageUsage::Converter());
                request.reply(response);
                response.setResponseSuccess();
                leaf->sendResponse(channel, response);
            },
            c.flags);
        auto channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
        int const before = sink->warnings;
        Message response;
        channel->deliver(leaf, requestFor(*leaf, "do", params({{"stray", "1"}})), response);
        EXPECT_EQ(channel->messages().back().getErrorCode(), c.error);
        EXPECT_EQ(sink->warnings - before, c.warnings);
    }
    Log::get()->removeSink("RolesManualTestSink");
}

TEST(MessageUsage, ValidatingAFileParameterCreatesNothing)
{
    TempDir dir;
    MessageUsage usage;
    usage.addMessage("put", "everyone", "", 0);
    usage.addParameter("put", "file", "", MessageUsage::TypeFile, 0);
    std::string const path = dir.file("made/by/client");
    StringParams list = params({{"file", path.c_str()}});
    EXPECT_THROW(usage.validate("put", list), Exception);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "made"));
    StringParams existing = params({{"file", dir.path().c_str()}});
    EXPECT_NO_THROW(usage.validate("put", existing));
}

} // namespace
} // namespace zt::test
