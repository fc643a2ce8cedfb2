#include "ZtStream/File.h"

#include "ZtCore/Exception.h"
#include "ZtStream/StringStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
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

std::string randomText(std::size_t size)
{
    std::mt19937 random(3);
    std::string text(size, '\0');
    for (auto& c : text) {
        c = static_cast<char>('a' + random() % 26);
    }
    return text;
}

TEST(FileProcessBinary, PassesEveryByteOnceInChunksOfTheBufferSize)
{
    test::TempDir dir;
    std::string const input = dir.file("input");
    std::string const output = dir.file("output");
    std::string const data = randomText(10007);
    test::writeFile(input, data);
    for (std::size_t bufferSize : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(100000)}) {
        // A longer output file is emptied first.
        test::writeFile(output, std::string(20000, '#'));
        File::processBinary(File(input), File(output), File::PassThruProcessor, bufferSize);
        EXPECT_TRUE(test::readFile(output) == data) << bufferSize;

        // With no output the processor still sees every byte, in full chunks but the last.
        std::vector<std::size_t> sizes;
        std::string seen;
        File::processBinary(
            File(input),
            [&](std::string const& chunk) {
                sizes.push_back(chunk.size());
                seen += chunk;
                return std::string();
            },
            bufferSize);
        EXPECT_TRUE(seen == data) << bufferSize;
        ASSERT_FALSE(sizes.empty());
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i], bufferSize);
        }
        EXPECT_EQ(sizes.back(), data.size() - (sizes.size() - 1) * bufferSize);
    }

    // The processor's results, whatever their length, are what the output holds.
    File::processBinary(
        File(input), File(output),
        [](std::string const& chunk) {
            std::string upper = chunk;
            for (auto& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return upper + "|";
        },
        4000);
    std::string expected;
    for (std::size_t at = 0; at < data.size(); at += 4000) {
        std::string part = data.substr(at, 4000);
        for (auto& c : part) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        expected += part + "|";
    }
    EXPECT_TRUE(test::readFile(output) == expected);
}

TEST(FileProcessBinary, FailuresLoseNothing)
{
    test::TempDir dir;
    std::string const input = dir.file("input");
    std::string const output = dir.file("output");
    test::writeFile(input, "the only copy");

    // A missing input fails before the output is touched.
    test::writeFile(output, "kept");
    EXPECT_THROW(File::processBinary(File(dir.file("missing")), File(output), File::PassThruProcessor, 16), OsError);
    EXPECT_EQ(test::readFile(output), "kept");

    // The output may not be the input, under any of its names: opening it would empty the input.
    for (std::string const& sameFile : {input, dir.path().string() + "/./input"}) {
        try {
            File::processBinary(File(input), File(sameFile), File::PassThruProcessor, 16);
            ADD_FAILURE() << sameFile;
        } catch (Exception const& e) {
            EXPECT_EQ(e.module(), "File::processBinary");
        }
        EXPECT_EQ(test::readFile(input), "the only copy") << sameFile;
    }
}

TEST(FileProcessBinary, StreamsThatFallShortAreErrors)
{
    StringStream source(std::string("0123456789"));
    StringStream copy;
    File::processBinary(source, copy, File::PassThruProcessor, 3);
    EXPECT_EQ(copy.getBuffer(), "0123456789");

    // An input that claims more than it delivers ends in an error instead of a quiet short copy
    // (or a loop that never ends).
    struct Shortened : StringStream {
        using StringStream::StringStream;
        std::size_t size() const override { return StringStream::size() + 5; }
    };
    Shortened shortened(std::string("0123456789"));
    StringStream partial;
    EXPECT_THROW(File::processBinary(shortened, partial, File::PassThruProcessor, 4), IoError);

    // An output that takes fewer bytes than it was given.
    struct HalfWriter : StringStream {
        using StringStream::write;
        std::size_t write(void const* source, std::size_t count) override
        {
            return StringStream::write(source, count / 2);
        }
    };
    StringStream again(std::string("0123456789"));
    HalfWriter half;
    EXPECT_THROW(File::processBinary(again, half, File::PassThruProcessor, 4), IoError);
}

} // namespace
} // namespace zt
