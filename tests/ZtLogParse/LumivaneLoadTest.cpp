// Whole loads of legacy content trees: the project's fixture tree against its baseline, the overlay
// order, the disabled list, the content-root confinement, one loader thread against many, and the
// Lua interpreter each container owns.

#include "ZtLogParse/LumivaneDefinitions.h"

#include "ZtCore/Exception.h"
#include "ZtLua/LuaState.h"
#include "ZtStream/File.h"

#include "support/DefinitionsDump.h"
#include "support/GeneratedDevices.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using namespace zt::lumivane;
using namespace zt::lumivane::test;
namespace fs = std::filesystem;

fs::path const FIXTURE = fs::path(ZT_TEST_DATA_DIR) / "logparse" / "content";
fs::path const BASELINE = fs::path(ZT_TEST_DATA_DIR) / "logparse" / "legacy-load.txt";

// A copy of the fixture tree that a test may change.
class ContentTree {
public:
    ContentTree() { fs::copy(FIXTURE, root(), fs::copy_options::recursive); }
    fs::path root() const { return _temp.path() / "content"; }
    fs::path devices() const { return root() / "lumivane" / "etc" / "devices"; }

private:
    zt::test::TempDir _temp;
};

std::unique_ptr<LumivaneDefinitions> load(fs::path const& root, std::string const& disabled, unsigned threads = 16)
{
    auto lookup = std::make_shared<LumivaneLookup>();
    auto container = std::make_unique<LumivaneDefinitions>(lookup);
    container->setLoaderThreads(threads);
    container->load(zt::File(root.string()), lookup, disabled);
    return container;
}

// The loader's info and warning lines, sorted (loader threads interleave), with the root as $ROOT.
std::string logLines(zt::test::LogCapture const& log, fs::path const& root)
{
    std::vector<std::string> lines;
    for (auto const& entry : log.entries()) {
        if (entry.module != "LogParse" || entry.level == zt::LogLevel::Debug)
            continue;
        std::string text = entry.text;
        for (auto pos = text.find(root.string()); pos != std::string::npos; pos = text.find(root.string()))
            text.replace(pos, root.string().size(), "$ROOT");
        lines.push_back(text);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto const& line : lines)
        out += "log " + line + "\n";
    return out;
}

TEST(LumivaneLoad, FixtureTreeMatchesBaseline)
{
    ContentTree tree;
    zt::test::LogCapture log;
    auto const container = load(tree.root(), "");
    std::string const actual = dumpDefinitions(*container) + logLines(log, tree.root());
    EXPECT_EQ(actual, zt::test::readFile(BASELINE.string())) << actual;
    ASSERT_NE(container->defaultParser(), nullptr);
    EXPECT_EQ(container->defaultParser()->type(), "default");
    EXPECT_EQ(container->getFileFromDeviceType("webserver")->type(), "webserver"); // available counts
    EXPECT_EQ(container->getFileFromDeviceType(""), nullptr);
    EXPECT_EQ(container->message("accepted"), nullptr); // the legacy loader keeps no id map
}

TEST(LumivaneLoad, OverlaysAreReadInOrder)
{
    ContentTree tree;
    zt::test::LogCapture log;
    load(tree.root(), "");
    std::vector<std::string> order;
    for (auto const& entry : log.entries())
        if (entry.text.rfind("Loading file ", 0) == 0 && entry.text.find("/sshserver/") != std::string::npos)
            order.push_back(fs::path(entry.text.substr(14, entry.text.size() - 15)).filename().string());
    std::vector<std::string> const expected{"v20_sshservermsg.xml", "v20_sshservermsg-tokens-a.xml",
                                            "v20_sshservermsg-tokens-b.xml", "v20_sshservermsg-tokens.xml",
                                            "v20_sshservermsg-custom.xml"};
    EXPECT_EQ(order, expected);
}

struct DisabledCase {
    char const* list;
    char const* loaded; // device types loaded, in order
};

TEST(LumivaneLoad, DisabledList)
{
    DisabledCase const cases[] = {
        {"", "default firewall sshserver sysdaemon"},
        {"*,sshserver", "sshserver"},                       // only the listed names are enabled
        {"sshserver,*", "default firewall sysdaemon"},      // a later "*" is an ordinary name
        {",,", "default firewall sysdaemon sshserver"},     // no names
        {"firewall,,sysdaemon", "default sshserver"},
    };
    ContentTree tree;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.list);
        zt::test::LogCapture log;
        auto const container = load(tree.root(), c.list);
        std::vector<std::string> loaded;
        for (ParseFile const* file : container->loaded())
            loaded.push_back(file->type());
        std::vector<std::string> expected;
        std::istringstream in(c.loaded);
        for (std::string word; in >> word;)
            expected.push_back(word);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(loaded, expected);
        for (ParseFile const* file : container->available())
            if (std::find(loaded.begin(), loaded.end(), file->type()) == loaded.end()) {
                EXPECT_EQ(file->status(), ParseFile::AVAILABLE) << file->type();
                EXPECT_FALSE(file->discoverable()) << file->type();
            }
        EXPECT_TRUE(log.contains("LogParse", std::string("Files have been disabled '") + c.list + "'"));
    }
}

// Symbolic links may point anywhere; the loader reads nothing that resolves outside the root.
TEST(LumivaneLoad, NothingOutsideTheContentRootIsRead)
{
    ContentTree tree;
    zt::test::TempDir outside;
    writeGeneratedTree(outside.path(), 2, 2);
    auto const foreign = outside.path() / "lumivane" / "etc" / "devices";
    fs::create_directory_symlink(foreign / generatedDeviceName(0), tree.devices() / generatedDeviceName(0));
    fs::create_symlink(foreign / generatedDeviceName(1) / ("v20_" + generatedDeviceName(1) + "msg.xml"),
                       tree.devices() / "sysdaemon" / "v20_sysdaemonmsg-custom.xml");
    zt::test::LogCapture log;
    auto const container = load(tree.root(), "");
    EXPECT_EQ(container->getFileFromDeviceType(generatedDeviceName(0)), nullptr);
    EXPECT_TRUE(log.contains("LogParse", "Device directory \"" + (tree.devices() / generatedDeviceName(0)).string() +
                                             "\" lies outside the content root"));
    EXPECT_TRUE(log.contains("LogParse", "v20_sysdaemonmsg-custom.xml\" lies outside the content root"));
    ASSERT_NE(container->getFileFromDeviceType("sysdaemon"), nullptr);
    EXPECT_EQ(container->getFileFromDeviceType("sysdaemon")->status(), ParseFile::LOADED);
}

TEST(LumivaneLoad, MissingDevicesDirectoryIsOurError)
{
    zt::test::TempDir empty;
    EXPECT_THROW(load(empty.path() / "nothing", ""), zt::Exception);
    fs::create_directories(empty.path() / "lumivane" / "etc");
    EXPECT_THROW(load(empty.path(), ""), zt::Exception);
}

TEST(LumivaneLoad, EmptyDevicesDirectoryGivesEmptyContainer)
{
    zt::test::TempDir root;
    fs::create_directories(root.path() / "lumivane" / "etc" / "devices");
    auto const container = load(root.path(), "");
    EXPECT_TRUE(container->available().empty());
    EXPECT_EQ(container->defaultParser(), nullptr);
}

// The outcome of a load never depends on the loader threads: 20 loads on 16 threads and one on a
// single thread give the same text (the fixture tree plus 200 generated devices).
TEST(LumivaneLoad, ManyThreadsGiveTheResultOfOne)
{
    ContentTree tree;
    writeGeneratedTree(tree.root(), 200, 6);
    std::string const single = dumpDefinitions(*load(tree.root(), "gen1007", 1));
    ASSERT_NE(single.find("device gen1199 status=1"), std::string::npos);
    ASSERT_NE(single.find("device gen1007 status=2"), std::string::npos);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(dumpDefinitions(*load(tree.root(), "gen1007")), single);
    }
}

// Each container owns its interpreter: a second container, or the end of one, leaves the other's
// interpreter working.
TEST(LumivaneLoad, EachContainerOwnsItsLuaState)
{
    ContentTree tree;
    auto first = load(tree.root(), "");
    auto second = load(tree.root(), "");
    ASSERT_NE(first->luaState(), nullptr);
    ASSERT_NE(first->luaState(), second->luaState());
    for (ParseFile const* file : first->available())
        EXPECT_EQ(file->luaState(), first->luaState());
    second.reset();
    lua_State* const lua = *first->luaState();
    ASSERT_EQ(luaL_dostring(lua, "return 6 * 7"), 0);
    EXPECT_EQ(lua_tointeger(lua, -1), 42);
}

} // namespace
