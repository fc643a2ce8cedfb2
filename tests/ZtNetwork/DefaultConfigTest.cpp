// The defaults file: what each kind of line becomes, what is reported, and the single-entry
// lookups a reconfiguration uses.

#include "ZtNetwork/DefaultConfig.h"

#include "../support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using Overrides = std::vector<DefaultConfig::Override>;

TEST(DefaultConfig, EachKindOfLine)
{
    struct Case {
        char const* what;
        std::string text;
        Overrides overrides;
        std::size_t tasks;
        char const* warning; // a logged text, or null
    } const cases[] = {
        {"empty file", "", {}, 0, nullptr},
        {"comments only", "# one\n#two=2\n\n", {}, 0, nullptr},
        {"CR LF ends and a CR inside", "/a/b=1\r\n/a/\rc=2\r\n", {{"/a/b", "1"}, {"/a/c", "2"}}, 0, nullptr},
        {"blanks around = stay", "key = value\n", {{"key ", " value"}}, 0, nullptr},
        {"first = splits", "a=b=c\n", {{"a", "b=c"}}, 0, nullptr},
        {"a blank before # is no comment", "  #x=1\n", {{"  #x", "1"}}, 0, nullptr},
        {"no =", "/sys/config/threads\n", {}, 0, "\"/d/f.defaults\": /sys/config/threads is missing =<value>"},
        {"last line without newline", "x=1\ny=2", {{"x", "1"}, {"y", "2"}}, 0, nullptr},
        {"same key twice, in order", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}, 0, nullptr},
        {"interval task", "/sys/config/scheduler addInter pathname=/sys msg=save interval=60\n", {}, 1, nullptr},
        {"time task", "/sys/config/scheduler   addMil pathname=/sys msg=save time=0100  \n", {}, 1, nullptr},
        {"task name alone", "/sys/config/scheduler addInter\n", {}, 0,
         "Invalid scheduler line: /sys/config/scheduler addInter"},
        {"unknown task kind is left out", "/sys/config/scheduler addDaily pathname=/sys\n", {}, 0,
         "Invalid scheduler line, please use addInter or addMil: /sys/config/scheduler addDaily pathname=/sys"},
        {"scheduler key without its blank is a value", "/sys/config/scheduler=x\n", {{"/sys/config/scheduler", "x"}},
         0, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        DefaultConfig const config = DefaultConfig::parseText(c.text, File("/d/f.defaults"));
        EXPECT_EQ(config.getOverrides(), c.overrides);
        EXPECT_EQ(config.getSchedulerTasks().size(), c.tasks);
        if (c.warning)
            EXPECT_FALSE(log.find(c.warning).empty());
        else
            EXPECT_TRUE(log.find("Invalid").empty() && log.find("missing").empty());
    }
}

TEST(DefaultConfig, TasksKeepTheirKindAndParametersInFileOrder)
{
    DefaultConfig const config = DefaultConfig::parseText("/sys/config/scheduler addMil pathname=/a msg=x time=0100\n"
                                                          "v=1\n"
                                                          "/sys/config/scheduler addInter pathname=/b msg=y interval=5\n",
                                                          File("f"));
    ASSERT_EQ(config.getSchedulerTasks().size(), 2u);
    EXPECT_EQ(config.getSchedulerTasks()[0].type, DefaultConfig::Military);
    EXPECT_EQ(config.getSchedulerTasks()[0].params["pathname"], "/a");
    EXPECT_EQ(config.getSchedulerTasks()[0].params["time"], "0100");
    EXPECT_EQ(config.getSchedulerTasks()[1].type, DefaultConfig::Interval);
    EXPECT_EQ(config.getSchedulerTasks()[1].params["interval"], "5");
}

TEST(DefaultConfig, MissingFileIsEmptyAndKeepsItsPath)
{
    TempDir dir;
    DefaultConfig const missing = DefaultConfig::parse(File(dir.file("none.defaults")));
    EXPECT_TRUE(missing.getOverrides().empty());
    EXPECT_TRUE(missing.getSchedulerTasks().empty());
    EXPECT_EQ(missing.getFile().getPathnameString(), dir.file("none.defaults"));

    writeFile(dir.file("x.defaults"), "/sys/config/threads=8\n");
    EXPECT_EQ(DefaultConfig::parse(File(dir.file("x.defaults"))).getOverrides(), (Overrides{{"/sys/config/threads", "8"}}));
}

TEST(DefaultConfig, ConfigOverrideTakesTheFirstEntryOfItsKey)
{
    DefaultConfig const config =
        DefaultConfig::parseText("/database/config/packet.dir=/a=1 GB\n/database/config/packet.dir=/b\n", File("f"));
    StringParams params;
    params.add("packet.dir", "/request");
    params.add("other", "1");
    config.applyConfigOverride("/database/config", "packet.dir", params);
    EXPECT_EQ(params["packet.dir"], "/a=1 GB");
    config.applyConfigOverride("/database/config", "meta.dir", params); // no entry: unchanged, not added
    EXPECT_EQ(params.size(), 2u);
    StringParams fresh;
    config.applyConfigOverride("/database/config", "packet.dir", fresh);
    EXPECT_EQ(fresh["packet.dir"], "/a=1 GB");
}

TEST(DefaultConfig, SizeOverrideChangesOnlyTheDirectoriesItNames)
{
    DefaultConfig const config = DefaultConfig::parseText("/database/config/packet.dir=/data/two=500 GB;/data/other=1\n",
                                                          File("f"));
    std::vector<DbDirectory> directories =
        DbDirectory::parseLocations("/data/one=10 GB;/data/two=20 GB;/data/three=30 GB", "MB", tier::Hot);
    config.applySizeOverrides("/database/config", "packet.dir", directories);
    ASSERT_EQ(directories.size(), 3u);
    EXPECT_EQ(directories[0].getMaxSizeGB(), 10u);
    EXPECT_EQ(directories[1].getMaxSizeGB(), 500u);
    EXPECT_EQ(directories[2].getMaxSizeGB(), 30u);

    // A size without a unit is in MB.
    std::vector<DbDirectory> other = DbDirectory::parseLocations("/data/other=5 GB", "MB", tier::Hot);
    config.applySizeOverrides("/database/config", "packet.dir", other);
    EXPECT_EQ(other[0].getMaxSizeMB(), 1u);

    // A directory named twice is the caller's error.
    DefaultConfig const twice = DefaultConfig::parseText("/d/packet.dir=/x=1;/x=2\n", File("f"));
    EXPECT_THROW(twice.applySizeOverrides("/d", "packet.dir", other), std::exception);
}

} // namespace
} // namespace zt::test
