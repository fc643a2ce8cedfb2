#include "ZtCore/FileLocations.h"

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace zt {
namespace {

// Sets an environment variable for one scope and restores the previous state.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> const& value) : _name(name)
    {
        if (char const* old = std::getenv(name))
            _old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (_old)
            ::setenv(_name, _old->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    char const* _name;
    std::optional<std::string> _old;
};

TEST(FileLocationsTest, LocationsWithAndWithoutRoot)
{
    ScopedEnv home("HOME", "/tmp/h");
    struct Case {
        std::optional<std::string> root;
        std::string data, log, shared;
    } const cases[] = {
        {std::nullopt, "/var/kestrovane", "/var/log/kestrovane", "/etc/kestrovane/vg"},
        {"", "/var/kestrovane", "/var/log/kestrovane", "/etc/kestrovane/vg"}, // empty acts as unset
        {"/tmp/r", "/tmp/r/var/kestrovane", "/tmp/r/var/log/kestrovane", "/tmp/r/etc/kestrovane/vg"},
    };
    for (auto const& c : cases) {
        ScopedEnv root("ZT_ROOT", c.root);
        EXPECT_EQ(FileLocations::getDataPath("").getPathnameString(), c.data);
        EXPECT_EQ(FileLocations::getDataPath("packetdb").getPathnameString(), c.data + "/packetdb");
        EXPECT_EQ(FileLocations::getDataPath("/x").getPathnameString(), c.data + "/x"); // absolute sub appended
        EXPECT_EQ(FileLocations::getRecoveryPath("packetdb"), FileLocations::getDataPath("packetdb"));
        EXPECT_EQ(FileLocations::getLogPath("").getPathnameString(), c.log);
        EXPECT_EQ(FileLocations::getSharedConfigurationPath(false).getPathnameString(), c.shared);
        EXPECT_EQ(FileLocations::getUserConfigurationPath(false).getPathnameString(), "/tmp/h/.kestrovane/vg");
    }
}

TEST(FileLocationsTest, ConfigurationLookupOrderAndDefaults)
{
    test::TempDir dir;
    ScopedEnv home("HOME", (dir.path() / "home").string());
    ScopedEnv root("ZT_ROOT", (dir.path() / "root").string());

    File const user = FileLocations::getUserConfigurationPath(true);
    File const shared = FileLocations::getSharedConfigurationPath(true);
    EXPECT_TRUE(user.isDirectory());
    EXPECT_TRUE(shared.isDirectory());
    std::ofstream((shared / File("both.cfg")).getPathnameString()) << "s";
    std::ofstream((user / File("both.cfg")).getPathnameString()) << "u";
    std::ofstream((shared / File("shared.cfg")).getPathnameString()) << "s";

    EXPECT_EQ(FileLocations::findConfigurationPathname("both.cfg", FileLocations::Shared), user / File("both.cfg"));
    EXPECT_EQ(FileLocations::findConfigurationPathname("shared.cfg", FileLocations::User),
              shared / File("shared.cfg"));
    EXPECT_EQ(FileLocations::findConfigurationPathname("none.cfg", FileLocations::Shared), shared / File("none.cfg"));
    EXPECT_EQ(FileLocations::findConfigurationPathname("none.cfg", FileLocations::User), user / File("none.cfg"));
    std::string program, name;
    getApplicationDir(program, name);
    EXPECT_EQ(FileLocations::findConfigurationPathname("none.cfg", FileLocations::Application),
              File(program) / File("none.cfg"));
    try {
        FileLocations::findConfigurationPathname("none.cfg", FileLocations::FileLocationType(3));
        FAIL() << "location 3 accepted";
    } catch (LogicError const& error) {
        EXPECT_STREQ(error.what(), "Invalid option for defaultLocation");
    }
}

TEST(FileLocationsTest, MountTableReader)
{
    utils::MtabWrapper table(std::nothrow);
    if (!table)
        GTEST_SKIP() << "no /etc/mtab on this host";
    bool root = false;
    while (struct mntent* entry = table.get())
        root = root || std::string(entry->mnt_dir) == "/";
    EXPECT_TRUE(root);
    EXPECT_EQ(table.get(), nullptr);
}

} // namespace
} // namespace zt
