#include "ZtStream/File.h"

#include "ZtCore/Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zt {
namespace {

std::vector<std::string> names(std::vector<File> const& files, std::string const& root)
{
    std::vector<std::string> out;
    for (auto const& f : files) {
        out.push_back(f.getPathnameString().substr(root.size() + 1));
    }
    return out;
}

mode_t modeOf(std::string const& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(File, Naming)
{
    struct Case {
        char const* path;
        char const* name;
        char const* extension;
        char const* base;
        char const* parent;
    } const cases[] = {
        {"/var/log/app.tar.gz", "app.tar.gz", ".gz", "app.tar", "/var/log"},
        {"/var/log/.hidden", ".hidden", ".hidden", "", "/var/log"},
        {"/var/log/", ".", "", ".", "/var/log"},
    };
    for (auto const& c : cases) {
        File const f(c.path);
        EXPECT_EQ(f.getName(), c.name) << c.path;
        EXPECT_EQ(f.getExtension(), c.extension) << c.path;
        EXPECT_EQ(f.getBaseName(), c.base) << c.path;
        EXPECT_EQ(f.getParentDirectory().getPathnameString(), c.parent) << c.path;
    }
    struct Change {
        char const* path;
        char const* extension;
        char const* result;
    } const changes[] = {{"a/b", "txt", "a/btxt"}, {"a/b", ".txt", "a/b.txt"}, {"a/b.dat", "txt", "a/b.txt"}};
    for (auto const& c : changes) {
        File f(c.path);
        f.changeExtension(c.extension);
        EXPECT_EQ(f.getPathnameString(), c.result);
    }
    File joined("a", 5);
    joined /= File("b");
    EXPECT_EQ(joined.getPathnameString(), "a/b");
    EXPECT_EQ((File("x") / File("y")).getPathnameString(), "x/y");
    EXPECT_TRUE(File("a") < File("b"));
    EXPECT_EQ(File("a"), File(std::string("a")));
}

TEST(File, SizesAndTests)
{
    test::TempDir dir;
    File missing(dir.file("missing"), 77);
    EXPECT_EQ(missing.getSize(), 0u);
    EXPECT_EQ(missing.getSizeOnDisk(), 0u);
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(File(missing).canonical());
    EXPECT_FALSE(missing.equivalent(missing));
    boost::posix_time::ptime time;
    EXPECT_FALSE(missing.getLastWriteTime(time));

    test::writeFile(dir.file("five"), "12345");
    File five(dir.file("five"));
    EXPECT_EQ(five.getSize(), 5u);
    EXPECT_TRUE(five.isRegularFile());
    EXPECT_TRUE(five.getLastWriteTime(time));
    EXPECT_FALSE(five.getDrive().empty());
    EXPECT_GT(five.getVolumeSize(), 0u);
}

TEST(File, ListingOrderAndPatterns)
{
    test::TempDir dir;
    std::string const root = dir.path().string();
    std::filesystem::create_directories(dir.path() / "a");
    test::writeFile(dir.file("a/c.log"), "c");
    test::writeFile(dir.file("b.log"), "bb");
    test::writeFile(dir.file("d.txt"), "d");
    test::writeFile(dir.file(".log"), "");
    // A link to a directory outside the tree is listed, never walked.
    test::TempDir outside;
    test::writeFile(outside.file("secret.log"), "s");
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "link");

    File const base(root);
    EXPECT_EQ(names(base.getFiles("*.log", true), root), (std::vector<std::string>{".log", "a/c.log", "b.log"}));
    EXPECT_EQ(names(base.getFiles("", false), root),
              (std::vector<std::string>{".log", "a", "b.log", "d.txt", "link"}));
    EXPECT_EQ(names(base.getFiles("*.log", false), root), (std::vector<std::string>{".log", "b.log"}));
    EXPECT_EQ(base.getFiles("*.log", true)[2].getSize(), 2u);
    EXPECT_TRUE(File(dir.file("nowhere")).getFiles("", true).empty());
}

TEST(File, RemoveNeverWidensPermissionsOrFollowsLinks)
{
    test::TempDir dir;
    std::string const target = dir.file("target");
    test::writeFile(target, "t");
    ::chmod(target.c_str(), 0640);
    std::string const link = dir.file("link");
    std::filesystem::create_symlink(target, link);

    File(link).remove(true);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(modeOf(target), 0640u) << "the link's target was changed";

    // A removal that fails leaves the file writable by its owner only.
    std::filesystem::create_directories(dir.path() / "full");
    std::string const inner = dir.file("full/inner");
    test::writeFile(inner, "x");
    ::chmod(inner.c_str(), 0444);
    File full(dir.file("full"));
    EXPECT_THROW(full.remove(true), IoError); // not empty
    File(inner).remove(true);
    EXPECT_FALSE(std::filesystem::exists(inner));
    EXPECT_EQ(modeOf(dir.file("full")) & 0022, 0u);

    File(dir.file("never-there")).remove(true);
}

TEST(File, RemoveAllAndCopies)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "tree/sub");
    test::writeFile(dir.file("tree/one"), "1");
    test::writeFile(dir.file("tree/sub/two"), "2");
    test::TempDir outside;
    test::writeFile(outside.file("kept"), "k");
    std::filesystem::create_directory_symlink(outside.path(), dir.path() / "tree/out");

    // Copying keeps links as links; removing the tree removes the link and not its target.
    File(dir.file("tree")).copyDirectory(File(dir.file("copy/deep")), false);
    EXPECT_EQ(test::readFile(dir.file("copy/deep/sub/two")), "2");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "copy/deep/out"));
    EXPECT_THROW(File(dir.file("tree/one")).copyDirectory(File(dir.file("x")), false), IoError);

    File tree(dir.file("tree"));
    tree.removeAll(true, false);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tree"));
    EXPECT_EQ(test::readFile(outside.file("kept")), "k");

    test::writeFile(dir.file("src"), "new");
    test::writeFile(dir.file("dst"), "old");
    try {
        File(dir.file("src")).copy(File(dir.file("dst")), false);
        FAIL();
    } catch (IoError const& e) {
        EXPECT_EQ(e.module(), "File::copy");
        EXPECT_NE(std::string(e.what()).find("  src: " + dir.file("src") + "  tgt: " + dir.file("dst")),
                  std::string::npos);
    }
    File(dir.file("src")).copy(File(dir.file("dst")), true);
    EXPECT_EQ(test::readFile(dir.file("dst")), "new");

    File moving(dir.file("src"), 3);
    EXPECT_THROW(moving.rename(File(dir.file("no/such/dir/x"))), IoError);
    EXPECT_EQ(moving.getPathnameString(), dir.file("src"));
    moving.rename(File(dir.file("moved")));
    EXPECT_EQ(moving.getPathnameString(), dir.file("moved"));
}

} // namespace
} // namespace zt
