// Settings of the tree and the configuration file: the "set" message with its limits, audit and
// restart mark, loading with backups, later versions and the service UUID, saving with rotation,
// the node factories, data resets, the external configuration request and the leak report.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/ServerNodeFactory.h"

#include "ZtCore/KestrovaneVersion.h"
#include "ZtUtils/Values/Validation.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include "support/ExpectError.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <atomic>
#include <filesystem>
#include <thread>

namespace zt::test {
namespace {

using net::Message;

// A channel with a session and a user, as audit lines name them.
class AuditChannel : public TreeChannel {
public:
    explicit AuditChannel(std::string user)
        : TreeChannel(std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{},
                                                        std::set<std::string>{"admin", "everyone"})),
          _user(std::move(user))
    {
    }
    std::string getAuditUserLog() const override { return "User " + _user; }
    std::string getAuditUserRole() const override { return "admin"; }

private:
    std::string _user;
};

struct Settings {
    Settings()
    {
        root = ServerManager::create("test");
        folder = root->addChildFolder("config");
        channel = root->addChild<AuditChannel>(std::make_shared<AuditChannel>("alice"));
        value = folder->addChildConfig("value", "Value", "start", "everyone", nullptr);
        root->defaultConfigInit(StringParams());
        root->finalInit();
        root->setTreeModified(false);
    }

    Message set(ConfigNodePtr const& node, StringParams const& params)
    {
        channel->clear();
        Message response;
        channel->deliver(node, requestFor(*node, "set", params), response);
        auto const messages = channel->messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? Message() : messages.back();
    }

    ServerManagerPtr root;
    FolderNodePtr folder;
    std::shared_ptr<AuditChannel> channel;
    ConfigNodePtr value;
};

StringParams valueParams(std::string const& value)
{
    StringParams params;
    params.add("value", value);
    return params;
}

XmlElement const& element(std::unique_ptr<XmlDocument>& doc, std::string const& text)
{
    doc = XmlDocument::create();
    doc->load(text);
    return *doc->getDocumentElement();
}

// ---- the "set" message

TEST(ConfigNode, LengthLimitAndTheFileCanOnlyRaiseIt)
{
    struct Case {
        char const* what;
        char const* maxLength; // loaded first when not null
        std::size_t length;
        bool accepted;
    } const cases[] = {
        {"255 bytes under the default", nullptr, 255, true},
        {"256 bytes under the default", nullptr, 256, false},
        {"a file limit of 2000 raises it", "2000", 2000, true},
        {"beyond the raised limit", "2000", 2001, false},
        {"a file limit of 100 does not lower it", "100", 255, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Settings tree;
        if (c.maxLength) {
            std::unique_ptr<XmlDocument> doc;
            tree.value->loadXml(element(doc, std::string("<config name=\"value\" maxLength=\"") + c.maxLength + "\"/>"),
                                KestrovaneVersion("12.4.2.1"));
        }
        Message const response = tree.set(tree.value, valueParams(std::string(c.length, 'x')));
        EXPECT_EQ(!response.isError(), c.accepted) << response.getErrorString();
        if (!c.accepted) {
            EXPECT_EQ(response.getErrorCode(), 119);
        }
    }

    Settings tree;
    std::unique_ptr<XmlDocument> doc;
    try {
        tree.value->loadXml(element(doc, "<config name=\"value\" maxLength=\"1048577\"/>"),
                            KestrovaneVersion("12.4.2.1"));
        ADD_FAILURE() << "a maximum above 1048576 was accepted";
    } catch (ValidationError const& error) {
        EXPECT_EQ(error.code(), 119);
        EXPECT_EQ(error.module(), "Engine");
    }
    EXPECT_EQ(tree.value->getMaxLength(), 255u);
}

TEST(ConfigNode, ExpectedValueDecidesAndStringDataIsTheWholeValue)
{
    Settings tree;
    StringParams params = valueParams("second");
    params.add("xvalue", "start");
    EXPECT_FALSE(tree.set(tree.value, params).isError());
    EXPECT_EQ(tree.value->getValue(), "second");

    params = valueParams("third");
    params.add("xvalue", "start");
    Message const refused = tree.set(tree.value, params);
    EXPECT_EQ(refused.getErrorCode(), 114);
    EXPECT_EQ(tree.value->getValue(), "second");

    Message request;
    request.setRoute({7, tree.value->getHandle()});
    request.setRouteOffset(1);
    request.setMsg("set", std::string("a b=c \"d\""), net::Flags::FLAG_STRING);
    Message response;
    tree.channel->clear();
    tree.channel->deliver(tree.value, request, response);
    ASSERT_EQ(tree.channel->messages().size(), 1u);
    EXPECT_FALSE(tree.channel->messages().back().isError());
    EXPECT_EQ(tree.value->getValue(), "a b=c \"d\"");
}

TEST(ConfigNode, ClientsExpectingTheSameValueCannotBothReplaceIt)
{
    Settings tree;
    for (int round = 0; round < 20; ++round) {
        tree.value->setValue(std::string("round") + std::to_string(round), StringParams(), nullptr);
        std::string const expected = tree.value->getValue();
        std::atomic<int> succeeded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&, i] {
                auto const channel = tree.root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
                StringParams params = valueParams("writer" + std::to_string(i));
                params.add("xvalue", expected);
                Message response;
                channel->deliver(tree.value, requestFor(*tree.value, "set", params), response);
                auto const messages = channel->messages();
                if (messages.size() == 1 && !messages.back().isError())
                    ++succeeded;
                channel->remove(std::nothrow);
            });
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(succeeded.load(), 1) << "round " << round;
    }
}

TEST(ConfigNode, ChangesAreAuditedAndMarkTheTreeUnlessNothingChanged)
{
    struct Case {
        char const* what;
        std::size_t oldLength;
        std::size_t newLength;
        char const* text; // expected start of the audit text
    } const cases[] = {
        {"short values name the channel's user", 10, 10, "User alice has changed /config/value from \"aaaaaaaaaa\""},
        {"long values are cut and name user and session", 10, 300, "User alice (session "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Settings tree;
        tree.value->setValue(std::string(c.oldLength, 'a'), StringParams(), nullptr);
        tree.root->setTreeModified(false);
        tree.value->setMaxLength(1000);
        LogCapture log;
        EXPECT_FALSE(tree.set(tree.value, valueParams(std::string(c.newLength, 'b'))).isError());
        auto const audits = log.find("has changed /config/value");
        ASSERT_EQ(audits.size(), 1u);
        EXPECT_EQ(audits[0].text.rfind(c.text, 0), 0u) << audits[0].text;
        EXPECT_EQ(audits[0].module, "Engine");
        if (c.newLength > 255) {
            EXPECT_NE(audits[0].text.find(std::string(255, 'b') + "...\""), std::string::npos);
            EXPECT_EQ(audits[0].text.find(std::string(256, 'b')), std::string::npos);
        }
        EXPECT_TRUE(tree.root->isTreeModified());

        tree.root->setTreeModified(false);
        LogCapture again;
        EXPECT_FALSE(tree.set(tree.value, valueParams(std::string(c.newLength, 'b'))).isError());
        EXPECT_TRUE(again.find("has changed").empty());
        EXPECT_FALSE(tree.root->isTreeModified());
    }
}

TEST(ConfigNode, RestartMarkOnlyForAClientsChange)
{
    Settings tree;
    auto const restart = tree.folder->addChildConfig(
        ConfigNode::Strings("restart", "Restart", "Takes effect on restart", "1", "everyone", "everyone",
                            StatNode::FORMAT_STRING, 0, true));
    auto const listed = [&] {
        std::list<net::NodeInfo> nodes;
        StringParams params;
        params.add("options", "restart-needed");
        Message response;
        tree.channel->clear();
        tree.channel->deliver(tree.folder, requestFor(*tree.folder, "ls", params), response);
        tree.channel->messages().back().getResponse(nodes);
        return nodes.size();
    };
    restart->setValue(std::string("2"), StringParams(), nullptr);
    EXPECT_EQ(listed(), 0u);
    EXPECT_FALSE(tree.set(restart, valueParams("3")).isError());
    EXPECT_EQ(listed(), 1u);
    restart->resetTakesEffectOnRestart();
    EXPECT_EQ(listed(), 0u);
}

// Accepts a value only when the caller forces it.
class ForcedOnly : public Validation {
public:
    std::string_view name() const override { return "forced"; }
    std::string description() const override { return "only when forced"; }
    void validate(std::string const& value) const override { validate(value, false); }
    void validate(std::string const&, bool flag) const override
    {
        if (!flag)
            ThrowException(ValidationError("not forced", "Validation", 122), __PRETTY_FUNCTION__, __LINE__);
    }
};

TEST(ConfigNode, ForceReachesTheValidatorsOfSetOnly)
{
    Settings tree;
    tree.value->addValidation(std::make_shared<ForcedOnly>());
    EXPECT_TRUE(tree.set(tree.value, valueParams("plain")).isError());
    StringParams params = valueParams("forced");
    params.add("force", "true");
    EXPECT_FALSE(tree.set(tree.value, params).isError());
    EXPECT_EQ(tree.value->getValue(), "forced");
}

TEST(ConfigNode, ValidatorsNullStringsAndSaving)
{
    Settings tree;
    tree.value->setValidation(std::make_shared<StringEnumValidation>("start,one", ','));
    tree.value->setValidation(std::make_shared<StringEnumValidation>("two", ','));
    // After final initialisation a second validation is added beside the first, not in its place.
    EXPECT_FALSE(tree.set(tree.value, valueParams("one")).isError());
    EXPECT_FALSE(tree.set(tree.value, valueParams("two")).isError());
    EXPECT_EQ(tree.set(tree.value, valueParams("three")).getErrorCode(), 1);

    tree.value->setValue(static_cast<char const*>(nullptr), StringParams(), nullptr);
    EXPECT_EQ(tree.value->getValue(), "0");

    auto const nameless = tree.folder->addChildConfig("", "", "v", "everyone", nullptr);
    auto doc = XmlDocument::create();
    nameless->saveXml(doc.get(), true);
    std::string text;
    doc->xml(text, 0, true);
    EXPECT_NE(text.find("name=\"\" prettyName=\"\" value=\"v\" instance=\"config\""), std::string::npos) << text;
}

// ---- the configuration file

// A tree with a setting and a folder, and a folder for its files; the UUID init file is looked up
// below the folder.
class ConfigFile : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZT_ROOT", dir.path().c_str(), 1);
        setenv("HOME", dir.file("home").c_str(), 1);
        path = dir.file("test.cfg");
    }
    void TearDown() override
    {
        unsetenv("ZT_ROOT");
        if (home)
            setenv("HOME", home->c_str(), 1);
    }

    ServerManagerPtr makeTree()
    {
        auto root = ServerManager::create("test");
        auto folder = root->addChildFolder("config");
        folder->addChildConfig("port", "Port", "50002", "everyone", nullptr);
        return root;
    }
    static std::string port(ServerManagerPtr const& root)
    {
        return root->getConfigPath("/config/port", true)->getValue();
    }
    static std::string file(std::string const& version, std::string const& port, std::string const& extra = "")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root zt-version=\"" + version + "\"" + extra +
               "><folder name=\"config\" instance=\"folder\"><config name=\"port\" value=\"" + port +
               "\" instance=\"config\"/></folder></root>";
    }
    void writeInitFile(std::string const& content)
    {
        std::filesystem::create_directories(dir.path() / "etc/kestrovane/vg/test");
        writeFile(dir.file("etc/kestrovane/vg/test/init.json"), content);
    }

    TempDir dir;
    std::string path;
    std::optional<std::string> home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME"))
                                                           : std::nullopt;
};

TEST_F(ConfigFile, BackupsAndLaterVersions)
{
    struct Case {
        char const* what;
        std::vector<std::pair<int, std::string>> files; // backup number (0 = the file) and content
        char const* port;                               // nullptr: nothing loaded
        bool laterNotice;
        bool noCompatible;
    } const cases[] = {
        {"nothing there", {}, nullptr, false, false},
        {"an empty file, backup 1 loads", {{0, ""}, {1, file("12.4.2.1", "1")}}, "1", false, false},
        {"the search stops at the first missing backup", {{2, file("12.4.2.1", "2")}}, nullptr, false, false},
        {"a later file, an older backup", {{0, file("13.0", "1")}, {1, file("12.4.2.1", "2")}}, "2", true, false},
        {"only later files", {{0, file("13.0", "1")}, {1, file("13.1", "2")}}, "1", true, true},
        {"doc-version 2 fails, backup loads",
         {{0, file("12.4.2.1", "1", " doc-version=\"2\"")}, {1, file("12.4.2.1", "2")}},
         "2",
         false,
         false},
        {"doc-version 1", {{0, file("12.4.2.1", "1", " doc-version=\"1\"")}}, "1", false, false},
        {"no zt-version", {{0, "<root><folder name=\"config\" instance=\"folder\"/></root>"}}, nullptr, false, false},
        {"malformed XML, backup loads", {{0, "<root"}, {1, file("12.4.2.1", "2")}}, "2", false, false},
        {"a bad uuid, backup loads", {{0, file("12.4.2.1", "1", " uuid=\"xyz\"")}, {1, file("12.4", "2")}}, "2",
         false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        for (int n = 0; n <= 3; ++n)
            std::filesystem::remove(n == 0 ? path : path + "." + std::to_string(n));
        for (auto const& [n, content] : c.files)
            writeFile(n == 0 ? path : path + "." + std::to_string(n), content);
        auto const root = makeTree();
        LogCapture log;
        bool const loaded = root->load(path);
        EXPECT_EQ(loaded, c.port != nullptr);
        EXPECT_EQ(port(root), c.port ? c.port : "50002");
        EXPECT_EQ(root->isConfigLoaded(), loaded);
        EXPECT_EQ(root->isDefaultInitialized(), !loaded);
        EXPECT_EQ(log.find("Checking backups for the correct version (12.4.2.1)").size(), c.laterNotice ? 1u : 0u);
        EXPECT_EQ(log.find("No compatible backups found").size(), c.noCompatible ? 1u : 0u);
        if (c.files.empty()) {
            EXPECT_TRUE(log.find("Invalid configuration file").empty());
        }
    }
}

TEST_F(ConfigFile, SavingRotatesTheBackupsOncePerRun)
{
    {
        // Started on defaults: the first save writes the file and makes no backup.
        auto const root = makeTree();
        EXPECT_FALSE(root->load(path));
        root->defaultConfigInit(StringParams());
        EXPECT_FALSE(root->save(path, false)) << "nothing modified";
        EXPECT_TRUE(root->save(path, true));
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".1"));
    }
    for (int n = 1; n <= 25; ++n)
        writeFile(path + "." + std::to_string(n), file("12.4.2.1", std::to_string(n)));
    auto const root = makeTree();
    ASSERT_TRUE(root->load(path));
    std::string const saved = readFile(path);
    root->getConfigPath("/config/port", true)->setValue(std::string("6000"), StringParams(), nullptr);
    EXPECT_TRUE(root->isTreeModified());
    EXPECT_TRUE(root->save(path, false));
    EXPECT_FALSE(root->isTreeModified());
    EXPECT_EQ(readFile(path + ".1"), saved);
    EXPECT_EQ(readFile(path + ".25"), file("12.4.2.1", "24"));
    EXPECT_FALSE(std::filesystem::exists(path + ".26"));
    EXPECT_NE(readFile(path).find("value=\"6000\""), std::string::npos);

    // A second save overwrites the file only.
    std::string const backup1 = readFile(path + ".1");
    root->getConfigPath("/config/port", true)->setValue(std::string("7000"), StringParams(), nullptr);
    EXPECT_TRUE(root->save(path, false));
    EXPECT_EQ(readFile(path + ".1"), backup1);
    EXPECT_NE(readFile(path).find("value=\"7000\""), std::string::npos);

    // What was saved loads into a fresh tree.
    auto const again = makeTree();
    ASSERT_TRUE(again->load(path));
    EXPECT_EQ(port(again), "7000");
    EXPECT_EQ(again->getUuidString(), root->getUuidString());
}

TEST_F(ConfigFile, LoadedFromABackupTheNextSaveShiftsTheEmptyFileDown)
{
    writeFile(path, "");
    writeFile(path + ".1", file("12.4.2.1", "1"));
    auto const root = makeTree();
    ASSERT_TRUE(root->load(path));
    EXPECT_TRUE(root->save(path, true));
    EXPECT_EQ(readFile(path + ".1"), "");
    EXPECT_EQ(readFile(path + ".2"), file("12.4.2.1", "1"));
    EXPECT_NE(readFile(path).find("value=\"1\""), std::string::npos);

    // Loaded from a path that names a backup, saves never rotate.
    auto const fromBackup = makeTree();
    ASSERT_TRUE(fromBackup->load(path + ".2"));
    EXPECT_TRUE(fromBackup->save(path + ".2", true));
    EXPECT_FALSE(std::filesystem::exists(path + ".2.1"));
}

TEST_F(ConfigFile, AFileThatFailsLeavesNothingOfItselfBehind)
{
    writeFile(path, "<root zt-version=\"12.4.2.1\"><folder name=\"config\" instance=\"folder\">"
                    "<config name=\"port\" value=\"1\" instance=\"config\"/></folder>"
                    "<folder instance=\"folder\"/></root>");
    writeFile(path + ".1", "<root zt-version=\"12.4.2.1\"/>");
    auto const root = makeTree();
    ASSERT_TRUE(root->load(path));
    EXPECT_EQ(port(root), "50002");
}

TEST_F(ConfigFile, AFailedWriteKeepsTheFileAndTheModifiedMark)
{
    auto const root = makeTree();
    root->defaultConfigInit(StringParams());
    root->getConfigPath("/config/port", true)->setValue(std::string("1"), StringParams(), nullptr);
    std::string const missing = dir.file("no/such/dir/test.cfg");
    EXPECT_THROW(root->save(missing, false), IoError);
    EXPECT_TRUE(root->isTreeModified());
}

TEST_F(ConfigFile, NodesTheTreeLacksAreMadeByTheFactories)
{
    writeFile(path, "<?xml version=\"1.0\"?><root zt-version=\"12.4.2.1\">"
                    "<folder name=\"config\" instance=\"folder\">"
                    "<folder name=\"made\" instance=\"folder\" prettyName=\"Made\">"
                    "<config name=\"inner\" value=\"v\" instance=\"config\" getRoles=\"r\" setRoles=\"w\"/>"
                    "</folder>"
                    "<thing name=\"unknown\" instance=\"gadget\"/>"
                    "<config name=\"port\" value=\"9\" instance=\"config\" maxLength=\"2000000\"/>"
                    "<config name=\"after\" value=\"a\" instance=\"config\"/>"
                    "</folder></root>");
    auto const root = makeTree();
    LogCapture log;
    ASSERT_TRUE(root->load(path));
    auto const inner = root->getConfigPath("/config/made/inner", true);
    EXPECT_EQ(inner->getValue(), "v");
    EXPECT_EQ(inner->getRoles("get"), "r");
    EXPECT_EQ(root->getFolderPath("/config/made", true)->getPrettyName(), "Made");
    EXPECT_EQ(log.find("Unable to create server node unknown").size(), 1u);
    // A child that fails to load is logged; its siblings still load.
    EXPECT_EQ(root->getConfigPath("/config/after", true)->getValue(), "a");
}

TEST_F(ConfigFile, ServiceUuid)
{
    std::string const uuid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    std::string const initUuid = "11111111-2222-3333-4444-555555555555";
    struct Case {
        char const* what;
        std::string init; // empty: no init file
        std::string fileVersion;
        bool fileHasUuid;
        std::string expected; // empty: a random one
        char const* warning;
    } const cases[] = {
        {"the file's own", "", "12.4.2.1", true, uuid, nullptr},
        {"an old file keeps its own without force", "{\"uuid\":\"" + initUuid + "\"}", "11.2", true, uuid, nullptr},
        {"force makes an old file take the init file's", "{\"uuid\":\"" + initUuid + "\",\"force\":true}", "11.2",
         true, initUuid, nullptr},
        {"force does not touch a newer file", "{\"uuid\":\"" + initUuid + "\",\"force\":true}", "11.3", true, uuid,
         nullptr},
        {"no uuid in the file takes the init file's", "{\"uuid\":\"" + initUuid + "\"}", "12.4.2.1", false, initUuid,
         nullptr},
        {"nothing anywhere gives a random one", "", "12.4.2.1", false, "", nullptr},
        {"an oversized init file is ignored", std::string(2049, ' '), "12.4.2.1", false, "", "Unexpected file size 2049"},
        {"an init file without uuid", "{\"force\":true}", "12.4.2.1", false, "", "Unexpected file format"},
        {"an invalid uuid", "{\"uuid\":\"nope\"}", "12.4.2.1", false, "", "Invalid UUID nope"},
        {"not JSON", "[1,2", "12.4.2.1", false, "", "Unexpected file format"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path() / "etc");
        if (!c.init.empty())
            writeInitFile(c.init);
        writeFile(path, file(c.fileVersion, "1", c.fileHasUuid ? " uuid=\"{" + uuid + "}\"" : ""));
        auto const root = makeTree();
        LogCapture log;
        ASSERT_TRUE(root->load(path));
        if (c.expected.empty())
            EXPECT_FALSE(root->getUuid().is_nil());
        else
            EXPECT_EQ(root->getUuidString(), c.expected);
        if (c.warning) {
            EXPECT_FALSE(log.find(c.warning).empty());
        }
        // Every later save writes the UUID in use.
        root->save(path, true);
        EXPECT_NE(readFile(path).find("uuid=\"" + root->getUuidString() + "\""), std::string::npos);
    }
}

TEST(ConfigFileNames, BackupPathsGiveTheirFile)
{
    struct Case {
        char const* path;
        char const* base;
    } const cases[] = {
        {"/etc/x/test.cfg.7", "/etc/x/test.cfg"},
        {"/etc/x/test.cfg.", "/etc/x/test.cfg"},
        {"/etc/x/test.cfg", "/etc/x/test.cfg"},
        {"/etc/x/test.cfg.7a", "/etc/x/test.cfg.7a"},
        {"noext", "noext"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ServerManager::convertVersionCfg(c.path), c.base) << c.path;
}

// ---- data resets, external configuration, leaks

TEST(DataReset, EachKindAndItsReport)
{
    TempDir dir;
    auto const make = [&](std::string const& name) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        writeFile(dir.file(name), "x");
    };
    make("all/a.log");
    make("all/sub/b.txt");
    make("logs/a.log");
    make("logs/b.txt");
    make("logs/c.log.1");
    make("single.txt");
    make("tree/deep/file");
    make("db/stats-000000001.statsdb");
    make("db/stats-000000002.statsdb");
    make("db/other-000000001.statsdb");
    make("audit/keep");

    auto const root = ServerManager::create("test");
    root->addDataReset(dir.file("missing"));
    root->addDataReset(dir.file("single.txt"));
    root->addDataReset(dir.file("tree"));
    root->addDataReset(dir.file("all"), "*", "", boost::posix_time::ptime());
    root->addDataReset(dir.file("logs"), "*", ".log", boost::posix_time::ptime());
    root->addDataReset(dir.file("db"), "stats", "statsdb", boost::posix_time::ptime(boost::gregorian::date(2000, 1, 1)));
    root->addChildFolder("logs")->addChildFolder("config")->addChildConfig("log.dir", "", dir.file("audit") + "=10",
                                                                          "everyone", nullptr);
    root->setDataResetAudit("reset asked by alice");

    testing::internal::CaptureStdout();
    LogCapture log;
    root->performDataReset();
    std::string const out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out.find(dir.file("missing")), std::string::npos);
    EXPECT_NE(out.find("Deleting file: " + dir.file("single.txt")), std::string::npos);
    EXPECT_NE(out.find("Deleting directory: " + dir.file("tree")), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("single.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("tree")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("all")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("logs/a.log")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("logs/b.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("logs/c.log.1")));
    EXPECT_NE(out.find("Truncating database files created on or after 2000-Jan-01 00:00:00: " + dir.file("db") +
                       " stats*.statsdb"),
              std::string::npos)
        << out;
    EXPECT_EQ(log.find("Truncating database files created after 2000-Jan-01 00:00:00: ").size(), 1u);
    EXPECT_NE(out.find("Truncated database: " + dir.file("db") + " stats*.statsdb - 2 files deleted"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("db/other-000000001.statsdb")));
    std::string const audit = readFile(dir.file("audit/data-reset-log.txt"));
    EXPECT_NE(audit.find("reset asked by alice"), std::string::npos);
    EXPECT_NE(audit.find("Deleting file: "), std::string::npos);
    EXPECT_TRUE(root->getDataResets().empty());
    EXPECT_EQ(out.find("LEAKED: "), std::string::npos);
    EXPECT_NE(out.find("ServerManager: Handle map has 0 entries"), std::string::npos);

    // A second run has nothing left to reset.
    testing::internal::CaptureStdout();
    root->performDataReset();
    std::string const second = testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.find("Deleting"), std::string::npos);
}

TEST(DataReset, NodesThatOutliveTheTreeAreReported)
{
    auto const root = ServerManager::create("test");
    auto const kept = root->addChildFolder("kept");
    testing::internal::CaptureStdout();
    root->performDataReset();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("LEAKED: /kept  use_count: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Handle map has 1 entries"), std::string::npos);
}

// The last owner lets go of a root with resets queued: the resets run, and only the node held
// elsewhere is reported, not every node the dying root still held.
TEST(DataReset, ARootReleasedWithResetsQueuedReportsOnlyNodesHeldElsewhere)
{
    TempDir dir;
    writeFile(dir.file("single.txt"), "x");
    FolderNodePtr kept;
    testing::internal::CaptureStdout();
    {
        auto root = ServerManager::create("test");
        root->addChildFolder("a")->addChildFolder("b")->addChildConfig("key", "", "v", "everyone", nullptr);
        kept = root->addChildFolder("kept");
        root->addDataReset(dir.file("single.txt"));
    }
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir.file("single.txt")));
    EXPECT_EQ(out.find("LEAKED: /a"), std::string::npos) << out;
    EXPECT_NE(out.find("LEAKED: /kept  use_count: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("Handle map has 1 entries"), std::string::npos) << out;
}

TEST(ExternalConfiguration, OffersExternallyConfigurableVisibleNodes)
{
    auto const root = ServerManager::create("test");
    auto const sys = root->addChildFolder("sys");
    auto const stats = sys->addChildFolder("stats");
    stats->addChildStat("service.name", "", "logdecoder", "everyone", "");
    auto const config = sys->addChildFolder("config");
    {
        LogCapture log;
        root->makeExternalConfigServerRequest();
        EXPECT_EQ(log.find("No transport available to make external config-server request").size(), 1u);
    }
    std::vector<std::string> offered;
    std::string service;
    std::size_t calls = 0;
    root->_externalConfigRequest.connect([&](std::list<ServerNodePtr> const& nodes, std::string const& uuid,
                                             std::string const& name, std::string const& module,
                                             std::list<ServerManager::ExternalConfigNodeValue>&) {
        ++calls;
        offered.clear();
        for (auto const& node : nodes)
            offered.push_back(node->getPath());
        service = name + " " + module;
        EXPECT_EQ(uuid, root->getUuidString());
    });
    root->makeExternalConfigServerRequest();
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(offered.empty());

    config->addChildConfig("a", "", "1", "everyone", nullptr)->setExternallyConfigurable(true);
    config->addChildConfig("b", "", "1", "everyone", nullptr);
    auto const hidden = config->addChildConfig("c", "", "1", "everyone", nullptr);
    hidden->setExternallyConfigurable(true);
    hidden->addType(ServerNode::TYPE_HIDDEN);
    sys->setExternallyConfigurable(true);
    root->makeExternalConfigServerRequest();
    EXPECT_EQ(offered, (std::vector<std::string>{"/sys", "/sys/config/a"}));
    EXPECT_EQ(service, "logdecoder test");
}

// ---- walks and hooks of the node base

TEST(NodeBase, InspectFindAndTheTreeLockGuard)
{
    auto const root = ServerManager::create("test");
    auto const a = root->addChildFolder("a");
    auto const b = a->addChildFolder("b");
    b->addChildConfig("c", "", "1", "everyone", nullptr);

    std::vector<std::string> seen;
    a->inspectMessages([&](ServerNodePtr const& node, net::MsgName const& name) {
        if (name == net::MsgName("count"))
            seen.push_back(node->getPath());
    },
                       1);
    EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/a/b"}));

    // An inspector may change the registrations it is shown.
    a->inspectMessages([](ServerNodePtr const& node, net::MsgName const& name) {
        if (name == net::MsgName("count"))
            node->unregisterMessage(name);
    },
                       0);
    EXPECT_FALSE(a->supportsMessage("count"));

    std::vector<ServerNodePtr> found;
    root->findIf(std::back_inserter(found), [](ServerNodePtr const& node) { return node->getName().size() == 1; }, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->getPath(), "/a");
    found.clear();
    root->findIf(std::back_inserter(found), [](ServerNodePtr const& node) { return node->getName().size() == 1; }, 9);
    EXPECT_EQ(found.size(), 3u);

    std::atomic<bool> locked{false};
    {
        LockTreeOperations const guard(*b);
        std::thread other([&] {
            std::unique_lock tryLock(*root->getTreeMutex(), std::try_to_lock);
            locked = !tryLock.owns_lock();
        });
        other.join();
    }
    EXPECT_TRUE(locked.load());

    // A response for a node that sends no requests is dropped, not fatal.
    LogCapture log;
    Message response;
    response.setRoute({b->getHandle()});
    b->onResponse(response, nullptr);
    EXPECT_EQ(log.find("which sends no requests").size(), 1u);
}

TEST(NodeBase, AChannelLeavingTheTreeEndsItsMonitorsEverywhere)
{
    auto const root = ServerManager::create("test");
    auto const a = root->addChildFolder("a");
    auto const b = root->addChildFolder("b");
    auto const c = root->addChildFolder("c");
    auto const channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>());
    for (auto const& node : {a, b, c}) {
        Message response;
        channel->deliver(node, requestFor(*node, "mon"), response);
    }
    Message response;
    channel->deliver(c, requestFor(*c, "stopMon"), response);
    EXPECT_EQ(a->monitorCount(), 1u);
    EXPECT_EQ(b->monitorCount(), 1u);
    EXPECT_EQ(c->monitorCount(), 0u);
    channel->remove();
    EXPECT_EQ(a->monitorCount(), 0u);
    EXPECT_EQ(b->monitorCount(), 0u);
}

} // namespace
} // namespace zt::test
