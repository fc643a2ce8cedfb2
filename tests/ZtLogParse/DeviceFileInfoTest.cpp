// Device file naming: which files of a device directory are listed, and how a name splits.

#include "ZtLogParse/DeviceFileInfo.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

using zt::lumivane::DeviceFileInfo;
using zt::lumivane::deviceFileList;

struct FileInfoSplitCase {
    char const* name;
    char const* device;
    bool custom;
    bool tokens;
    char const* extension;
};

FileInfoSplitCase const SPLITS[] = {
    {"/x/y/v20_cisco-asamsg-tokens-ext.1.xml", "cisco-asa", false, true, "ext.1"}, // full path, dashes and dots
    {"CiscoMSG-CUSTOM.XML", "Cisco", true, false, ""},                              // case ignored, kept in name
    {"v20_sshdmsg.xml", "sshd", false, false, ""},
    {"sshdmsg-tokens.xml", "sshd", false, true, ""},
    {"V20_fwmsg-tokens-a.xml", "fw", false, true, "a"},
    {"msg.xml", "", false, false, ""},             // no device name
    {"cisco.xml", "", false, false, ""},           // no "msg"
    {"ciscomsg-other.xml", "", false, false, ""},  // only custom or tokens may follow "msg"
    {"-ciscomsg.xml", "cisco", false, false, ""},   // a search: the name starts at the first word character
    {"ciscomsg-tokens-.xml", "", false, false, ""}, // empty extension name
};

TEST(DeviceFileInfo, SplitsNames)
{
    for (auto const& c : SPLITS) {
        SCOPED_TRACE(c.name);
        DeviceFileInfo const info = DeviceFileInfo::extract(c.name);
        EXPECT_EQ(info.device, c.device);
        EXPECT_EQ(info.custom, c.custom);
        EXPECT_EQ(info.tokens, c.tokens);
        EXPECT_EQ(info.extension, c.extension);
        EXPECT_EQ(info.isValid(), *c.device != '\0');
        EXPECT_EQ(info.isExtension(), *c.extension != '\0');
    }
}

// A name from an upload request may be of any length; past the file-system limit it is no device file
// name, and the matcher never sees it (its search is quadratic in the length).
TEST(DeviceFileInfo, OverlongNameIsInvalid)
{
    std::string name(100000, 'a');
    name.append("-").append(100000, '.').append("amsg.xml");
    EXPECT_FALSE(DeviceFileInfo::extract(name).isValid());
    std::string longest(252, 'a');
    longest.append("msg.xml");
    EXPECT_FALSE(DeviceFileInfo::extract("/d/" + longest).isValid());
    std::string fits(248, 'a');
    std::string path(300, 'x');
    path.append("/").append(fits).append("msg.xml");
    EXPECT_EQ(DeviceFileInfo::extract(path).device, fits);
}

struct ListCase {
    char const* what;
    std::vector<char const*> files;
    std::vector<char const*> expected;
};

TEST(DeviceFileList, ListsExistingFilesPrefixedFirst)
{
    ListCase const cases[] = {
        {"prefixed name wins over unprefixed", {"v20_ciscomsg.xml", "ciscomsg-custom.xml"}, {"v20_ciscomsg.xml"}},
        {"unprefixed main before custom", {"ciscomsg-custom.xml", "ciscomsg.xml"}, {"ciscomsg.xml", "ciscomsg-custom.xml"}},
        {"only a tokens file", {"v20_ciscomsg-tokens.xml"}, {"v20_ciscomsg-tokens.xml"}},
        {"other files ignored", {"notes.txt", "cisco.ini"}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        zt::test::TempDir temp;
        auto const dir = temp.path() / "cisco";
        std::filesystem::create_directories(dir);
        for (char const* name : c.files)
            zt::test::writeFile((dir / name).string(), "<x/>");
        std::vector<std::string> expected;
        for (char const* name : c.expected)
            expected.push_back((dir / name).string());
        EXPECT_EQ(deviceFileList(dir.string()), expected);
    }
}

TEST(DeviceFileList, DirectoryCandidateIsLoggedAndSkipped)
{
    zt::test::TempDir temp;
    auto const dir = temp.path() / "cisco";
    std::filesystem::create_directories(dir / "ciscomsg.xml");
    zt::test::LogCapture log;
    EXPECT_TRUE(deviceFileList(dir.string()).empty());
    EXPECT_TRUE(log.contains("LogParse", "Failed to initialize cisco device file at path \"" +
                                             (dir / "ciscomsg.xml").string() + "\", it is a directory."));
}

TEST(DeviceFileList, OwnSuffixesInByteOrder)
{
    zt::test::TempDir temp;
    auto const dir = temp.path() / "fw";
    std::filesystem::create_directories(dir);
    for (char const* name : {"fwmsg.xml", "fwmsg-tokens-b.xml", "fwmsg-custom.xml"})
        zt::test::writeFile((dir / name).string(), "<x/>");
    std::vector<std::string> const expected{(dir / "fwmsg-custom.xml").string(), (dir / "fwmsg-tokens-b.xml").string()};
    EXPECT_EQ(deviceFileList(dir.string(), {"-tokens-b", "-custom"}), expected);
}

} // namespace
